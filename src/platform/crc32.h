// The zlib CRC-32 every sign value, digest and cache file of the tree uses.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of length bytes, chained from seed (0 starts a new value).
uint32_t Crc32(const void* data, size_t length, uint32_t seed = 0);
