// The per-item answer of a ZQS query, as the ZQS detector hands it on. Native layout: the caller
// fills size with sizeof(ZQSResult).
#pragma once

#include <cstdint>

#include "zqbw/base.h"

struct ZQSResult {
  uint32_t size;
  int32_t resultCode;  // 0 answered, else a failure code
  uint32_t level;      // the answer's "status": its high 16 bits give the class
  uint32_t signId;
  uint32_t cleanId;
  void* reserved;  // NULL
};

// Level bits that decide where an answer goes.
constexpr uint32_t kZqsLevelWhiteBit = 1u << 17;   // a dynamic ZQS white sign
constexpr uint32_t kZqsLevelCachedBit = 1u << 16;  // remembered in the ZQS level cache
