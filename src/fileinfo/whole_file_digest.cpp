#include "fileinfo/whole_file_digest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/crc32.h"
#include "platform/hresult.h"
#include "platform/md5.h"

namespace {
// Large reads pass the block cache by and keep the per-call cost out of the digest loop.
constexpr uint32_t kBlockSize = 0x40000;
constexpr uint64_t kTailBytes = 4;
}  // namespace

bool ComputeWholeFileDigests(IZQFile* stream, uint64_t size, WholeFileDigests* out) {
  if (FAILED(stream->Seek(0, 0, ZQFILE_BEGIN, nullptr))) return false;
  ZMd5Accumulator digest;
  uint32_t crc = 0;
  uint32_t crcBeforeTail = crc;
  const uint64_t tailStart = size >= kTailBytes ? size - kTailBytes : 0;
  std::vector<uint8_t> block(kBlockSize);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    if (FAILED(stream->Read(block.data(), kBlockSize, &got))) return false;
    if (got == 0) break;
    digest.Update(block.data(), got);
    // Split the CRC at the tail so that both values come from this one pass.
    const uint64_t beforeTail = total < tailStart ? std::min<uint64_t>(got, tailStart - total) : 0;
    crc = Crc32(block.data(), beforeTail, crc);
    if (total + beforeTail == tailStart) crcBeforeTail = crc;
    crc = Crc32(block.data() + beforeTail, got - beforeTail, crc);
    total += got;
  }
  Digest16 value;
  if (total != size || !digest.Final(value)) return false;
  std::memcpy(out->md5, value.data(), value.size());
  out->crc32 = crc;
  out->crc32BeforeTail = crcBeforeTail;
  return true;
}
