// The two digests every PE sign value and the partial digest are made of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using PEMd5Digest = std::array<uint8_t, 16>;

// zlib CRC-32, chained from seed (0 starts a new value).
uint32_t PECrc32(const void* data, size_t length, uint32_t seed = 0);
PEMd5Digest PEMd5(const void* data, size_t length);
// CRC-32 of the 16 digest bytes.
inline uint32_t PECrc32(const PEMd5Digest& digest) { return PECrc32(digest.data(), digest.size()); }
