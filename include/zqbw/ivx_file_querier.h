// The second engine's querier: one scan over many files, answered through a callback.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/ivx_multi_file_querier_callback.h"

constexpr GUID IID_IVXFileQuerier = MakeGuid("3E8AC0CA-DC1D-4E8C-B2C3-CF8092B3598D");

class IVXFileQuerier : public IUnknown {
 public:
  virtual HRESULT Init() = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT StartScan(IVXMultiFileQuerierCallback* callback) = 0;
  // Negative: refused. context comes back with the file's answer.
  virtual HRESULT QueryFile(const WCHAR* path, void* context) = 0;
  // When it returns, every answer has reached the callback.
  virtual HRESULT EndScan(uint32_t reserved) = 0;

 protected:
  ~IVXFileQuerier() = default;
};
