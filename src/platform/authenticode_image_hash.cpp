/*
 * Feeds chosen byte ranges of an image, in file order, into a libcrypto digest. HashedRanges
 * settles the ranges first and refuses a layout that does not fit, so hashing starts only on an
 * accepted layout. ComputeImageHash then reads in chunks of at most 1 MiB, which keeps the buffer
 * the same size for any file.
 */
#include "platform/authenticode_image_hash.h"

#include "platform/trust_openssl.h"

namespace {

constexpr size_t kHashChunk = 1u << 20;

struct ByteRange {
  uint64_t begin;
  uint64_t end;
};

// The parts of the file that are hashed, in file order; false when the layout overlaps itself or
// runs past the file.
bool HashedRanges(uint64_t fileSize, const PeSignatureLayout* layout, std::vector<ByteRange>& ranges) {
  if (!layout) {
    ranges = {{0, fileSize}};
    return true;
  }
  const uint64_t checksumEnd = layout->checksumOffset + 4;
  const uint64_t entryEnd = layout->securityEntryOffset + 8;
  // Keeps the ranges ascending and inside the file: the checksum field must end before the entry
  // begins.
  if (checksumEnd > layout->securityEntryOffset || entryEnd > fileSize) return false;
  ranges = {{0, layout->checksumOffset}, {checksumEnd, layout->securityEntryOffset}};
  if (!layout->HasSecurityDirectory()) {
    ranges.push_back({entryEnd, fileSize});
    return true;
  }
  // With a 12000-byte file, the checksum at 216, the entry at 296 and a 2000-byte table at 10000,
  // the ranges are 0-216, 220-296 and 304-10000. A table starting right at entryEnd leaves an
  // empty last range, which the read loop skips.
  if (layout->certTableOffset < entryEnd || !layout->TableEndsFile(fileSize)) return false;
  ranges.push_back({entryEnd, layout->certTableOffset});
  return true;
}

}  // namespace

bool ComputeImageHash(ZImageSource& image, const PeSignatureLayout* layout, const EVP_MD* digest,
                      std::vector<uint8_t>& out) {
  std::vector<ByteRange> ranges;
  if (!digest || !HashedRanges(image.Size(), layout, ranges)) return false;
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1) return false;
  std::vector<uint8_t> chunk(kHashChunk);
  for (const auto& range : ranges) {
    for (uint64_t at = range.begin; at < range.end;) {
      // The minimum is taken in 64 bits before the cast, so a large remainder is not truncated.
      const size_t length = static_cast<size_t>(std::min<uint64_t>(kHashChunk, range.end - at));
      if (!image.ReadAt(at, chunk.data(), length) || EVP_DigestUpdate(context.get(), chunk.data(), length) != 1) {
        return false;
      }
      at += length;
    }
  }
  unsigned int size = 0;
  // The final call needs room for the largest digest; the vector is then cut to the size reported.
  out.resize(EVP_MAX_MD_SIZE);
  if (EVP_DigestFinal_ex(context.get(), out.data(), &size) != 1) return false;
  out.resize(size);
  return true;
}
