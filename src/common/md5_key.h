// The 16-byte digest key of every digest-keyed map. Stored files keep their records in this
// order, so it must stay plain unsigned byte order.
#pragma once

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

struct Md5KeyLess {
  bool operator()(const Md5Key& a, const Md5Key& b) const { return std::memcmp(a.bytes, b.bytes, 16) < 0; }
};
