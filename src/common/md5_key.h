// The 16-byte digest key of every digest-keyed map. Stored files keep their records in this
// order, so it must stay plain unsigned byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

struct Md5Key {
  uint8_t bytes[16] = {};

  Md5Key() = default;
  // From 16 bytes; NULL gives the all-zero key.
  explicit Md5Key(const void* digest) {
    if (digest) std::memcpy(bytes, digest, sizeof bytes);
  }

  friend bool operator==(const Md5Key& a, const Md5Key& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }
};
static_assert(sizeof(Md5Key) == 16);

// Unsigned byte order, compared as two big-endian words: the comparison of every lookup.
struct Md5KeyLess {
  bool operator()(const Md5Key& a, const Md5Key& b) const {
    const uint64_t a0 = Word(a.bytes), b0 = Word(b.bytes);
    if (a0 != b0) return a0 < b0;
    return Word(a.bytes + 8) < Word(b.bytes + 8);
  }

 private:
  static_assert(std::endian::native == std::endian::little);
  static uint64_t Word(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return __builtin_bswap64(word);
  }
};
