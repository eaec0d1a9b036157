// The one reader of PE headers for the platform's own readers of images (the version resource and
// the Authenticode locator): the DOS header, the NT headers with the optional header as long as
// SizeOfOptionalHeader says, and on request the section table. Every field is read through a
// bounds-checked view; a field the optional header does not hold is simply absent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image_source.h"
#include "platform/pe_layout.h"

struct PEDirectoryEntry {
  uint64_t fileOffset = 0;  // where the 8-byte entry lies in the file
  uint32_t virtualAddress = 0;
  uint32_t size = 0;
};

struct PESectionHeader {
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
};

struct PEHeaders {
  uint64_t ntHeadersOffset = 0;
  uint64_t optionalHeaderOffset = 0;
  uint16_t numberOfSections = 0;
  uint16_t magic = 0;                   // kPEMagicPE32 or kPEMagicPE32Plus
  std::vector<uint8_t> optionalHeader;  // SizeOfOptionalHeader bytes

  uint64_t SectionTableOffset() const { return optionalHeaderOffset + optionalHeader.size(); }
  // The data-directory entry when NumberOfRvaAndSizes counts it and the optional header holds it.
  std::optional<PEDirectoryEntry> Directory(uint32_t index) const;
};

// The headers of a PE32 or PE32+ image ("MZ", a new-header offset, "PE\0\0", a known optional-header
// magic and the whole optional header inside the image), else nothing.
std::optional<PEHeaders> ReadPEHeaders(ZImageSource& image);

// The section table that follows the optional header; nothing when it has more than maxSections
// entries or does not lie inside the image.
std::optional<std::vector<PESectionHeader>> ReadPESectionTable(ZImageSource& image, const PEHeaders& headers,
                                                               uint32_t maxSections);
