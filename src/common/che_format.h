// The ".che" cache file: a 16-byte header {version 1, CRC-32 of every byte after the header,
// record count, 0} followed by fixed-size records in ascending key order. Every process that
// loads the module reads and writes these files, so the layout is fixed bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "common/md5_key.h"
#include "platform/byte_reader.h"

constexpr size_t kCheHeaderSize = 16;
constexpr uint32_t kCheVersion = 1;
// Files are read and written through buffers of this size, in whole records.
constexpr size_t kCheBufferSize = 4096;

struct CheHeader {
  uint32_t version = 0;
  uint32_t crc = 0;
  uint32_t count = 0;
  uint32_t reserved = 0;
};

// Every value is 16 bytes whose first 8 are a signed time in seconds since 1970 (when the entry
// was stored or last confirmed); the other 8 belong to the cache's user.
using CheValue = std::array<uint8_t, 16>;

int64_t CheValueTime(const CheValue& value);
void SetCheValueTime(CheValue& value, int64_t seconds);

// 24-byte records: u32 key, 4 reserved bytes (written 0, ignored on reading), 16-byte value.
struct CheRecord24 {
  using Key = uint32_t;
  using Less = std::less<uint32_t>;
  static constexpr size_t kSize = 24;
  static void Read(ByteCursor& in, Key& key, CheValue& value);
  static void Write(uint8_t* out, const Key& key, const CheValue& value);
};

// 32-byte records: 16-byte digest key, 16-byte value.
struct CheRecord32 {
  using Key = Md5Key;
  using Less = Md5KeyLess;
  static constexpr size_t kSize = 32;
  static void Read(ByteCursor& in, Key& key, CheValue& value);
  static void Write(uint8_t* out, const Key& key, const CheValue& value);
};

template <typename Record>
using CheEntries = std::map<typename Record::Key, CheValue, typename Record::Less>;

// Records per buffer: 170 of 24 bytes (4080 bytes), 128 of 32 bytes.
template <typename Record>
constexpr size_t CheRecordsPerBuffer() {
  return kCheBufferSize / Record::kSize;
}
