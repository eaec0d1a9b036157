/*
 * Reads the size, rewinds the stream and feeds it to the digest in pieces of at most 8192 bytes.
 * Success requires that exactly the reported number of bytes was hashed.
 */
#include "common/md5_stream.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/hex_text.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"

namespace {

constexpr uint32_t kPieceSize = 8192;
constexpr int kFailed = -1;

// Frees the digest context on every return path.
struct MdContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

}  // namespace

int Md5OfStream(char* out33, IZQFile* stream) {
  if (!out33 || !stream) return kFailed;
  const ZRefPtr<IZQFile> file(stream);
  uint64_t size = 0;
  if (FAILED(file->GetSize(&size)) || FAILED(file->Seek(0, 0, ZQFILE_BEGIN, nullptr))) return kFailed;
  MdContext ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return kFailed;
  std::vector<uint8_t> piece(kPieceSize);
  uint64_t hashed = 0;
  while (hashed < size) {
    // The last piece is shortened: 10000 bytes are asked for as 8192 and then 1808.
    const uint32_t want = size - hashed < kPieceSize ? static_cast<uint32_t>(size - hashed) : kPieceSize;
    uint32_t got = 0;
    // A count above the request would run past the piece buffer. A smaller one is fine, as the
    // loop asks again.
    if (FAILED(file->Read(piece.data(), want, &got)) || got > want) return kFailed;
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), piece.data(), got) != 1) return kFailed;
    hashed += got;
  }
  if (hashed != size) return kFailed;
  uint8_t digest[16];
  unsigned int digestLen = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1 || digestLen != sizeof digest) return kFailed;
  BytesToHexUpper(digest, sizeof digest, out33);
  return 0;
}
