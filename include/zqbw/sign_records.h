// The sign records shared by the sign index, the fsg sign file, its merger and the local engine,
// and the two fixed headers of an fsg file. The file records are stored bit for bit as the sign
// servers write them: little-endian, no padding.
#pragma once

#include <cstddef>
#include <cstdint>

// One two-sign record: a file whose type code is `type`, whose sign number `type` is value1 and
// whose sign number pos2 is value2 has the sign id SignID.
struct SignRecord {
  uint32_t value1;
  uint8_t type;
  uint8_t pos2;
  uint16_t reserved;
  uint32_t value2;
  uint32_t SignID;
};
static_assert(sizeof(SignRecord) == 16);

// Order of records: value1, type, pos2, value2, each unsigned ascending; SignID takes no part, so
// two records that differ only in SignID are the same record. Negative, zero or positive.
inline int CompareSignRecord(const SignRecord& a, const SignRecord& b) {
  if (a.value1 != b.value1) return a.value1 < b.value1 ? -1 : 1;
  if (a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.pos2 != b.pos2) return a.pos2 < b.pos2 ? -1 : 1;
  if (a.value2 != b.value2) return a.value2 < b.value2 ? -1 : 1;
  return 0;
}

// One entry of an fsg file; the high 16 bits of value1 are the number of its bucket.
struct FsgEntry {
  uint16_t low16;
  uint8_t type;
  uint8_t pos2;
  uint32_t value2;
};
static_assert(sizeof(FsgEntry) == 8);

// The 32-byte header that fsg files and ZQS sign databases begin with.
struct FsgFileHeader {
  char magic[8];    // "ZURfszqg", no terminator
  uint32_t format;  // 0x10000
  uint32_t date;    // packed (year << 16) | (month << 8) | day
  uint16_t build;
  uint16_t zero;
  uint32_t crc;    // CRC-32 of the `size` bytes after this header
  uint32_t count;  // entries
  uint32_t size;   // bytes after this header
};
static_assert(sizeof(FsgFileHeader) == 32);
static_assert(offsetof(FsgFileHeader, crc) == 20 && offsetof(FsgFileHeader, size) == 28);

// Where one table of the file lies.
struct FsgTableLocation {
  uint32_t offset;  // from the start of the file
  uint32_t size;    // bytes
  uint32_t elementSize;
  uint32_t count;
};
static_assert(sizeof(FsgTableLocation) == 16);

// The 88-byte section header that follows the file header.
struct FsgSectionHeader {
  char tag[4];  // "fsfz"
  uint32_t zero;
  uint32_t count;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t typeMask;  // bit (type & 31) and bit 16 + (pos2 & 31) of every entry
  FsgTableLocation buckets;
  FsgTableLocation entries;
  FsgTableLocation signIds;
  FsgTableLocation fourth;  // always empty
};
static_assert(sizeof(FsgSectionHeader) == 88);
static_assert(offsetof(FsgSectionHeader, buckets) == 24 && offsetof(FsgSectionHeader, fourth) == 72);

// A dynamic white sign as the data container collects it and the base database stores it: the
// sign id and the two matching sign values with their positions.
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

// A dynamic ZQS sign: the 16-byte sign (the file MD5), its sign id and level.
struct ZQSSignRecord {
  uint8_t sign[16];
  uint32_t signId;
  uint32_t level;
};
static_assert(sizeof(ZQSSignRecord) == 24);
