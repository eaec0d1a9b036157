// MD5 over a sequence of fields, and the four little-endian words of a 16-byte digest that serve
// as sign values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_md_ctx_st;

using Digest16 = std::array<uint8_t, 16>;

// Word 0 is bytes 0-3.
uint32_t DigestWord(const Digest16& digest, unsigned index);

class ZMd5Accumulator {
 public:
  ZMd5Accumulator();
  ~ZMd5Accumulator();
  ZMd5Accumulator(const ZMd5Accumulator&) = delete;
  ZMd5Accumulator& operator=(const ZMd5Accumulator&) = delete;

  void Update(const void* data, size_t length);
  void UpdateU32(uint32_t value);  // as 4 little-endian bytes
  // False when the digest could not be made (out of memory).
  bool Final(Digest16& out);

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> ctx_;
  bool ok_;
};
