#include "common/md5_stream.h"

#include <vector>

#include "common/hex_text.h"
#include "platform/hresult.h"
#include "platform/md5.h"
#include "platform/ref_ptr.h"

namespace {

constexpr uint32_t kPieceSize = 8192;
constexpr int kFailed = -1;

}  // namespace

int Md5OfStream(char* out33, IZQFile* stream) {
  if (!out33 || !stream) return kFailed;
  const ZRefPtr<IZQFile> file(stream);
  uint64_t size = 0;
  if (FAILED(file->GetSize(&size)) || FAILED(file->Seek(0, 0, ZQFILE_BEGIN, nullptr))) return kFailed;
  ZMd5Accumulator md5;
  std::vector<uint8_t> piece(kPieceSize);
  uint64_t hashed = 0;
  while (hashed < size) {
    const uint32_t want = size - hashed < kPieceSize ? static_cast<uint32_t>(size - hashed) : kPieceSize;
    uint32_t got = 0;
    if (FAILED(file->Read(piece.data(), want, &got)) || got > want) return kFailed;
    if (got == 0) break;
    md5.Update(piece.data(), got);
    hashed += got;
  }
  Digest16 digest;
  if (hashed != size || !md5.Final(digest)) return kFailed;
  BytesToHexUpper(digest.data(), digest.size(), out33);
  return 0;
}
