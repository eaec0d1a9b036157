/*
 * Reads the DOS header, the NT headers at the offset it names, and then the optional header,
 * giving up with nullopt at the first step that fails. PEHeaders keeps the raw optional header:
 * Directory picks entries from it on demand, and its length tells ReadPESectionTable where the
 * section table starts.
 */
#include "platform/pe_headers.h"

#include "platform/byte_reader.h"

std::optional<PEDirectoryEntry> PEHeaders::Directory(uint32_t index) const {
  const bool pe32 = magic == kPEMagicPE32;
  const ByteView optional(optionalHeader);
  uint32_t count = 0;
  if (!optional.ReadU32(pe32 ? kPE32OptNumberOfRvaAndSizes : kPE32PlusOptNumberOfRvaAndSizes, count) ||
      index >= count) {
    return std::nullopt;
  }
  // The entry's place within the optional header: index 4 in a PE32 image gives 96 + 4 * 8 = 128.
  // Passing the count check does not prove that the entry is there, so the reads below can still
  // fail.
  const uint64_t at =
      (pe32 ? kPE32OptDataDirectories : kPE32PlusOptDataDirectories) + uint64_t{index} * kPEDataDirectorySize;
  PEDirectoryEntry entry;
  if (!optional.ReadU32(at, entry.virtualAddress) || !optional.ReadU32(at + 4, entry.size)) return std::nullopt;
  entry.fileOffset = optionalHeaderOffset + at;
  return entry;
}

std::optional<PEHeaders> ReadPEHeaders(ZImageSource& image) {
  std::vector<uint8_t> dosBytes;
  if (!image.ReadRange(0, kPEDosHeaderSize, dosBytes)) return std::nullopt;
  const ByteView dos(dosBytes);
  uint16_t dosMagic = 0;
  uint32_t newHeaderOffset = 0;
  if (!dos.ReadU16(0, dosMagic) || dosMagic != kPEDosMagic ||
      !dos.ReadU32(kPEDosNewHeaderOffsetField, newHeaderOffset)) {
    return std::nullopt;
  }

  std::vector<uint8_t> ntBytes;
  // Signature and file header, 4 + 20 = 24 bytes: just what precedes the optional header.
  if (!image.ReadRange(newHeaderOffset, kPEOptionalHeaderAt, ntBytes)) return std::nullopt;
  const ByteView nt(ntBytes);
  uint32_t signature = 0;
  PEHeaders headers;
  uint16_t optionalSize = 0;
  if (!nt.ReadU32(0, signature) || signature != kPENtSignature ||
      !nt.ReadU16(kPEFileHeaderAt + kPEFileNumberOfSections, headers.numberOfSections) ||
      !nt.ReadU16(kPEFileHeaderAt + kPEFileSizeOfOptionalHeader, optionalSize)) {
    return std::nullopt;
  }
  headers.ntHeadersOffset = newHeaderOffset;
  // Widened before the addition, so an offset near 4 GiB does not wrap.
  headers.optionalHeaderOffset = uint64_t{newHeaderOffset} + kPEOptionalHeaderAt;
  if (!image.ReadRange(headers.optionalHeaderOffset, optionalSize, headers.optionalHeader) ||
      !ByteView(headers.optionalHeader).ReadU16(kPEOptMagic, headers.magic) ||
      (headers.magic != kPEMagicPE32 && headers.magic != kPEMagicPE32Plus)) {
    return std::nullopt;
  }
  return headers;
}

std::optional<std::vector<PESectionHeader>> ReadPESectionTable(ZImageSource& image, const PEHeaders& headers,
                                                               uint32_t maxSections) {
  // Checked before the read, so the count bounds the allocation: a limit of 96 means at most 96 *
  // 40 = 3840 bytes.
  if (headers.numberOfSections > maxSections) return std::nullopt;
  std::vector<uint8_t> table;
  if (!image.ReadRange(headers.SectionTableOffset(), uint64_t{headers.numberOfSections} * kPESectionHeaderSize,
                       table)) {
    return std::nullopt;
  }
  std::vector<PESectionHeader> sections;
  for (uint32_t i = 0; i < headers.numberOfSections; ++i) {
    const uint64_t at = uint64_t{i} * kPESectionHeaderSize;
    // The four fields lie side by side from offset 8 to 23, so the order of the cursor reads below
    // must stay as it is.
    ByteCursor field(ByteView(table), at + kPESectionVirtualSize);
    PESectionHeader s;
    s.virtualSize = field.U32();
    s.virtualAddress = field.U32();
    s.sizeOfRawData = field.U32();
    s.pointerToRawData = field.U32();
    sections.push_back(s);
  }
  return sections;
}
