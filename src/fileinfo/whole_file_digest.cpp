#include "fileinfo/whole_file_digest.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/crc32.h"
#include "platform/hresult.h"
#include "platform/md5.h"

namespace {
// Large reads pass the block cache by and keep the per-call cost out of the digest loop.
constexpr uint32_t kBlockSize = 0x40000;
constexpr uint64_t kTailBytes = 4;
}  // namespace

bool ComputeWholeFileDigests(IZQFile* stream, uint64_t size, WholeFileDigests* out) {
  out->beforeTailRead = false;
  if (FAILED(stream->Seek(0, 0, ZQFILE_BEGIN, nullptr))) return false;
  ZMd5Accumulator digest;
  uint32_t crc = 0;
  const uint64_t tailStart = size >= kTailBytes ? size - kTailBytes : 0;
  // Sized to the file (plus one byte, for the read that finds its end) and left uninitialised:
  // zeroing a full block for every small file cost more than digesting it.
  const uint32_t blockSize = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, size + 1));
  const std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  uint64_t total = 0;
  for (;;) {
    if (total == tailStart && !out->beforeTailRead) {
      out->crc32BeforeTail = static_cast<uint32_t>(crc);
      out->beforeTailRead = true;
    }
    // Reads stop at the tail, so that an error inside the tail leaves the value before it intact.
    const uint32_t want =
        total < tailStart ? static_cast<uint32_t>(std::min<uint64_t>(blockSize, tailStart - total)) : blockSize;
    uint32_t got = 0;
    // A stream that reports more than it was asked for would have the digests read past the block.
    if (FAILED(stream->Read(block.get(), want, &got)) || got > want) return false;
    if (got == 0) break;
    digest.Update(block.get(), got);
    crc = Crc32(block.get(), got, crc);
    total += got;
  }
  Digest16 value;
  if (total != size || !digest.Final(value)) return false;
  std::memcpy(out->md5, value.data(), value.size());
  out->crc32 = crc;
  return true;
}
