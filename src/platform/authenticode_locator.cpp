/*
 * Finds where a PE image keeps its signature and extracts the signature bytes. LocatePeSignature
 * copies offsets out of the parsed headers without judging them; ReadSignatureBlob checks that
 * layout, reads the whole table into memory and walks its entries. The blob it returns is a copy,
 * independent of the table buffer.
 */
#include "platform/authenticode_locator.h"

#include "platform/pe_headers.h"

std::optional<PeSignatureLayout> LocatePeSignature(ZImageSource& image) {
  const auto headers = ReadPEHeaders(image);
  if (!headers) return std::nullopt;
  const auto security = headers->Directory(kPEDirSecurity);
  if (!security) return std::nullopt;
  PeSignatureLayout layout;
  layout.checksumOffset = headers->optionalHeaderOffset + kPEOptCheckSum;
  layout.securityEntryOffset = security->fileOffset;
  layout.certTableOffset = security->virtualAddress;
  layout.certTableSize = security->size;
  return layout;
}

std::optional<std::vector<uint8_t>> ReadSignatureBlob(ZImageSource& image, const PeSignatureLayout& layout) {
  if (!layout.HasSecurityDirectory() || layout.certTableSize > kMaxCertificateTableSize) return std::nullopt;
  // The table must follow the headers it is described in, or the hash would skip a moving target.
  if (layout.certTableOffset < layout.securityEntryOffset + kPEDataDirectorySize) return std::nullopt;
  std::vector<uint8_t> table;
  if (!image.ReadRange(layout.certTableOffset, layout.certTableSize, table)) return std::nullopt;

  const ByteView view(table);
  uint64_t offset = 0;
  while (view.Contains(offset, kWinCertificateHeaderSize)) {
    ByteCursor header(view, offset);
    // The cursor advances with each read, so length, revision and type must be read in this order.
    const uint32_t length = header.U32();
    header.U16();  // wRevision: both revisions in use carry the same PKCS#7 blob
    const uint16_t type = header.U16();
    // length counts the header too. A smaller value would make the subtraction below wrap, and 0
    // would keep the walk on the same entry.
    if (length < kWinCertificateHeaderSize) return std::nullopt;
    const auto body = view.Sub(offset + kWinCertificateHeaderSize, length - kWinCertificateHeaderSize);
    if (!body) return std::nullopt;
    if (type == kWinCertTypePkcsSignedData) return std::vector<uint8_t>(body->data(), body->data() + body->size());
    // A length of 1001 moves the offset by 1008. The sum is done in 64 bits, so rounding up a
    // length near the 32-bit limit does not wrap to 0.
    offset += (uint64_t{length} + 7) & ~uint64_t{7};  // entries are 8-byte aligned
  }
  return std::nullopt;
}
