/*
 * Parses the headers of a PE image once and answers later questions from the copies. Open checks
 * the DOS header, the NT headers and the section table in that order, since each step locates the
 * next, and keeps their bytes and the parsed sections. Address translation and the raw-end search
 * work on those copies alone, while the seek methods combine them with a caller's distance and
 * move the stream. The sign and raw variants share one implementation and differ in alignment
 * floor and in how edge cases are settled.
 */
#include "fileinfo/pe_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/hresult.h"

namespace {

constexpr uint64_t kMaxFileSize = 0x80000000ull;
constexpr uint32_t kDataDirectoriesAt = kPEOptionalHeaderAt + kPE32OptDataDirectories;

PESection ParseSection(ByteView raw) {
  PESection s;
  raw.ReadBytes(0, s.raw.data(), kPESectionHeaderSize);
  const size_t nameLength = strnlen(reinterpret_cast<const char*>(s.raw.data()) + kPESectionName, kPESectionNameSize);
  std::memcpy(s.name, s.raw.data() + kPESectionName, nameLength);
  raw.ReadU32(kPESectionVirtualSize, s.virtualSize);
  raw.ReadU32(kPESectionVirtualAddress, s.virtualAddress);
  raw.ReadU32(kPESectionSizeOfRawData, s.sizeOfRawData);
  raw.ReadU32(kPESectionPointerToRawData, s.pointerToRawData);
  raw.ReadU32(kPESectionCharacteristics, s.characteristics);
  return s;
}

// Span of a section in memory; 0 wraps the text's align_up to 0 unless the raw rule applies.
uint32_t SectionSpan(const PESection& s, uint32_t sectionAlignment, bool raw) {
  if (raw && s.virtualSize == 0) return sectionAlignment;
  // A size of 0x1234 with alignment 0x1000 spans 0x2000. A size of 0 becomes 0x1000 * 0x100000,
  // which wraps to 0, so such a section contains no address.
  return PEAlignUp(s.virtualSize, sectionAlignment);
}

}  // namespace

int ZPEReader::Open(IZQFile* stream) {
  // Closing first lets a reader be opened again without keeping sections or headers of the
  // previous image.
  Close();
  if (!stream) return Refuse(PERefusal::kNoStream);
  stream_ = ZRefPtr<IZQFile>(stream);
  uint64_t size = 0;
  if (FAILED(stream_->GetSize(&size)) || size >= kMaxFileSize) return Refuse(PERefusal::kBadSize);
  // The size is already known to be below 2 GiB, so neither the mask nor the cast changes it.
  fileSize_ = static_cast<uint32_t>(size & 0x7FFFFFFF);

  uint16_t dosMagic = 0;
  if (!ReadExactAt(0, dosHeader_.data(), kPEDosHeaderSize) ||
      !ByteView(dosHeader_.data(), dosHeader_.size()).ReadU16(0, dosMagic) || dosMagic != kPEDosMagic) {
    return Refuse(PERefusal::kNoDosHeader);
  }
  if (newHeaderOffset() >= fileSize_) return Refuse(PERefusal::kBadNewHeaderOffset);
  ntHeadersOffset_ = newHeaderOffset();
  // The machine, magic and section-count accessors read this copy, so it must be filled before the
  // checks below.
  if (!ReadExactAt(ntHeadersOffset_, ntHeaders_.data(), kPENtHeadersSize)) return Refuse(PERefusal::kNoNtHeaders);
  if (NtU32(0) != kPENtSignature) return Refuse(PERefusal::kBadNtSignature);
  if (machine() != kPEMachineI386) return Refuse(PERefusal::kNotI386);
  if (magic() != kPEMagicPE32) return Refuse(PERefusal::kNotPE32);
  const uint16_t count = numberOfSections();
  if (count < 1 || count > kPEMaxSections) return Refuse(PERefusal::kBadSectionCount);
  // 64-bit: SizeOfOptionalHeader cannot carry the table offset around to the file start.
  sectionTableOffset_ = ntHeadersOffset_ + kPEOptionalHeaderAt + sizeOfOptionalHeader();
  std::vector<uint8_t> table(static_cast<size_t>(count) * kPESectionHeaderSize);
  if (!ReadExactAt(sectionTableOffset_, table.data(), static_cast<uint32_t>(table.size()))) {
    return Refuse(PERefusal::kNoSectionTable);
  }
  const ByteView tableView(table);
  for (uint32_t i = 0; i < count; ++i) {
    // The table holds exactly count headers, so each slice lies inside it and the result of Sub
    // can be dereferenced.
    sections_.push_back(ParseSection(*tableView.Sub(uint64_t{i} * kPESectionHeaderSize, kPESectionHeaderSize)));
  }
  return 0;
}

