// Builds synthetic PE images from a table of header values and sections. Every byte outside the
// headers carries a position-dependent pattern, so a region read one byte off, or one byte too
// long or short, hashes differently.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ref_ptr.h"
#include "support/memory_file.h"

struct PeSectionSpec {
  std::string name;  // at most 8 bytes
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
  uint32_t characteristics = 0x60000020;  // code, executable, readable
};

struct PeDirectorySpec {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct PeImageSpec {
  uint32_t fileSize = 0x2000;
  uint32_t newHeaderOffset = 0x80;
  uint16_t machine = 0x14C;
  uint16_t magic = 0x10B;
  uint16_t characteristics = 0x0102;  // executable, 32-bit
  uint16_t subsystem = 2;
  uint16_t sizeOfOptionalHeader = 224;
  uint32_t entryRva = 0x1000;
  uint32_t sectionAlignment = 0x1000;
  uint32_t fileAlignment = 0x200;
  uint32_t sizeOfHeaders = 0x400;
  uint32_t numberOfRvaAndSizes = 16;
  std::array<PeDirectorySpec, 16> directories{};
  std::vector<PeSectionSpec> sections;
  std::optional<uint16_t> numberOfSections;  // else sections.size()
  uint32_t patternSeed = 1;
};

// Field offsets inside the NT headers, for tests that patch or check single fields.
namespace pe_layout {
constexpr uint32_t kTimeDateStamp = 8;
constexpr uint32_t kEntryPoint = 40;
constexpr uint32_t kSizeOfImage = 80;
constexpr uint32_t kCheckSum = 88;
constexpr uint32_t kDirectories = 120;
constexpr uint32_t kNtHeadersSize = 248;
}  // namespace pe_layout

// Three sections .text/.rdata/.data of 0x400 raw bytes each from 0x400, entry in .text.
PeImageSpec DefaultPeSpec();
std::vector<uint8_t> BuildPeImage(const PeImageSpec& spec);

void PutBytes(std::vector<uint8_t>& image, uint64_t offset, const void* data, size_t length);
void PutU16(std::vector<uint8_t>& image, uint64_t offset, uint16_t value);
void PutU32(std::vector<uint8_t>& image, uint64_t offset, uint32_t value);
void FillBytes(std::vector<uint8_t>& image, uint64_t offset, size_t length, uint8_t value);

// The bytes [offset, offset + length) of image; bytes past its end are zero, as a feature sees them.
std::vector<uint8_t> RegionBytes(const std::vector<uint8_t>& image, uint64_t offset, size_t length);
// zlib CRC-32 / OpenSSL MD5, for expected values computed in the tests.
uint32_t TestCrc32(const std::vector<uint8_t>& bytes, uint32_t seed = 0);
std::array<uint8_t, 16> TestMd5(const std::vector<uint8_t>& bytes);

// One region of the partial digest as the test lays it out: a start before 0 (or no length) gives
// the value 0; a region cut by the end of the file covers the bytes that are there.
struct DigestRegion {
  int64_t start;
  uint32_t length;
};
// The MD5 of the CRC-32 values of the eleven regions and of the little-endian file size.
std::array<uint8_t, 16> ExpectedPartialDigest(const std::vector<uint8_t>& image,
                                              const std::vector<DigestRegion>& regions);

// A counted in-memory stream over bytes, its one reference held by the result.
inline ZRefPtr<MemoryFile> MakeMemoryStream(std::vector<uint8_t> bytes) {
  return ZRefPtr<MemoryFile>::Adopt(new MemoryFile(std::move(bytes)));
}
