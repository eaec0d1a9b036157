// The net detector: answers a batch of files from the cloud, with the result cache and optionally
// a second scanning engine, delivering every file's result to the host's callback before NetDetect
// returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/inet_detect_callback.h"
#include "zqbw/izqfile.h"
#include "zqbw/net_detect.h"

constexpr IID IID_IZQBWNetDetector = MakeGuid("DB33BE7D-1D34-44B0-B1E1-4C984155019B");

struct DetectorInitParam {
  uint32_t size;            // sizeof(DetectorInitParam), or kDetectorInitParamMinSize without reserved
  const WCHAR* channel;     // required
  const WCHAR* requestKey;  // required
  uint32_t flags;           // kDetectorFlag*
  uint32_t reserved;
};
constexpr uint32_t kDetectorInitParamMinSize = offsetof(DetectorInitParam, reserved);

constexpr uint32_t kDetectorFlagNoAutoUpload = 0x1;    // the channel's samples wait to be asked for
constexpr uint32_t kDetectorFlagHoldFileLists = 0x20;  // file lists wait in memory for a black result
constexpr uint32_t kDetectorFlagSecondEngine = 0x40;   // load the second scanning engine

struct NetDetectRequest {
  uint32_t size;                          // sizeof(NetDetectRequest), or kNetDetectRequestMinSize without creator
  const NetDetectFileItem* const* items;  // required
  uint32_t count;
  uint32_t timeoutPerFile;  // ms per file of the cloud query; 0xFFFFFFFF gives 15000
  uint32_t detectType;      // kDetectType* bits
  IZQfileCreator* creator;  // for items without a file object; NULL: the detector's own
};
constexpr uint32_t kNetDetectRequestMinSize = offsetof(NetDetectRequest, creator);

struct NetDetectCallbackParam {
  uint32_t size;                 // sizeof(NetDetectCallbackParam)
  INetDetectCallback* callback;  // required
};

// DetectType bits. The QueryType bits are tested in the order 0x02, 0x20, 0x40; the first set wins.
constexpr uint32_t kDetectTypeNoFullStage = 0x01;
constexpr uint32_t kDetectTypeQueryType6 = 0x02;
constexpr uint32_t kDetectTypeNoFastStage = 0x10;
constexpr uint32_t kDetectTypeQueryType5 = 0x20;
constexpr uint32_t kDetectTypeQueryType3 = 0x40;
constexpr uint32_t kDetectTypeForceFullMd5 = 0xC0;  // either bit forces the full MD5

// Stop and resume flags: bit 0 stops detection (and the second engine), the rest go to the cloud
// net object.
constexpr uint32_t kDetectorStopDetection = 0x1;

class IZQBWNetDetector : public IUnknown {
 public:
  // S_FALSE when already initialised.
  virtual HRESULT Init(const DetectorInitParam* param) = 0;
  // S_FALSE when not initialised.
  virtual HRESULT UnInit(uint32_t reserved) = 0;
  virtual HRESULT NetDetect(const NetDetectRequest* request, const NetDetectCallbackParam* callback) = 0;
  virtual HRESULT NotifyStop(uint32_t flags) = 0;
  virtual HRESULT ClearStatus(uint32_t flags) = 0;
  virtual HRESULT Reserved(void* first, void* second) = 0;  // E_NOTIMPL

 protected:
  ~IZQBWNetDetector() = default;
};
