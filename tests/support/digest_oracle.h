// Independent CRC-32 (zlib) and MD5 (OpenSSL) of test bytes: the expected values that sign and
// digest tests compare with, computed without the code under test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

uint32_t TestCrc32(const void* data, size_t length, uint32_t seed = 0);
inline uint32_t TestCrc32(const std::vector<uint8_t>& bytes, uint32_t seed = 0) {
  return TestCrc32(bytes.data(), bytes.size(), seed);
}
std::array<uint8_t, 16> TestMd5(const std::vector<uint8_t>& bytes);
