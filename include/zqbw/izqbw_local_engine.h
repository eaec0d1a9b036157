// Local black/white detection of one file, without the cloud.
#pragma once

#include "zqbw/base.h"
#include "zqbw/local_detect.h"

constexpr IID IID_IZQBWLocalEngine = MakeGuid("46D31269-15F6-4C7A-A261-FA22A8CF28ED");

class IZQBWLocalEngine : public IUnknown {
 public:
  // E_INVALIDARG without a request, a result, or both file and path; 0xE00D1001 the file exists
  // but cannot be opened, 0xE00D1002 no sign file is loaded, 0xE00D1003 no such file. A refused
  // file kind is status kLocalKindNotSupported and 0.
  virtual HRESULT Detect(LocalDetectRequest* request) = 0;
  // Frees a result's virus-name block; null is ignored.
  virtual HRESULT FreeBuffer(VirusNameBlock* block) = 0;

 protected:
  ~IZQBWLocalEngine() = default;
};
