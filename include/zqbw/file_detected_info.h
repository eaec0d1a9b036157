// The 108-byte analysis record of one file. It travels unchanged into cloud requests and upload
// records, so its layout is a wire format: packed, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct FileDetectedInfo {
  uint32_t size;             // 108
  uint32_t fileSize;         // low 32 bits; larger files are refused
  int32_t fileKind;          // -1 until known
  uint32_t crc32;            // whole file, or the CRC-32 of a PE partial digest
  uint8_t md5[16];           // whole file, or the PE partial digest
  uint32_t signPresentMask;  // bit i: sign[i] was computed
  uint32_t sign[16];
  uint32_t peAnomalyFlags;
  uint16_t flags;
  uint16_t evaluatedMask;
};
#pragma pack(pop)

static_assert(sizeof(FileDetectedInfo) == 108);
static_assert(offsetof(FileDetectedInfo, crc32) == 12);
static_assert(offsetof(FileDetectedInfo, md5) == 16);
static_assert(offsetof(FileDetectedInfo, signPresentMask) == 32);
static_assert(offsetof(FileDetectedInfo, sign) == 36);
static_assert(offsetof(FileDetectedInfo, peAnomalyFlags) == 100);
static_assert(offsetof(FileDetectedInfo, flags) == 104);
static_assert(offsetof(FileDetectedInfo, evaluatedMask) == 106);

// Flags bits.
constexpr uint16_t kInfoFlagSigned = 0x0001;
constexpr uint16_t kInfoFlagHasVersion = 0x0002;
constexpr uint16_t kInfoFlagWholeImageHashed = 0x000C;  // two bits, set together
constexpr uint16_t kInfoFlagPackage = 0x0010;
constexpr uint16_t kInfoMaskFullPe = 0x001F;

// A new record: size 108, kind -1, everything else 0.
inline FileDetectedInfo NewFileDetectedInfo() {
  FileDetectedInfo info{};
  info.size = sizeof(FileDetectedInfo);
  info.fileKind = -1;
  return info;
}
