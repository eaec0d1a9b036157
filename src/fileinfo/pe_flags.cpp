/*
 * Derives anomaly and image-type bits from the headers of an open reader. GetPEAnomalyFlags
 * gathers facts about raw data in one pass over the sections, finds the entry section through
 * GetEntrySection and then tests each flag on its own, without reading the file itself.
 * GetDotNetFlags does read the file, to confirm the CLR header and the entry stub, and so moves
 * the reader's position.
 */
#include "fileinfo/pe_flags.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/byte_reader.h"

namespace {

constexpr uint32_t kNewHeaderBelow = 60;
constexpr uint32_t kSmallExportBelow = 256;
constexpr uint32_t kClrHeaderSize = 72;
constexpr uint32_t kCorImportDirectorySize = 75;
constexpr uint32_t kCorImportNameAt = 50;

bool NameIsOneOf(const PESection& s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == s.name) return true;
  }
  return false;
}

// Reads exactly length bytes at a file offset; 64-bit so an offset near 4 GiB cannot wrap back
// into the file.
bool ReadExactAt(ZPEReader* reader, uint64_t offset, void* buffer, uint32_t length) {
  uint32_t got = 0;
  // The offset goes to the seek as low and high halves. Comparing got with length makes a field
  // cut off by the end of the file a failure.
  return reader->SeekRegionRaw(static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32), kPERegionFileStart) ==
             0 &&
         reader->Read(buffer, length, &got) == 0 && got == length;
}

bool HasCorDllMainStub(ZPEReader* reader) {
  uint32_t entryOffset = 0;
  const uint32_t entry = reader->entryPointRva();
  uint8_t jump[2] = {};
  // FF 25 is the x86 indirect jump, the form of the entry stub that passes control to the CLR
  // through the import table.
  if (entry == 0 || reader->RvaToOffsetRaw(entry, &entryOffset) != 0 ||
      !ReadExactAt(reader, entryOffset, jump, sizeof jump) || jump[0] != 0xFF || jump[1] != 0x25) {
    return false;
  }
  const PEDataDirectory imports = reader->DataDirectory(kPEDirImport);
  uint32_t importOffset = 0;
  uint8_t names[24] = {};
  if (imports.size != kCorImportDirectorySize || imports.virtualAddress == 0 ||
      reader->RvaToOffsetRaw(imports.virtualAddress, &importOffset) != 0 ||
      !ReadExactAt(reader, uint64_t{importOffset} + kCorImportNameAt, names, sizeof names)) {
    return false;
  }
  // The 24 bytes hold two 11-character names, each with a byte after it that is not compared, so
  // the second name starts at 12. An executable's _CorExeMain has the same length but fails here.
  return std::memcmp(names, "_CorDllMain", 11) == 0 && std::memcmp(names + 12, "mscoree.dll", 11) == 0;
}

bool IsZero(const PEDataDirectory& d) { return d.size == 0 && d.virtualAddress == 0; }

}  // namespace

int GetEntrySection(const ZPEReader* reader, int32_t* index) {
  if (!reader || !index) return -1;
  *index = -1;
  const uint32_t sa = std::max(reader->sectionAlignment(), 1u);
  const uint32_t entry = reader->entryPointRva();
  for (int32_t i = 0; i < reader->sectionCount(); ++i) {
    const PESection& s = *reader->Section(i);
    // A VirtualSize of 0x1234 with alignment 0x1000 spans 0x2000, so a section at 0x1000 holds
    // entry points 0x1000 to 0x2FFF. Where sections overlap, the first match wins.
    const uint32_t span = s.virtualSize == 0 ? sa : PEAlignUp(s.virtualSize, sa);
    if (s.virtualAddress <= entry && entry < s.virtualAddress + span) {
      *index = i;
      return 0;
    }
  }
  return -1;
}

