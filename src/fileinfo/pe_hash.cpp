/*
 * Computes a CRC-32 with zlib and an MD5 with OpenSSL over one block of the caller's memory.
 */
#include "fileinfo/pe_hash.h"

#include <openssl/evp.h>
#include <zlib.h>

uint32_t PECrc32(const void* data, size_t length, uint32_t seed) {
  const auto* bytes = static_cast<const Bytef*>(data);
  uLong crc = seed;
  // zlib takes a 32-bit length; larger buffers are fed in pieces.
  while (length > 0) {
    // A length of 0x90000000 goes in as 0x40000000, 0x40000000 and 0x10000000 bytes, with crc
    // carried between pieces.
    const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}

PEMd5Digest PEMd5(const void* data, size_t length) {
  PEMd5Digest digest{};
  unsigned int size = 0;
  EVP_Digest(data, length, digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}
