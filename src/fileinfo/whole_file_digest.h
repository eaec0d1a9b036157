// MD5 and CRC-32 of a whole stream in one pass.
#pragma once

#include <cstdint>

#include "zqbw/izqfile.h"

struct WholeFileDigests {
  uint8_t md5[16];
  uint32_t crc32;
  // The CRC-32 of all but the last four bytes (a PE image's whole-file sign), valid for sizes of
  // at least four bytes.
  uint32_t crc32BeforeTail;
};

// Reads the stream from its start; true only when exactly `size` bytes were read without error.
bool ComputeWholeFileDigests(IZQFile* stream, uint64_t size, WholeFileDigests* out);
