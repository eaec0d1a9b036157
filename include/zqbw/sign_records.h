// Dynamic sign records as the sign library, the data container and the logic databases hand them
// on. Both are stored bit for bit in sign files, so their layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// A dynamic white sign: the sign id and the two matching sign values with their positions.
#pragma pack(push, 1)
struct WhiteSignRecord {
  uint32_t signId;
  uint8_t pos1;  // the first position (the file-type code of the answer)
  uint8_t pos2;
  uint32_t value1;
  uint32_t value2;
};
#pragma pack(pop)
static_assert(sizeof(WhiteSignRecord) == 14);
static_assert(offsetof(WhiteSignRecord, value1) == 6);

// A ZQS sign: the 16-byte sign (the file MD5), its sign id and level.
struct ZQSSignRecord {
  uint8_t sign[16];
  uint32_t signId;
  uint32_t level;
};
static_assert(sizeof(ZQSSignRecord) == 24);