// Most files handed to the reader are no PE32 images, so a refusal is no error and is not logged
// here (a first log call would also fix the process logger before the configuration does).
int ZPEReader::Refuse(PERefusal why) {
  // Close resets refusal_ to kNone, so the reason has to be stored after it.
  Close();
  refusal_ = why;
  return -1;
}

// Afterwards header fields read as 0, and with no stream the read, seek and translation methods
// return -1.
void ZPEReader::Close() {
  refusal_ = PERefusal::kNone;
  sections_.clear();
  stream_.reset();
  fileSize_ = 0;
  ntHeadersOffset_ = 0;
  sectionTableOffset_ = 0;
  dosHeader_.fill(0);
  ntHeaders_.fill(0);
}

// The pointer goes into sections_ and is dead after Close or another Open.
const PESection* ZPEReader::Section(int32_t i) const {
  if (i < 0 || i >= sectionCount()) return nullptr;
  return &sections_[static_cast<size_t>(i)];
}

int ZPEReader::Read(void* buffer, uint32_t length, uint32_t* got) {
  if (got) *got = 0;
  if (!stream_ || !buffer) return -1;
  uint32_t n = 0;
  if (FAILED(stream_->Read(buffer, length, &n))) return -1;
  // The count is capped at the requested length, so a caller can use it as a bound on its buffer.
  if (got) *got = n > length ? length : n;
  return 0;
}

uint32_t ZPEReader::newHeaderOffset() const {
  uint32_t offset = 0;
  ByteView(dosHeader_.data(), dosHeader_.size()).ReadU32(kPEDosNewHeaderOffsetField, offset);
  return offset;
}

PEDataDirectory ZPEReader::DataDirectory(uint32_t index) const {
  // The zero pair returned here has size 0, which Seek treats as an absent directory.
  if (index >= kPEDataDirectoryCount) return {};
  const uint32_t at = kDataDirectoriesAt + kPEDataDirectorySize * index;
  return {NtU32(at), NtU32(at + 4)};
}

// Sign mode lets the headers win over a section that covers the same address; raw mode asks the
// sections first and falls back to the headers. The offset may be written even on failure, so it
// counts only when 0 is returned.
int ZPEReader::Translate(uint32_t rva, bool raw, uint32_t* offset, int32_t* sectionIndex) const {
  if (sectionIndex) *sectionIndex = -1;
  if (!stream_ || !offset) return -1;
  const bool inHeaders = rva < sizeOfHeaders();
  if (!raw && inHeaders) {
    *offset = rva;
    return 0;
  }
  // The floor of 1 keeps a zero alignment field from causing a division by zero in the align
  // helpers.
  const uint32_t sa = std::max(sectionAlignment(), 1u);
  const uint32_t fa = std::max(fileAlignment(), raw ? 1u : kPESignFileAlignmentFloor);
  for (size_t i = 0; i < sections_.size(); ++i) {
    const PESection& s = sections_[i];
    if (rva < s.virtualAddress || rva >= s.virtualAddress + SectionSpan(s, sa, raw)) continue;
    // The first section that spans the address decides; one without raw data ends the search
    // instead of passing it on.
    if (s.sizeOfRawData == 0) return -1;
    // RVA 0x1234 in a section at address 0x1000 with raw pointer 0x400 gives 0x400 + 0x1234 -
    // 0x1000 = 0x634.
    const uint32_t start = PEAlignDown(s.pointerToRawData, fa);
    *offset = start + rva - s.virtualAddress;
    // A section can be larger in memory than in the file; an address past its rounded-up raw data
    // has no file bytes.
    if (*offset >= start + PEAlignUp(s.sizeOfRawData, fa)) return -1;
    if (sectionIndex) *sectionIndex = static_cast<int32_t>(i);
    return 0;
  }
  if (raw && inHeaders) {
    *offset = rva;
    return 0;
  }
  return -1;
}

int ZPEReader::RvaToOffset(uint32_t rva, uint32_t* offset, int32_t* sectionIndex) const {
  return Translate(rva, false, offset, sectionIndex);
}

int ZPEReader::RvaToOffsetRaw(uint32_t rva, uint32_t* offset, int32_t* sectionIndex) const {
  return Translate(rva, true, offset, sectionIndex);
}

// Takes the furthest end, since sections need not be in file order. Raw pointer 0x400 and size
// 0x250 with alignment 0x200 end at 0x400 + 0x400 = 0x800.
int ZPEReader::RawEnd(uint32_t fileAlignmentFloor, uint32_t* offset) const {
  if (!stream_ || !offset || sections_.empty()) return -1;
  const uint32_t fa = std::max(fileAlignment(), fileAlignmentFloor);
  uint32_t end = 0;
  for (const PESection& s : sections_) {
    if (s.sizeOfRawData == 0) continue;
    const uint32_t sectionEnd = PEAlignDown(s.pointerToRawData, fa) + PEAlignUp(s.sizeOfRawData, fa);
    if (sectionEnd > end) end = sectionEnd;
  }
  // An end at or beyond the file end means that nothing follows the sections.
  if (end >= fileSize_) return -1;
  *offset = end;
  return 0;
}

