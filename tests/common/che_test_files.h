// Builders of raw ".che" files for tests: a file is a header and records, each field written
// as the format stores it, so a test can break one field at a time.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/che_format.h"
#include "platform/byte_reader.h"

// The tag sits in the second half of the 16-byte value, after the 8-byte time, and lets a test
// tell apart records that share a key or a time.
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

// Only the two outer bytes can be set, which is enough to show which end of the key decides the
// order.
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
    // Fills bytes 4 to 7, so that a record is 4 + 4 + 16 = 24 bytes long.
    AppendU32(body, 0);
    body.insert(body.end(), value.begin(), value.end());
  }
  return body;
}

// Covers the body only; header fields can change without making the CRC wrong.
inline uint32_t CheCrc(const std::vector<uint8_t>& body) {
  return static_cast<uint32_t>(crc32(0L, body.data(), static_cast<uInt>(body.size())));
}

// Takes the CRC as given, so a test can store a wrong one. The count is not checked against the
// body either.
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

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
