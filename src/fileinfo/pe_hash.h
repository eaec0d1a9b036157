// The two digests every PE sign value and the partial digest are made of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/md5.h"

// zlib CRC-32, chained from seed (0 starts a new value).
uint32_t PECrc32(const void* data, size_t length, uint32_t seed = 0);
// CRC-32 of the 16 digest bytes.
inline uint32_t PECrc32(const Digest16& digest) { return PECrc32(digest.data(), digest.size()); }
// CRC-32 of the MD5 of length bytes (of an all-zero digest when no digest could be made).
uint32_t PECrc32OfMd5(const void* data, size_t length);
