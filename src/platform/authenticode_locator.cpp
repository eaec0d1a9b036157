#include "platform/authenticode_locator.h"

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kLfanewOffset = 0x3C;
constexpr uint64_t kFileHeaderSize = 20;
constexpr uint64_t kChecksumInOptional = 64;
constexpr uint32_t kSecurityDirectoryIndex = 4;
constexpr uint64_t kDataDirectorySize = 8;

struct OptionalHeaderShape {
  uint64_t rvaCountOffset;  // NumberOfRvaAndSizes, from the start of the optional header
  uint64_t directoriesOffset;
};

std::optional<OptionalHeaderShape> ShapeOf(uint16_t magic) {
  if (magic == kPe32Magic) return OptionalHeaderShape{92, 96};
  if (magic == kPe32PlusMagic) return OptionalHeaderShape{108, 112};
  return std::nullopt;
}

}  // namespace

std::optional<PeSignatureLayout> LocatePeSignature(ZImageSource& image) {
  std::vector<uint8_t> dos;
  if (!image.ReadRange(0, kLfanewOffset + 4, dos)) return std::nullopt;
  const ByteView dosHeader(dos);
  uint16_t magic = 0;
  uint32_t lfanew = 0;
  if (!dosHeader.ReadU16(0, magic) || magic != kDosMagic || !dosHeader.ReadU32(kLfanewOffset, lfanew)) {
    return std::nullopt;
  }

  std::vector<uint8_t> ntHeader;
  if (!image.ReadRange(lfanew, 4 + kFileHeaderSize, ntHeader)) return std::nullopt;
  ByteView nt(ntHeader);
  uint32_t signature = 0;
  uint16_t optionalSize = 0;
  if (!nt.ReadU32(0, signature) || signature != kPeSignature || !nt.ReadU16(4 + 16, optionalSize)) return std::nullopt;

  const uint64_t optionalStart = uint64_t{lfanew} + 4 + kFileHeaderSize;
  std::vector<uint8_t> optionalBytes;
  if (!image.ReadRange(optionalStart, optionalSize, optionalBytes)) return std::nullopt;
  ByteView optional(optionalBytes);
  if (!optional.ReadU16(0, magic)) return std::nullopt;
  const auto shape = ShapeOf(magic);
  uint32_t rvaCount = 0;
  if (!shape || !optional.ReadU32(shape->rvaCountOffset, rvaCount) || rvaCount <= kSecurityDirectoryIndex) {
    return std::nullopt;
  }
  const uint64_t entry = shape->directoriesOffset + kSecurityDirectoryIndex * kDataDirectorySize;
  PeSignatureLayout layout;
  if (!optional.ReadU32(entry, layout.certTableOffset) || !optional.ReadU32(entry + 4, layout.certTableSize)) {
    return std::nullopt;
  }
  layout.checksumOffset = optionalStart + kChecksumInOptional;
  layout.securityEntryOffset = optionalStart + entry;
  return layout;
}

std::optional<std::vector<uint8_t>> ReadSignatureBlob(ZImageSource& image, const PeSignatureLayout& layout) {
  if (!layout.HasSecurityDirectory() || layout.certTableSize > kMaxCertificateTableSize) return std::nullopt;
  // The table must follow the headers it is described in, or the hash would skip a moving target.
  if (layout.certTableOffset < layout.securityEntryOffset + kDataDirectorySize) return std::nullopt;
  std::vector<uint8_t> table;
  if (!image.ReadRange(layout.certTableOffset, layout.certTableSize, table)) return std::nullopt;

  const ByteView view(table);
  uint64_t offset = 0;
  while (view.Contains(offset, kWinCertificateHeaderSize)) {
    ByteCursor header(view, offset);
    const uint32_t length = header.U32();
    header.U16();  // wRevision: both revisions in use carry the same PKCS#7 blob
    const uint16_t type = header.U16();
    if (length < kWinCertificateHeaderSize) return std::nullopt;
    const auto body = view.Sub(offset + kWinCertificateHeaderSize, length - kWinCertificateHeaderSize);
    if (!body) return std::nullopt;
    if (type == kWinCertTypePkcsSignedData) return std::vector<uint8_t>(body->data(), body->data() + body->size());
    offset += (uint64_t{length} + 7) & ~uint64_t{7};  // entries are 8-byte aligned
  }
  return std::nullopt;
}
