// The detector hosts normally use: local detection of one file and cloud detection of a batch, in
// one object.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqbw_net_detector.h"
#include "zqbw/local_detect.h"

constexpr IID IID_IZQBWDetector = MakeGuid("E7986F49-85A1-414E-85DB-2C86A1FBF89F");

class IZQBWDetector : public IUnknown {
 public:
  // S_FALSE when already initialised; a parameter of kDetectorInitParamMinSize is accepted.
  virtual HRESULT Init(const DetectorInitParam* param) = 0;
  virtual HRESULT UnInit(uint32_t reserved) = 0;
  virtual HRESULT LocalDetect(LocalDetectRequest* request) = 0;
  virtual HRESULT FreeLocalResult(VirusNameBlock* block) = 0;
  virtual HRESULT NetDetect(const NetDetectRequest* request, const NetDetectCallbackParam* callback) = 0;
  virtual HRESULT NotifyStop(uint32_t flags) = 0;
  virtual HRESULT ClearStatus(uint32_t flags) = 0;
  virtual HRESULT Reserved(void* first, void* second) = 0;  // E_NOTIMPL

 protected:
  ~IZQBWDetector() = default;
};
