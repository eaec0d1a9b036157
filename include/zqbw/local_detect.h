// The records of local black/white detection: the sign file to load, a detection request and its
// result, and the results fed back from the cloud. Native layout; each begins with its size, which
// the caller fills with sizeof of the record it passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqbw/base.h"

class IZQFile;
class IZQfileCreator;

// Sign-file types.
constexpr uint32_t kSignFileTypeFsg = 1;

struct SignFileInfo {
  uint32_t size;
  uint32_t type;  // kSignFileTypeFsg
  const WCHAR* path;
  uint32_t isRequisite;  // non-zero: a sign file that must stay loaded
};

enum LocalDetectStatus : uint32_t {
  kLocalNotExamined = 0,
  kLocalNoVerdict = 1,
  kLocalWhite = 2,
  kLocalBlack = 3,
  kLocalKindNotSupported = 4,
};

// The sign id of a timed white-list hit.
constexpr uint32_t kTimedWhiteSignId = 0xFFFFFFFF;

// A black hit's virus name, one allocation freed with FreeBuffer: the name follows the header.
struct VirusNameBlock {
  uint32_t zero;
  uint32_t totalSize;   // nameSize + 16
  uint32_t nameSize;    // name length + 1
  uint32_t nameOffset;  // 16
};
static_assert(sizeof(VirusNameBlock) == 16);

// The caller sets size and zeroes the rest; the engine writes only the fields it names.
struct LocalDetectResult {
  uint32_t size;
  uint32_t status;  // LocalDetectStatus
  uint32_t signId;
  uint8_t fileTypeCode;  // also the first sign position; 255 when unknown
  uint8_t pos2;
  uint16_t reserved0;
  uint32_t value1;
  uint32_t value2;
  uint8_t reserved1[12];
  VirusNameBlock* virusName;  // black hits only
  uint32_t appType;           // written by the local detector
};
static_assert(offsetof(LocalDetectResult, fileTypeCode) == 12 && offsetof(LocalDetectResult, value2) == 20);

struct LocalDetectRequest {
  uint32_t size;      // kLocalDetectRequestMinSize, or sizeof when creator is present
  IZQFile* file;      // or null
  const WCHAR* path;  // or null when a file is given
  LocalDetectResult* result;
  IZQfileCreator* creator;  // or null
};
constexpr uint32_t kLocalDetectRequestMinSize = offsetof(LocalDetectRequest, creator);

// Types of AddLocalResult.
constexpr uint32_t kLocalResultWhite = 1;
constexpr uint32_t kLocalResultBlack = 2;

// A result fed back from the cloud or a dynamic white sign.
struct LocalResultRecord {
  uint32_t signId;  // never 0; kTimedWhiteSignId for a timed white answer
  uint8_t pos1;     // the file-type code
  uint8_t pos2;
  uint8_t padding[2];
  uint32_t value1;
  uint32_t value2;
};
static_assert(sizeof(LocalResultRecord) == 16);

// One element of the array ResetLocalWhiteSigns takes (24-byte stride).
struct LocalWhiteSignElement {
  LocalResultRecord record;
  uint8_t tail[8];
};
static_assert(sizeof(LocalWhiteSignElement) == 24);
