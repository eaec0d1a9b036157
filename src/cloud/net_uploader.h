// The net uploader: sends the files of net query records to the cloud as encrypted sample
// archives with a "desc.json" index, split over several archives at the configured maximum
// size, posted with the request header's "c" field to the upload endpoint and its backups; and a
// single buffer (a signature upload) the same way. Every per-file outcome goes into the record.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "zqbw/izhttp_progress_callback.h"
#include "zqbw/izqfile.h"
#include "zqbw/net_detect.h"

class IZQbwdtCfg;
class INetDetectCallback;
class ZHostIPCache;
class ZHttpClient;
class ZQBWNetHttpHeader;

// What an upload answer says: the outcome code and, for a refusal, the server's number.
struct UploadAnswer {
  HRESULT code;
  uint32_t serverCode;
};
// The answer body is strict Base64 of a text; "1#" and a number is a refusal, any other text is
// acceptance. An empty or undecodable body (a proxy's or captive portal's page) is malformed.
UploadAnswer DecodeUploadAnswer(ByteView body);

// The maximum send speed of an archive upload in bytes per second, -1 for none: without the
// speed-limit flag, or for a channel the configuration does not limit, none; else the big-file
// speed above the configured limit file size and the small-file speed up to it.
constexpr int kNoSpeedLimit = -1;
int UploadSpeedLimit(IZQbwdtCfg* config, const char* channel, uint64_t archiveSize, uint32_t limitSpeed);

class ZQNetUpLoader final : public IZHttpProgressCallback {
 public:
  // hosts: the host back-off cache of every POST (NULL: the process-wide one).
  explicit ZQNetUpLoader(ZHostIPCache* hosts = nullptr);
  ZQNetUpLoader(const ZQNetUpLoader&) = delete;
  ZQNetUpLoader& operator=(const ZQNetUpLoader&) = delete;

  // E_INVALIDARG without a header or a configuration. sink may be NULL.
  HRESULT Init(ZQBWNetHttpHeader* header, IZQbwdtCfg* config, IZHttpProgressCallback* sink);
  // Always S_OK: the outcome of every item is in its result. compress 0 stores the entries;
  // limitSpeed nonzero applies the configured speed limits; bytesSent (may be NULL) receives the
  // size of the last archive that was accepted.
  HRESULT UploadFile(NetDetectData** items, uint32_t count, INetDetectCallback* callback, uint32_t timeoutMs,
                     uint32_t compress, uint32_t limitSpeed, IZQfileCreator* creator, uint32_t* bytesSent);
  // The outcome code of one signature upload.
  HRESULT UploadBuffer(const void* data, uint32_t length, uint32_t timeoutMs);

  // Stop bits are added to those already set; bit 0x10 stops uploads.
  void SetStopFlags(uint32_t flags) { stopFlags_.fetch_or(flags); }
  // Clears bit 0x10 when flags has it.
  void ClearStopFlag(uint32_t flags);
  bool stopped() const;

  int OnSendData(int percent, double bytesPerSecond, double remainingSeconds, void* userData) override;
  int OnRecvData(int bytes, void* userData) override;
  int IsCancelled(void* userData) override;

  const WString& workDirectory() const { return workDirectory_; }

 private:
  struct Member;
  struct Batch;

  size_t RunBatch(NetDetectData** items, uint32_t first, uint32_t count, INetDetectCallback* callback,
                  const std::string& workPath, uint32_t timeoutMs, bool compress, uint32_t limitSpeed,
                  IZQfileCreator* creator, uint32_t* bytesSent);
  HRESULT PrepareMember(NetDetectData* item, IZQfileCreator* creator, Member& member);
  bool WriteArchive(Batch& batch, const std::string& path, bool withIndex, uint64_t* size);
  HRESULT UpLoadZipFile(const std::string& path, uint32_t timeoutMs, uint32_t limitSpeed, uint32_t* serverCode);
  HRESULT PostWithBackups(ZHttpClient& client, uint32_t timeoutMs, int speed, uint32_t* serverCode);
  void StopRemaining(NetDetectData** items, uint32_t first, uint32_t count, INetDetectCallback* callback);

  ZHostIPCache* hosts_;
  WString workDirectory_;
  ZQBWNetHttpHeader* header_ = nullptr;
  IZQbwdtCfg* config_ = nullptr;
  IZHttpProgressCallback* sink_ = nullptr;
  std::atomic<uint32_t> stopFlags_{0};
};
