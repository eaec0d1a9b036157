/*
 * Lays out a synthetic 32-bit PE image in a byte vector and computes the digests a test expects of
 * it. BuildPeImage fills the image with the seeded pattern first and then writes the headers over
 * it. The Put and Fill helpers write at absolute offsets, little-endian for numbers, and grow the
 * vector when a write passes its end, so headers may run beyond the requested size until the final
 * resize trims them. ExpectedPartialDigest works from finished bytes alone.
 */
#include "support/pe_builder.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// splitmix64 over 8-byte words: cheap enough for images of hundreds of MiB, and no two nearby
// windows alike.
void FillPattern(std::vector<uint8_t>& image, uint32_t seed) {
  // The seed is widened before 1 is added, so 0xFFFFFFFF does not wrap to 0 and seed 0 still gives
  // a nonzero state.
  uint64_t state = 0x9E3779B97F4A7C15ull * (uint64_t{seed} + 1);
  for (size_t i = 0; i < image.size(); i += 8) {
    uint64_t x = (state += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The second bound cuts the last word: an image of 10 bytes takes eight from the first word
    // and the two low bytes of the second.
    for (size_t k = 0; k < 8 && i + k < image.size(); ++k) image[i + k] = static_cast<uint8_t>(x >> (8 * k));
  }
}

}  // namespace

void PutBytes(std::vector<uint8_t>& image, uint64_t offset, const void* data, size_t length) {
  // Growth zero-fills any gap between the old end and offset; a write inside the image leaves its
  // size alone.
  if (offset + length > image.size()) image.resize(offset + length);
  std::memcpy(image.data() + offset, data, length);
}

void PutU16(std::vector<uint8_t>& image, uint64_t offset, uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  PutBytes(image, offset, b, 2);
}

void PutU32(std::vector<uint8_t>& image, uint64_t offset, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  PutBytes(image, offset, b, 4);
}

void FillBytes(std::vector<uint8_t>& image, uint64_t offset, size_t length, uint8_t value) {
  if (offset + length > image.size()) image.resize(offset + length);
  std::fill_n(image.begin() + static_cast<ptrdiff_t>(offset), length, value);
}

PeImageSpec DefaultPeSpec() {
  PeImageSpec spec;
  spec.fileSize = 0x1000;
  // The raw data starts right behind the 0x400 header bytes and ends at 0xC00 + 0x400 = 0x1000,
  // the file size, so there is no gap and no overlay.
  spec.sections = {
      {".text", 0x300, 0x1000, 0x400, 0x400, 0x60000020},
      {".rdata", 0x200, 0x2000, 0x400, 0x800, 0x40000040},
      {".data", 0x100, 0x3000, 0x400, 0xC00, 0xC0000040},
  };
  return spec;
}

