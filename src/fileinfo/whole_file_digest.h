// MD5 and CRC-32 of a whole stream in one pass.
#pragma once

#include <cstdint>

#include "zqbw/izqfile.h"

// Reads the stream from its start; true only when exactly `size` bytes were read without error.
bool ComputeWholeFileDigests(IZQFile* stream, uint64_t size, uint8_t md5[16], uint32_t* crc);
