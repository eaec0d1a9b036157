// The local black/white engine on its own, as CreateHelperObject makes it: sign files, the
// dynamic white signs, the timed lists fed by cloud answers, and detection of one file.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/local_detect.h"

constexpr GUID CLSID_ZQLocalBWDetectorImpl = MakeGuid("EDB23FBC-E694-4F65-A522-27E803B4BEA1");
constexpr IID IID_IZQLocalBWDetector = CLSID_ZQLocalBWDetectorImpl;

class IZQfileCreator;
class IZQBWLogUpload;

struct LocalDetectOptions {
  uint32_t size;
  IZQfileCreator* creator;   // or null
  IZQBWLogUpload* logSink;   // or null
  uint32_t whiteValidityMs;  // 0 turns the timed white list off
  uint32_t blackValidityMs;  // 0 turns the timed black list off
  uint32_t runWithoutSignFiles;
  uint32_t disabledKindMask;
};

class IZQLocalBWDetector : public IUnknown {
 public:
  // Null options: both validities one hour.
  virtual HRESULT Init(const LocalDetectOptions* options) = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT Detect(LocalDetectRequest* request) = 0;
  virtual HRESULT AppendSignFile(uint32_t type, const WCHAR* path) = 0;
  virtual HRESULT RemoveSignFile(uint32_t type, const WCHAR* path) = 0;
  virtual HRESULT SetPriorityFile(uint32_t type, const WCHAR* path) = 0;
  virtual HRESULT AddLocalResult(uint32_t type, const LocalResultRecord* record, const char* virusName) = 0;
  virtual HRESULT FreeBuffer(VirusNameBlock* block) = 0;
  virtual HRESULT ClearMemoryCache() = 0;
  virtual HRESULT QueryMemoryCache(uint32_t* count) = 0;

 protected:
  ~IZQLocalBWDetector() = default;
};
