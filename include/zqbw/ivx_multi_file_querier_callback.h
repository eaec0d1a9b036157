// The second engine's sink for the answers of one scan.
#pragma once

#include "zqbw/base.h"
#include "zqbw/vx_engine.h"

// What StartScan is given: one slot, called for every answered file before EndScan returns.
class IVXMultiFileQuerierCallback {
 public:
  virtual HRESULT OnFileResult(const WCHAR* path, const VXEngineResult* result, void* context) = 0;

 protected:
  ~IVXMultiFileQuerierCallback() = default;
};
