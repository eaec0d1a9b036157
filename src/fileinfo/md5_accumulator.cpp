/*
 * Computes an MD5 digest through an OpenSSL context whose health is kept in one flag: once a step
 * fails, later updates do nothing, so callers need to test only the result of Final.
 */
#include "fileinfo/md5_accumulator.h"

#include <openssl/evp.h>

#include "platform/byte_reader.h"

uint32_t DigestWord(const Digest16& digest, unsigned index) {
  uint32_t word = 0;
  ByteView(digest.data(), digest.size()).ReadU32(4ULL * index, word);
  return word;
}

void ZMd5Accumulator::ContextFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

ZMd5Accumulator::ZMd5Accumulator() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) == 1;
}

ZMd5Accumulator::~ZMd5Accumulator() = default;

void ZMd5Accumulator::Update(const void* data, size_t length) {
  if (ok_ && length) ok_ = EVP_DigestUpdate(ctx_.get(), data, length) == 1;
}

void ZMd5Accumulator::UpdateU32(uint32_t value) {
  uint8_t bytes[4];
  StoreU32(bytes, value);
  Update(bytes, sizeof bytes);
}

bool ZMd5Accumulator::Final(Digest16& out) {
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) != 1 || length != out.size()) return false;
  // The accumulator serves for one digest: after this, further updates are ignored and a second
  // Final returns false.
  ok_ = false;
  return true;
}