int GetPEAnomalyFlags(ZPEReader* reader, uint32_t* flags) {
  if (!reader || !flags || !reader->IsOpen()) return -1;
  *flags = 0;
  const auto& sections = reader->sections();
  bool someEmpty = false;
  bool someUnderSector = false;
  uint32_t largestEnd = 0;
  const uint32_t fa = std::max(reader->fileAlignment(), 1u);
  for (const PESection& s : sections) {
    if (s.sizeOfRawData == 0) {
      someEmpty = true;
      // An empty section must not count as under a sector, nor may its raw pointer move the end of
      // the data.
      continue;
    }
    if (s.sizeOfRawData < 512) someUnderSector = true;
    // With alignment 0x200, pointer 0x410 and size 0x300 become 0x400 + 0x400 = 0x800; if that is
    // the largest end, a file of 0x801 bytes has an overlay.
    const uint32_t end = PEAlignDown(s.pointerToRawData, fa) + PEAlignUp(s.sizeOfRawData, fa);
    if (end > largestEnd) largestEnd = end;
  }
  // An image with no sections gets no overlay flag, but one whose sections all lack raw data does,
  // because largestEnd stays 0.
  const bool overlay = !sections.empty() && largestEnd < reader->fileSize();

  int32_t entrySection = -1;
  // The return value can be ignored: a failed search leaves -1, and the tests below treat a null
  // section as none.
  GetEntrySection(reader, &entrySection);
  const PESection* entry = reader->Section(entrySection);
  const PESection* first = reader->Section(0);
  const PESection* last = reader->Section(reader->sectionCount() - 1);
  const uint32_t exportSize = reader->DataDirectory(kPEDirExport).size;

  uint32_t f = 0;
  f |= reader->IsDll() ? kPEFlagDll : kPEFlagNotDll;
  if (reader->subsystem() == kPESubsystemNative) f |= kPEFlagNativeSubsystem;
  if (entry && entry == last) f |= kPEFlagEntryInLastSection;
  if (!entry) f |= kPEFlagEntryInNoSection;
  if (entry && (entry->characteristics & kPESectionWritable)) f |= kPEFlagEntrySectionWritable;
  if (someEmpty) f |= kPEFlagSectionWithoutRawData;
  if (last && (last->characteristics & kPESectionExecutable)) f |= kPEFlagLastSectionExecutable;
  if (first && !NameIsOneOf(*first, {"TEXT", ".text", "CODE"})) f |= kPEFlagUnusualFirstSectionName;
  if (someUnderSector) f |= kPEFlagSectionUnderSector;
  if (reader->newHeaderOffset() < kNewHeaderBelow) f |= kPEFlagLowNewHeaderOffset;
  if (reader->numberOfRvaAndSizes() < kPEDataDirectoryCount) f |= kPEFlagFewDataDirectories;
  if (exportSize != 0) f |= kPEFlagHasExports;
  if (overlay) f |= kPEFlagOverlay;
  // An export size of 100 sets this flag and kPEFlagHasExports; 256 sets only the latter.
  if (exportSize != 0 && exportSize < kSmallExportBelow) f |= kPEFlagSmallExports;
  if (last && !NameIsOneOf(*last, {".rsrc", ".reloc", ".data", ".idata", ".pdata", ".rdata", ".edata"})) {
    f |= kPEFlagUnusualLastSectionName;
  }
  *flags = f;
  return 0;
}

int GetDotNetFlags(ZPEReader* reader, uint16_t* flags) {
  // The word is added to, not cleared, so the caller must initialise it.
  if (!reader || !flags || !reader->IsOpen()) return -1;
  const PEDataDirectory tls = reader->DataDirectory(kPEDirTls);
  const PEDataDirectory clr = reader->DataDirectory(kPEDirClr);
  uint32_t clrOffset = 0;
  uint32_t clrSize = 0;
  uint8_t field[4] = {};
  if (!IsZero(tls) || clr.size != kClrHeaderSize || clr.virtualAddress == 0 ||
      reader->RvaToOffsetRaw(clr.virtualAddress, &clrOffset) != 0 ||
      !ReadExactAt(reader, clrOffset, field, sizeof field) || !ByteView(field, 4).ReadU32(0, clrSize) ||
      clrSize != kClrHeaderSize) {
    // An image that fails a CLR test is an ordinary answer: the result is 0 and the word stays
    // untouched. The size of 72 has to appear both in the directory and in the header's first
    // field.
    return 0;
  }
  *flags |= kPEImageClr;
  if (HasCorDllMainStub(reader)) *flags |= kPEImageClrDllMainStub;
  const PEDataDirectory resources = reader->DataDirectory(kPEDirResource);
  // This bit excludes the stub bit, since HasCorDllMainStub refuses an entry point of 0.
  if (reader->entryPointRva() == 0 && IsZero(reader->DataDirectory(kPEDirImport)) && resources.size != 0 &&
      resources.virtualAddress != 0) {
    *flags |= kPEImageClrResourceOnly;
  }
  return 0;
}
