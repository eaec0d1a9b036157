// Where the signature of a PE image is: the few layout facts the image hash needs (checksum field,
// security-directory entry, certificate table) and the PKCS#7 blob of the certificate table. This
// reads the image on its own, with every field checked against the file, because the trust
// decision must not depend on what the rest of the analysis made of the headers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image_source.h"
#include "platform/pe_layout.h"

struct PeSignatureLayout {
  uint64_t checksumOffset = 0;       // the 4-byte CheckSum field of the optional header
  uint64_t securityEntryOffset = 0;  // the 8-byte data-directory entry 4
  uint32_t certTableOffset = 0;      // the entry's values (a file offset, not an RVA)
  uint32_t certTableSize = 0;
  // Both values non-zero: the image claims an embedded signature.
  bool HasSecurityDirectory() const { return certTableOffset != 0 && certTableSize != 0; }
  // Signing appends the table, so it ends the file. The hash skips the table wherever it is said to
  // lie; one anywhere else would let image bytes be swapped for table bytes under the same hash.
  bool TableEndsFile(uint64_t fileSize) const { return uint64_t{certTableOffset} + certTableSize == fileSize; }
};

// The layout, or nothing when the bytes are not a PE image with a security-directory entry.
std::optional<PeSignatureLayout> LocatePeSignature(ZImageSource& image);

// No real certificate table comes near this; a larger one is refused before it is read.
constexpr uint32_t kMaxCertificateTableSize = 16u << 20;

// The bCertificate bytes of the first WIN_CERTIFICATE of type PKCS_SIGNED_DATA, or nothing when the
// table lies outside the file or holds no such entry.
std::optional<std::vector<uint8_t>> ReadSignatureBlob(ZImageSource& image, const PeSignatureLayout& layout);
