// The name service: maps cloud endpoints to fresh IPv4 addresses through a table shared by every
// process.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr IID IID_IZNSQueryer = MakeGuid("E7F63726-B9AC-4406-A7CA-E2A6A2D19801");

class IZNSQueryer : public IUnknown {
 public:
  virtual HRESULT Reset() = 0;
  virtual HRESULT UnInit() = 0;
  // 0 with the URL of domainId written to url, or E_FAIL.
  virtual HRESULT QueryIP(uint16_t domainId, WCHAR* url, uint32_t urlCapacity, BOOL update) = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;

 protected:
  ~IZNSQueryer() = default;
};