std::vector<uint8_t> BuildPeImage(const PeImageSpec& spec) {
  std::vector<uint8_t> image(spec.fileSize);
  FillPattern(image, spec.patternSeed);
  // The DOS header keeps the pattern apart from its two fields; the NT headers are written whole.
  PutU16(image, 0, 0x5A4D);
  PutU32(image, 60, spec.newHeaderOffset);
  const uint64_t nt = spec.newHeaderOffset;
  // Clears the pattern from the fields not set below. With the default offset this covers 0x80 to
  // 0x177.
  FillBytes(image, nt, pe_layout::kNtHeadersSize, 0);
  PutU32(image, nt, 0x00004550);
  PutU16(image, nt + 4, spec.machine);
  // An explicit count is stored as it is, so a test can announce more or fewer sections than the
  // table holds.
  PutU16(image, nt + 6, spec.numberOfSections.value_or(static_cast<uint16_t>(spec.sections.size())));
  PutU32(image, nt + 8, 0x5F3E2A10);  // TimeDateStamp
  PutU16(image, nt + 20, spec.sizeOfOptionalHeader);
  PutU16(image, nt + 22, spec.characteristics);
  PutU16(image, nt + 24, spec.magic);
  image[nt + 26] = 14;  // linker version
  PutU32(image, nt + 40, spec.entryRva);
  PutU32(image, nt + 52, 0x400000);  // ImageBase
  PutU32(image, nt + 56, spec.sectionAlignment);
  PutU32(image, nt + 60, spec.fileAlignment);
  PutU16(image, nt + 64, 6);        // operating-system version
  PutU16(image, nt + 72, 6);        // subsystem version
  PutU32(image, nt + 80, 0x10000);  // SizeOfImage
  PutU32(image, nt + 84, spec.sizeOfHeaders);
  PutU32(image, nt + 88, 0x1234);  // CheckSum
  PutU16(image, nt + 92, spec.subsystem);
  PutU16(image, nt + 94, 0x8140);  // DllCharacteristics
  PutU32(image, nt + 116, spec.numberOfRvaAndSizes);
  // Sixteen entries of 8 bytes from offset 120 end at 248, the size cleared above. All are
  // written, whatever numberOfRvaAndSizes says.
  for (size_t i = 0; i < spec.directories.size(); ++i) {
    PutU32(image, nt + pe_layout::kDirectories + 8 * i, spec.directories[i].rva);
    PutU32(image, nt + pe_layout::kDirectories + 8 * i + 4, spec.directories[i].size);
  }
  // The table's place follows from the stored optional header size: 0x80 + 24 + 224 = 0x178 by
  // default. A smaller size makes the section headers overwrite directories.
  uint64_t at = nt + 24 + spec.sizeOfOptionalHeader;
  for (const PeSectionSpec& s : spec.sections) {
    FillBytes(image, at, 40, 0);
    // A name of eight bytes fills the field without a terminating zero; a longer one is cut.
    PutBytes(image, at, s.name.data(), std::min<size_t>(s.name.size(), 8));
    PutU32(image, at + 8, s.virtualSize);
    PutU32(image, at + 12, s.virtualAddress);
    PutU32(image, at + 16, s.sizeOfRawData);
    PutU32(image, at + 20, s.pointerToRawData);
    PutU32(image, at + 36, s.characteristics);
    at += 40;
  }
  // A size below the end of the headers cuts them short, as the truncation tests want.
  image.resize(spec.fileSize);
  return image;
}

std::vector<uint8_t> RegionBytes(const std::vector<uint8_t>& image, uint64_t offset, size_t length) {
  std::vector<uint8_t> out(length, 0);
  for (size_t i = 0; i < length && offset + i < image.size(); ++i) out[i] = image[offset + i];
  return out;
}

uint32_t TestCrc32(const std::vector<uint8_t>& bytes, uint32_t seed) {
  // Passing the CRC of earlier bytes as seed continues it over this buffer.
  return static_cast<uint32_t>(crc32(seed, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::array<uint8_t, 16> TestMd5(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 16> digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_md5(), nullptr);
  return digest;
}

std::array<uint8_t, 16> ExpectedPartialDigest(const std::vector<uint8_t>& image,
                                              const std::vector<DigestRegion>& regions) {
  std::vector<uint8_t> fed;
  auto feed = [&fed](uint32_t v) {
    for (int i = 0; i < 4; ++i) fed.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const DigestRegion& r : regions) {
    // A region that starts at or past the end also feeds four zero bytes, so later values keep
    // their position.
    if (r.start < 0 || static_cast<uint64_t>(r.start) >= image.size() || r.length == 0) {
      feed(0);
      continue;
    }
    // In an image of 0x1000 bytes, start 0xF00 with length 0x200 ends at 0x1000 and hashes 0x100
    // bytes.
    const size_t end = std::min<size_t>(image.size(), static_cast<size_t>(r.start) + r.length);
    feed(TestCrc32(std::vector<uint8_t>(image.begin() + r.start, image.begin() + static_cast<ptrdiff_t>(end))));
  }
  // The size goes in as the CRC of its low four bytes, not as the bytes themselves.
  std::vector<uint8_t> size;
  for (int i = 0; i < 4; ++i) size.push_back(static_cast<uint8_t>(image.size() >> (8 * i)));
  feed(TestCrc32(size));
  return TestMd5(fed);
}
