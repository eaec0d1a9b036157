// ZQBWCloudNetImpl: the one object through which detection and uploads reach the cloud. It owns
// the request header, the cloud query and the net uploader, fills the header from its init
// parameter and hands the calls on.
#pragma once

#include <atomic>
#include <cstdint>

#include "cloud/net_http_header.h"
#include "cloud/net_query.h"
#include "cloud/net_uploader.h"
#include "com/com_object.h"
#include "zqbw/izqbw_cloud_net.h"

// The product text of a cloud net object created without a channel.
constexpr char kDefaultCloudProduct[] = "zarn2-1024";
constexpr char kCloudP[] = "harrowin";

// "No limit" from a caller means these limits.
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFF;
constexpr uint32_t kDefaultQueryMsPerFile = 15000;
constexpr uint32_t kDefaultUploadTimeoutMs = 3600000;
constexpr uint32_t EffectiveQueryMsPerFile(uint32_t ms) { return ms == kNoTimeLimit ? kDefaultQueryMsPerFile : ms; }
constexpr uint32_t EffectiveUploadTimeout(uint32_t ms) { return ms == kNoTimeLimit ? kDefaultUploadTimeoutMs : ms; }

// The code a list of records answers as a whole: 0 for an empty list, the code of the first record
// when every record carries it, else 0.
HRESULT CommonResultCode(NetDetectData* const* records, uint32_t count);

class ZQBWCloudNetImpl final : public IZQBWCloudNet {
 public:
  // hosts: the host back-off cache of every request (NULL: the process-wide one).
  explicit ZQBWCloudNetImpl(ZHostIPCache* hosts = nullptr);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(const CloudNetInitParam* param) override;
  HRESULT UnInit(uint32_t reserved) override;
  HRESULT Detect(NetDetectData** records, uint32_t count, INetDetectCallback* callback, uint32_t msPerFile) override;
  HRESULT UploadFiles(NetDetectData** records, uint32_t count, INetDetectCallback* callback, uint32_t timeoutMs,
                      uint32_t compress, uint32_t limitSpeed, IZQfileCreator* creator, uint32_t* bytesSent) override;
  HRESULT UploadBuffer(const void* data, uint32_t length, uint32_t timeoutMs) override;
  HRESULT Stop(uint32_t flags) override;
  HRESULT Resume(uint32_t flags) override;
  HRESULT FreeBuffer(void* block) override;

 private:
  HRESULT InitMembers(const CloudNetInitParam& param);

  ZQNetUpLoader uploader_;
  ZQBWNetQuery query_;
  ZQBWNetHttpHeader header_;
  std::atomic<bool> initialised_{false};
};
