// The second engine's cache of files the cloud found black.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr GUID IID_IVXFileCache = MakeGuid("18E73B75-01C8-408C-AC81-A935113E6DBA");

class IVXFileCache : public IUnknown {
 public:
  virtual HRESULT Init() = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT AddBlackFile(const WCHAR* path, uint32_t level, const WCHAR* virusName) = 0;
  virtual HRESULT EndDetect() = 0;

 protected:
  ~IVXFileCache() = default;
};
