#include "fileinfo/pe_hash.h"

uint32_t Crc32OfMd5(const void* data, size_t length) {
  Digest16 digest;
  Md5Of(data, length, digest);
  return Crc32(digest);
}
