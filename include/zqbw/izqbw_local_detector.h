// The local detector: one file against the loaded sign files, without the cloud.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/local_detect.h"

constexpr IID IID_IZQBWLocalDetector = MakeGuid("F73D9B4E-F046-41DA-A6B5-F9B9EE055493");

class IZQBWLocalDetector : public IUnknown {
 public:
  // S_FALSE when already initialised.
  virtual HRESULT Init(uint32_t reserved) = 0;
  // S_FALSE when not initialised.
  virtual HRESULT UnInit(uint32_t reserved) = 0;
  // E_POINTER without a request or a result.
  virtual HRESULT LocalDetect(LocalDetectRequest* request) = 0;
  // Frees a result's virus-name block.
  virtual HRESULT FreeLocalResult(VirusNameBlock* block) = 0;

 protected:
  ~IZQBWLocalDetector() = default;
};
