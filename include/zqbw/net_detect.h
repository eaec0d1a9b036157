// The records every file travels in on its way to the cloud and back: the host's file item, the
// per-file cloud result with its ticket and virus-name block, the second engine's block, the
// per-file query record that ties them together, and the result record a host's callback sees.
// In-memory records with pointers use the native layout; each size field holds sizeof of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zqbw/base.h"
#include "zqbw/file_detected_info.h"
#include "zqbw/izqfile.h"

class IZQFileInfo;

// The host's description of one file; filled by the caller, never written by the system.
struct NetDetectFileItem {
  uint32_t size;             // sizeof(NetDetectFileItem)
  IZQFile* file;             // an open stream, or NULL
  const WCHAR* path;         // or NULL
  const WCHAR* displayName;  // or NULL
  uint32_t flags;            // kNetItemFlag*
  uint32_t cookie;           // the caller's own value, never read by the system
};

static_assert(sizeof(NetDetectFileItem) == 40 && offsetof(NetDetectFileItem, flags) == 32);

// Item flag bit 0: the version-resource bit is not evaluated, the second engine skips the item and
// the data container keeps a private copy of the file when it queues it.
constexpr uint32_t kNetItemFlagPrivateCopy = 0x1;
// Item flag bit 1: the file is a package (honoured only when the host supplies its own creator).
constexpr uint32_t kNetItemFlagPackage = 0x2;

// What the second scanning engine reports on one file. No pointers: the same layout everywhere.
struct SecondEngineResult {
  uint32_t size;  // 144
  int32_t error;  // -1 until answered, 0 answered, else a failure code
  uint32_t status;
  WCHAR name[64];  // the engine's name for status 2, else empty
  uint32_t flagged;
};
static_assert(sizeof(SecondEngineResult) == 144);
static_assert(offsetof(SecondEngineResult, name) == 12);
static_assert(offsetof(SecondEngineResult, flagged) == 140);

constexpr int32_t kSecondEnginePending = -1;

// The ticket and virus name of a result: this 24-byte header followed by the NUL-terminated UTF-8
// texts it points at (offsets from the start of the header). One allocation.
struct NetResultExtra {
  uint32_t fromAnswer;     // 1 built from a cloud answer, 0 from a stored ticket
  uint32_t totalSize;      // header included
  uint32_t virusNameSize;  // with its NUL, 0 when absent
  uint32_t virusNameOffset;
  uint32_t ticketSize;  // with its NUL, 0 when absent
  uint32_t ticketOffset;
};
static_assert(sizeof(NetResultExtra) == 24);

// Cloud status of a file.
enum NetStatus : uint32_t {
  kNetStatusNotAnswered = 0,
  kNetStatusUnknown = 1,  // gray
  kNetStatusWhite = 2,
  kNetStatusBlack = 3,
  kNetStatusNotChecked = 4,  // the file-info computation refused the file kind
};

// The cloud result of one file.
struct NetDetectResult {
  uint32_t size;    // sizeof(NetDetectResult)
  uint32_t status;  // NetStatus
  uint32_t signId;  // 0 when none
  // The file-type code of the file's kind; while an answer is decoded it carries the answered
  // first sign position.
  uint8_t fileTypeCode;
  uint8_t pos2;  // position of the second matching sign value
  uint8_t filler[2];
  uint32_t value1;  // the file's sign value at the first answered position
  uint32_t value2;  // the file's sign value at the second answered position
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t flags;         // kNetResultFlag*
  HRESULT resultCode;     // ZQBW_S_OK answered, a negative code otherwise
  uint32_t serverError;   // the "1#" number, the HTTP result, or a diagnosis state with bit 31
  NetResultExtra* extra;  // or NULL
  uint32_t cover;
  uint32_t level;
  uint32_t appType;
};
static_assert(offsetof(NetDetectResult, fileTypeCode) == 12);
static_assert(offsetof(NetDetectResult, value1) == 16);
static_assert(offsetof(NetDetectResult, flags) == 32);
static_assert(offsetof(NetDetectResult, resultCode) == 36);
static_assert(offsetof(NetDetectResult, serverError) == 40);
static_assert(offsetof(NetDetectResult, extra) == 48 && sizeof(NetDetectResult) == 72);

