// The three code sets of file types: what a header test or feature reports (FormatCode), the
// internal kind (FileKind) and the external code that sign files, local results and cloud packets
// carry (FileTypeCode). Stored files and peers hold these numbers, so they never change.
#pragma once

#include <cstdint>

enum FormatCode : uint32_t {
  kFormatNotRecognised = 0,
  kFormatEmpty = 0x10000,
  kFormatMzExecutable = 0x20001,
  kFormatPe32I386 = 0x20002,
  kFormatNe = 0x20003,
  kFormatLe = 0x20004,
  kFormatLx = 0x20005,
  kFormatPe32Plus = 0x20009,
  kFormatSymbianExecutable = 0x20100,
  kFormatMsi = 0x31000,
  kFormatZip = 0x40100,
  kFormatApk = 0x40110,
  kFormatRar = 0x40300,
  kFormatSymbianInstall = 0x41E00,
  kFormatSymbian9Install = 0x41E10,
  kFormatSymbianStore = 0x60500,
};

enum FileKind : int32_t {
  kKindUnknown = -1,
  kKindPe32 = 0,
  kKindMsi = 3,
  kKindApk = 4,
  kKindZip = 5,
  kKindRar = 6,
  kKindReserved = 7,
  kKindAce = 8,
  kKindFallback = 9,
  kKindSymbianInstall = 10,
  kKindMzOther = 11,
  kKindNe = 12,
  kKindLe = 13,
};

enum FileTypeCode : int32_t {
  kTypeUnknown = -1,
  kTypePe32 = 9,
  kTypeMsi = 16,
  kTypeApk = 17,
  kTypeZip = 18,
  kTypeRar = 19,
  kTypeReserved = 20,
  kTypeAce = 21,
  kTypeSymbianInstall = 22,
  kTypeFallback = 23,
  kTypeMzOther = 24,
  kTypeNe = 25,
  kTypeLe = 26,
};

// The unknown type code where a code is stored in one byte.
constexpr uint8_t kTypeCodeUnknownByte = 255;

FileKind FileKindOfFormat(uint32_t formatCode);
FileTypeCode FileTypeCodeOfKind(int32_t kind);
// Kinds that carry no sign values at all (ACE, fallback, Symbian, other executables).
constexpr bool KindHasNoSignValues(int32_t kind) { return kind >= kKindAce && kind <= kKindLe; }
