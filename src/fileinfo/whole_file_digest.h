// MD5 and CRC-32 of a whole stream in one pass.
#pragma once

#include <cstdint>

#include "zqbw/izqfile.h"

struct WholeFileDigests {
  uint8_t md5[16];
  uint32_t crc32;
  // The CRC-32 of all but the last four bytes (a PE image's whole-file sign), valid for sizes of
  // at least four bytes once those bytes were read, even when the pass failed later on.
  uint32_t crc32BeforeTail;
  bool beforeTailRead;
};

// Reads the stream from its start; true only when exactly `size` bytes were read without error.
// MD5 and CRC-32 are written only then; crc32BeforeTail and beforeTailRead always.
bool ComputeWholeFileDigests(IZQFile* stream, uint64_t size, WholeFileDigests* out);
