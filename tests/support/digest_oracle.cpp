/*
 * Each function hashes its whole input in one library call and keeps no state.
 */
#include "support/digest_oracle.h"

#include <openssl/evp.h>
#include <zlib.h>

// Passing an earlier result as seed continues that checksum over the next bytes.
uint32_t TestCrc32(const void* data, size_t length, uint32_t seed) {
  return static_cast<uint32_t>(crc32(seed, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

std::array<uint8_t, 16> TestMd5(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 16> digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_md5(), nullptr);
  return digest;
}
