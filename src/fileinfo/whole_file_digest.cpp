#include "fileinfo/whole_file_digest.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fileinfo/md5_accumulator.h"
#include "platform/hresult.h"

namespace {
// Large reads pass the block cache by and keep the per-call cost out of the digest loop.
constexpr uint32_t kBlockSize = 0x40000;
constexpr uint64_t kTailBytes = 4;
}  // namespace

bool ComputeWholeFileDigests(IZQFile* stream, uint64_t size, WholeFileDigests* out) {
  if (FAILED(stream->Seek(0, 0, ZQFILE_BEGIN, nullptr))) return false;
  ZMd5Accumulator digest;
  uLong crc = crc32(0, Z_NULL, 0);
  uLong crcBeforeTail = crc;
  const uint64_t tailStart = size >= kTailBytes ? size - kTailBytes : 0;
  std::vector<uint8_t> block(kBlockSize);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    // A stream that reports more than it was asked for would have the digests read past the block.
    if (FAILED(stream->Read(block.data(), kBlockSize, &got)) || got > kBlockSize) return false;
    if (got == 0) break;
    digest.Update(block.data(), got);
    // Split the CRC at the tail so that both values come from this one pass.
    const uint64_t beforeTail = total < tailStart ? std::min<uint64_t>(got, tailStart - total) : 0;
    crc = crc32(crc, block.data(), static_cast<uInt>(beforeTail));
    if (total + beforeTail == tailStart) crcBeforeTail = crc;
    crc = crc32(crc, block.data() + beforeTail, static_cast<uInt>(got - beforeTail));
    total += got;
  }
  Digest16 value;
  if (total != size || !digest.Final(value)) return false;
  std::memcpy(out->md5, value.data(), value.size());
  out->crc32 = static_cast<uint32_t>(crc);
  out->crc32BeforeTail = static_cast<uint32_t>(crcBeforeTail);
  return true;
}
