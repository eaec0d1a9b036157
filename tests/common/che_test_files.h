// Builders of raw ".che" files for tests: a file is a header and records, each field written
// as the format stores it, so a test can break one field at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/che_format.h"
#include "platform/byte_reader.h"
#include "support/digest_oracle.h"
#include "test_files.h"

inline CheValue CheValueAt(int64_t time, uint32_t tag = 0) {
  CheValue value{};
  SetCheValueTime(value, time);
  StoreU32(value.data() + 8, tag);
  return value;
}

inline uint32_t CheValueTag(const CheValue& value) {
  uint32_t tag = 0;
  ByteView(value.data(), value.size()).ReadU32(8, tag);
  return tag;
}

inline Md5Key Md5KeyOf(uint8_t first, uint8_t last = 0) {
  uint8_t bytes[16] = {};
  bytes[0] = first;
  bytes[15] = last;
  return Md5Key(bytes);
}

// The body of a 24-byte-record file.
inline std::vector<uint8_t> CheBody24(const std::vector<std::pair<uint32_t, CheValue>>& records) {
  std::vector<uint8_t> body;
  for (const auto& [key, value] : records) {
    AppendU32(body, key);
    AppendU32(body, 0);
    body.insert(body.end(), value.begin(), value.end());
  }
  return body;
}

inline uint32_t CheCrc(const std::vector<uint8_t>& body) { return TestCrc32(body); }

inline std::vector<uint8_t> CheFileBytes(const std::vector<uint8_t>& body, uint32_t count, uint32_t crc) {
  std::vector<uint8_t> file;
  AppendU32(file, kCheVersion);
  AppendU32(file, crc);
  AppendU32(file, count);
  AppendU32(file, 0);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

inline std::vector<uint8_t> CheFileBytes(const std::vector<uint8_t>& body, uint32_t count) {
  return CheFileBytes(body, count, CheCrc(body));
}
