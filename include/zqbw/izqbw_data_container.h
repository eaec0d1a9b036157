// The data container component: the road from detection results to the background logic. It
// updates the caches and the sign library at once and collects in memory what the logic process
// later writes to the logic databases (samples to upload, MD5s to query again, sign ids to report,
// dynamic white signs), keeps the channel table and the private sample copies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zqbw/base.h"

constexpr IID IID_IZQBWDataContainer = MakeGuid("BAE26055-9C60-45BE-94E9-73F05F9BBF79");

class IZQBWComponentSite;
class IZQfileCreator;
class IZQBWUploadSource;
class IZQBWSignDbReader;
struct ChannelInfo;
struct LocalDetectRequest;
class NetDetectData;
struct ZQSResult;

// Channel name → channel record, as the logic databases store it.
using ZQBWChannelMap = std::map<std::u16string, ChannelInfo>;

// One element of the pending-white-sign buffer: the sign library reads these with a 24-byte stride.
struct PendingWhiteSign {
  uint32_t signId;
  uint8_t pos1;
  uint8_t pos2;
  uint8_t unused[2];
  uint32_t value1;
  uint32_t value2;
  uint8_t tail[8];
};
static_assert(sizeof(PendingWhiteSign) == 24);

struct PendingWhiteSignBuffer {
  PendingWhiteSign* signs;
  uint32_t count;
};

// Every operation but Init, UnInit, Reserved, UpdateChannelInfo, FreeBuffer and CleanUp returns
// E_FAIL while the container is not initialised.
class IZQBWDataContainer : public IUnknown {
 public:
  // 1 when already initialised, E_INVALIDARG without a site.
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  // Flushes, empties every pending list and releases the components; 1 when not initialised.
  virtual HRESULT UnInit() = 0;
  // From now on a flush keeps what it could not save in memory.
  virtual HRESULT Stop() = 0;
  virtual HRESULT Reserved() = 0;
  // Declares a channel: its request key, whether its samples upload without asking, and whether its
  // upload list waits in memory until a black result was seen. E_POINTER for a NULL channel or key.
  virtual HRESULT SetChannelInfo(const WCHAR* channel, const WCHAR* key, uint8_t autoUpload, uint8_t hold) = 0;
  // 1 and a copy of the channel table in out when it holds channels; 0 (out untouched) otherwise.
  virtual HRESULT GetChannelMap(ZQBWChannelMap* out) = 0;
  // Saves declared channels and (when never loaded or reload) reads the table back: 1, or 0 when
  // the databases cannot be opened.
  virtual HRESULT UpdateChannelInfo(bool reload) = 0;
  virtual HRESULT AddLocalResult(LocalDetectRequest* request) = 0;
  // The cloud answers of one call. fullStageFollows: a full query of the same files comes next.
  // creator NULL: the container's own file creator.
  virtual HRESULT AddQueryResults(NetDetectData** items, uint32_t count, uint8_t fullStageFollows, const WCHAR* channel,
                                  IZQfileCreator* creator) = 0;
  // sign: the file's MD5. E_FAIL for a NULL argument.
  virtual HRESULT AddZQSResult(const uint8_t* sign, const ZQSResult* result) = 0;
  virtual HRESULT AddBlackSignId(uint32_t signId) = 0;
  virtual HRESULT UpdateBasicData(int64_t* lastUploadLogTime, uint32_t* uploadLogMask) = 0;
  // files: the queued-sample source; otherwise the queued-MD5 source.
  virtual HRESULT CreateUploadSource(bool files, IZQBWUploadSource** out) = 0;
  virtual HRESULT CreateWhiteSignReader(IZQBWSignDbReader** out) = 0;
  virtual HRESULT CreateZQSWhiteSignReader(IZQBWSignDbReader** out) = 0;
  // ids becomes [n, id1, ..., idn], or stays empty without stored ids.
  virtual HRESULT GetSignIds(bool white, std::vector<uint32_t>* ids) = 0;
  virtual HRESULT GetSignUploadTimes(int64_t* lastWhite, int64_t* lastBlack) = 0;
  virtual HRESULT ClearSignIds(bool white) = 0;
  // A copy of the pending white signs, freed with FreeBuffer; E_FAIL when there are none.
  virtual HRESULT GetPendingWhiteSigns(PendingWhiteSignBuffer* out) = 0;
  virtual HRESULT FreeBuffer(PendingWhiteSignBuffer* buffer) = 0;
  virtual HRESULT GetBasicData(int64_t* installTime, int64_t* lastUploadLogTime, uint32_t* uploadLogMask) = 0;
  // Writes what is pending to the logic databases; E_FAIL when they are not available.
  virtual HRESULT FlushDataToDB() = 0;
  virtual HRESULT GetFalseSignInfo(uint32_t* falseVersion, uint32_t* lastFalseTime) = 0;
  virtual HRESULT SetFalseSignInfo(uint32_t falseVersion, uint32_t lastFalseTime) = 0;
  virtual HRESULT GetTodayUploaded(int64_t* bytes) = 0;
  virtual HRESULT AddUploaded(int64_t bytes) = 0;
  // Removes week-old sample copies and decides whether space is low for new ones.
  virtual HRESULT CleanUp() = 0;
  virtual HRESULT GetZqgVersion(uint32_t* version) = 0;
  virtual HRESULT SetZqgVersion(uint32_t version) = 0;
  // The version of the application-type list.
  virtual HRESULT GetAtVersion(uint32_t* version) = 0;
  virtual HRESULT SetAtVersion(uint32_t version) = 0;

 protected:
  ~IZQBWDataContainer() = default;
};