constexpr uint32_t kNetResultFlagUpload = 0x1;  // the server asks for the file

// Why a file is queried; also sent as the query kind of each packet record.
enum QueryType : uint32_t {
  kQueryTypeNone = 0,
  kQueryTypeFull = 1,             // full query with the file's own MD5
  kQueryTypeCacheUnanswered = 2,  // the MD5 result cache knows the file but could not answer
  kQueryTypeForcedBit6 = 3,       // full query asked for by DetectType bit 6
  kQueryTypeSignOnly = 4,         // the MD5 field carries a key made from the sign values
  kQueryTypeForcedBit5 = 5,       // full query asked for by DetectType bit 5
  kQueryTypeForcedBit1 = 6,       // full query asked for by DetectType bit 1
};

// The head of a per-file query record: what the cloud net object and the callbacks read. Its
// pointers aim into the NetDetectData that holds it.
struct NetDetectHead {
  uint32_t headSize;      // sizeof(NetDetectHead)
  const WCHAR* name;      // the display name, or kInvalidZqfileName
  uint32_t queryType;     // QueryType
  IZQFileInfo* fileInfo;  // counted reference, NULL until computed
  NetDetectResult* result;
  const NetDetectFileItem* item;  // the host's, not owned
  SecondEngineResult* engineResult;
};
static_assert(sizeof(NetDetectHead) == 56 && offsetof(NetDetectHead, engineResult) == 48);

constexpr WCHAR kInvalidZqfileName[] = u"invalid_zqfile_name";

struct NetResultExtraFree {
  void operator()(NetResultExtra* block) const;
};
using NetResultExtraPtr = std::unique_ptr<NetResultExtra, NetResultExtraFree>;

// One file on its way to the cloud. Copies re-aim the head at their own storage, share the info
// object (a counted reference) and duplicate the extra block the result points to.
class NetDetectData : public NetDetectHead {
 public:
  // A non-empty ticket becomes the record's own extra block, which the result then points at.
  explicit NetDetectData(const NetDetectFileItem* item, const char* ticket = nullptr);
  NetDetectData(const NetDetectData& other);
  NetDetectData& operator=(const NetDetectData& other);
  ~NetDetectData();

  // Releases the current info object and hands out the slot an out-parameter fills.
  IZQFileInfo** PutFileInfo();
  // Replaces the info object with a new counted reference to info (NULL clears it).
  void SetFileInfo(IZQFileInfo* info);
  // The FileDetectedInfo of the info object, or NULL when the record has none.
  FileDetectedInfo* FileRecord() const;

  const std::u16string& displayName() const { return nameStorage_; }
  // True when block is the record's own block, which only the record frees.
  bool OwnsExtra(const NetResultExtra* block) const { return block && block == ownExtra_.get(); }
  // Gives the record its own copy of block (replacing its previous own block) and points the
  // result at it; a NULL block clears the result's extra.
  void SetOwnExtraCopy(const NetResultExtra* block);

 private:
  void AimHead();
  void ChooseDisplayName();

  SecondEngineResult engineStorage_;
  NetDetectResult resultStorage_;
  NetResultExtraPtr ownExtra_;
  std::u16string nameStorage_;
};

// The record a host's callback receives per file. Everything it points to is valid only during
// the callback.
struct NetResultRecord {
  uint32_t size;  // sizeof(NetResultRecord)
  uint32_t queryType;
  const NetDetectFileItem* item;
  // The file's record; for a file without info object a zeroed record whose size is 108.
  FileDetectedInfo* info;
  NetDetectResult* result;
  // Set only by the net detector's own delivery; NULL from a cloud-query callback.
  SecondEngineResult* engineResult;
};
static_assert(sizeof(NetResultRecord) == 40 && offsetof(NetResultRecord, engineResult) == 32);
