// The fixed shape of an fsg sign file: where its tables lie and what its headers hold. A file of n
// entries is exactly kFsgEmptyFileSize + 12n bytes.
#pragma once

#include <cstdint>

#include "zqbw/sign_records.h"

constexpr char kFsgMagic[8] = {'Z', 'U', 'R', 'f', 's', 'z', 'q', 'g'};
constexpr char kFsgSectionTag[4] = {'f', 's', 'f', 'z'};
constexpr uint32_t kFsgFormat = 0x10000;

constexpr uint32_t kFsgBucketCount = 65536;
constexpr uint32_t kFsgHeaderSize = sizeof(FsgFileHeader);
constexpr uint32_t kFsgSectionSize = sizeof(FsgSectionHeader);
constexpr uint32_t kFsgBucketTableOffset = kFsgHeaderSize + kFsgSectionSize;  // 120
constexpr uint32_t kFsgBucketTableSize = kFsgBucketCount * 4;
constexpr uint32_t kFsgEntryTableOffset = kFsgBucketTableOffset + kFsgBucketTableSize;  // 262264
constexpr uint32_t kFsgEmptyFileSize = kFsgEntryTableOffset;
constexpr uint32_t kFsgBytesPerEntry = sizeof(FsgEntry) + 4;  // the entry and its sign id
constexpr uint32_t kFsgFourthElementSize = 20;
// The smallest `size` of the file header: section header and bucket table.
constexpr uint32_t kFsgMinBodySize = kFsgEmptyFileSize - kFsgHeaderSize;
// The loader first reads this much, so shorter files are refused at once.
constexpr uint32_t kFsgMinFileSize = 4096;
// The most entries whose file size still fits the header's 32-bit size field.
constexpr uint32_t kFsgMaxEntries = (UINT32_MAX - kFsgMinBodySize) / kFsgBytesPerEntry;

// The type-mask bits of one entry.
constexpr uint32_t FsgTypeMaskBits(uint8_t type, uint8_t pos2) {
  return (1u << (type & 31)) | (0x10000u << (pos2 & 31));
}

// What the builder hands the writer.
struct FsgTableDescriptor {
  const uint32_t* buckets = nullptr;
  uint32_t bucketCount = 0;  // must be kFsgBucketCount
  const FsgEntry* entries = nullptr;
  int32_t entryCount = 0;
  const uint32_t* signIds = nullptr;
  int32_t signIdCount = 0;
  uint32_t typeMask = 0;
  uint32_t date = 0;
  int16_t build = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
};