int ZPEReader::GetOverlayOffset(uint32_t* offset) const { return RawEnd(kPESignFileAlignmentFloor, offset); }

int ZPEReader::GetRawEnd(uint32_t* offset) const { return RawEnd(1, offset); }

int ZPEReader::SeekRegion(uint32_t offsetLow, int32_t offsetHigh, int32_t regionType) {
  return Seek(offsetLow, offsetHigh, regionType, false);
}

int ZPEReader::SeekRegionRaw(uint32_t offsetLow, int32_t offsetHigh, int32_t regionType) {
  return Seek(offsetLow, offsetHigh, regionType, true);
}

int ZPEReader::Seek(uint32_t offsetLow, int32_t offsetHigh, int32_t regionType, bool raw) {
  if (!stream_) return -1;
  uint32_t offset = 0;
  int32_t index = -1;
  switch (regionType) {
    case kPERegionFileStart:
      return SeekAbsolute(0, offsetLow, offsetHigh);
    case kPERegionCurrent:
    case kPERegionFileEnd: {
      const uint32_t origin = regionType == kPERegionCurrent ? ZQFILE_CURRENT : ZQFILE_END;
      // These two origins are resolved by the stream, so the distance is passed on without a base.
      return SUCCEEDED(stream_->Seek(static_cast<int32_t>(offsetLow), offsetHigh, origin, nullptr)) ? 0 : -1;
    }
    case kPERegionNtHeaders:
      return SeekAbsolute(ntHeadersOffset_, offsetLow, offsetHigh);
    case kPERegionSectionTable:
      return SeekAbsolute(sectionTableOffset_, offsetLow, offsetHigh);
    case kPERegionEntryPoint:
      if (Translate(entryPointRva(), raw, &offset, nullptr) != 0 || offset >= fileSize_) return -1;
      return SeekAbsolute(offset, offsetLow, offsetHigh);
    case kPERegionEntrySection: {
      // An entry point inside the headers translates with index -1 and has no section to seek to.
      if (Translate(entryPointRva(), raw, &offset, &index) != 0 || index < 0 || offset >= fileSize_) return -1;
      const uint32_t fa = std::max(fileAlignment(), raw ? 1u : kPESignFileAlignmentFloor);
      return SeekAbsolute(PEAlignDown(sections_[static_cast<size_t>(index)].pointerToRawData, fa), offsetLow,
                          offsetHigh);
    }
    case kPERegionImportDirectory:
    case kPERegionResourceDirectory: {
      const PEDataDirectory dir = DataDirectory(regionType == kPERegionImportDirectory ? kPEDirImport : kPEDirResource);
      if (dir.size == 0 || Translate(dir.virtualAddress, raw, &offset, nullptr) != 0 || offset >= fileSize_) return -1;
      return SeekAbsolute(offset, offsetLow, offsetHigh);
    }
    default:
      return -1;
  }
}

// base + the signed 64-bit distance high:low; a position before the file start fails in the stream.
int ZPEReader::SeekAbsolute(uint64_t base, uint32_t offsetLow, int32_t offsetHigh) {
  const uint64_t distance = (static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) | offsetLow;
  // Unsigned wrap-around does the signed addition: base 0x1000 with distance -2048 (high -1, low
  // 0xFFFFF800) gives 0x800.
  const uint64_t position = base + distance;
  const HRESULT hr = stream_->Seek(static_cast<int32_t>(static_cast<uint32_t>(position)),
                                   static_cast<int32_t>(static_cast<uint32_t>(position >> 32)), ZQFILE_BEGIN, nullptr);
  return SUCCEEDED(hr) ? 0 : -1;
}

// Unlike Read, this treats a short read as failure, which is how Open notices truncated headers.
bool ZPEReader::ReadExactAt(uint64_t offset, void* buffer, uint32_t length) {
  if (SeekAbsolute(0, static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32)) != 0) return false;
  uint32_t got = 0;
  return Read(buffer, length, &got) == 0 && got == length;
}

// The offset counts from the PE signature; the file and optional header accessors add the start of
// their part.
uint16_t ZPEReader::NtU16(uint32_t at) const {
  uint16_t v = 0;
  ByteView(ntHeaders_.data(), ntHeaders_.size()).ReadU16(at, v);
  return v;
}

uint32_t ZPEReader::NtU32(uint32_t at) const {
  uint32_t v = 0;
  ByteView(ntHeaders_.data(), ntHeaders_.size()).ReadU32(at, v);
  return v;
}
