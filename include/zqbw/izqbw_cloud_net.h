// The one object through which detection and uploads reach the cloud: it owns the request header,
// the cloud query and the net uploader. Detectors, uploaders and the file-upload class create one
// each through CreateComponent or CreateHelperObject (the class id equals the interface id).
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/inet_detect_callback.h"
#include "zqbw/izns_queryer.h"
#include "zqbw/izqbw_cloud_state_query.h"
#include "zqbw/izqbw_extern_query.h"
#include "zqbw/izqbw_net_cost_sink.h"
#include "zqbw/izqbwdt_cfg.h"
#include "zqbw/izqfile.h"
#include "zqbw/net_detect.h"

constexpr IID IID_IZQBWCloudNet = MakeGuid("1D33D7CE-5BC1-484C-93D9-7DAEF3F8EA1B");
constexpr CLSID CLSID_ZQBWCloudNetImpl = IID_IZQBWCloudNet;

// Stop and Resume flags: bit 0 the cloud query, bit 4 the net uploader; 0xFFFFFFFF both.
constexpr uint32_t kCloudNetStopQuery = 0x1;
constexpr uint32_t kCloudNetStopUpload = 0x10;
constexpr uint32_t kCloudNetStopAll = 0xFFFFFFFF;

// Filled by the creator; size is sizeof(CloudNetInitParam) (not checked).
struct CloudNetInitParam {
  uint32_t size;
  const WCHAR* channel;     // product text of every request; NULL: "zarn2-1024"
  const WCHAR* requestKey;  // signs requests and keys sample archives; NULL: the default key
  IZQbwdtCfg* config;       // required
  IZQBWExternQuery* statisticsSink;
  IZNSQueryer* nameService;
  uint32_t reserved;
  IZQBWCloudStateQuery* cloudState;  // kept by the cloud query, not used
  IZQBWNetCostSink* costSink;
};

class IZQBWCloudNet : public IUnknown {
 public:
  // S_FALSE when already initialised, E_INVALIDARG for a NULL parameter, else the first failure
  // of the members' Init.
  virtual HRESULT Init(const CloudNetInitParam* param) = 0;
  // S_FALSE when not initialised.
  virtual HRESULT UnInit(uint32_t reserved) = 0;
  // The cloud query over the records; msPerFile 0xFFFFFFFF means 15000. Returns the records'
  // common result code (0 when they differ or the list is empty).
  virtual HRESULT Detect(NetDetectData** records, uint32_t count, INetDetectCallback* callback, uint32_t msPerFile) = 0;
  // Sends the records' files as sample archives; timeoutMs 0xFFFFFFFF means 3600000. compress 0
  // stores the entries. Returns the records' common result code.
  virtual HRESULT UploadFiles(NetDetectData** records, uint32_t count, INetDetectCallback* callback, uint32_t timeoutMs,
                              uint32_t compress, uint32_t limitSpeed, IZQfileCreator* creator, uint32_t* bytesSent) = 0;
  // A signature upload of one buffer; returns its outcome code.
  virtual HRESULT UploadBuffer(const void* data, uint32_t length, uint32_t timeoutMs) = 0;
  virtual HRESULT Stop(uint32_t flags) = 0;
  virtual HRESULT Resume(uint32_t flags) = 0;
  // Frees a result's extra block that the cloud query allocated.
  virtual HRESULT FreeBuffer(void* block) = 0;

 protected:
  ~IZQBWCloudNet() = default;
};
