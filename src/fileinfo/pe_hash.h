// The two digests every PE sign value and the partial digest are made of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crc32.h"
#include "platform/md5.h"

// CRC-32 of the 16 digest bytes.
inline uint32_t Crc32(const Digest16& digest) { return Crc32(digest.data(), digest.size()); }
// CRC-32 of the MD5 of length bytes (of an all-zero digest when no digest could be made).
uint32_t Crc32OfMd5(const void* data, size_t length);
