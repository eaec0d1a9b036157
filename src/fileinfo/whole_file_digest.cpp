#include "fileinfo/whole_file_digest.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "fileinfo/md5_accumulator.h"
#include "platform/hresult.h"

namespace {
constexpr uint32_t kBlockSize = 4096;
}

bool ComputeWholeFileDigests(IZQFile* stream, uint64_t size, uint8_t md5[16], uint32_t* crc) {
  if (FAILED(stream->Seek(0, 0, ZQFILE_BEGIN, nullptr))) return false;
  ZMd5Accumulator digest;
  uLong crcValue = crc32(0, Z_NULL, 0);
  std::vector<uint8_t> block(kBlockSize);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    if (FAILED(stream->Read(block.data(), kBlockSize, &got))) return false;
    if (got == 0) break;
    digest.Update(block.data(), got);
    crcValue = crc32(crcValue, block.data(), got);
    total += got;
  }
  Digest16 value;
  if (!digest.Final(value)) return false;
  std::memcpy(md5, value.data(), value.size());
  *crc = static_cast<uint32_t>(crcValue);
  return total == size;
}
