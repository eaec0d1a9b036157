// The remote control: per product, the newest configuration version the server announces and the
// random delay this machine waits before fetching it.
#pragma once

#include "zqbw/base.h"

constexpr CLSID CLSID_ZQBWRemoteCtrlImpl = MakeGuid("55930E09-98AF-4288-9156-54A63B40E6FC");
// The object answers both ids with the same interface.
constexpr IID IID_IZQBWRemoteCtrl = MakeGuid("82A2F7B8-A718-4222-ADFD-188A345C1885");
constexpr IID IID_IZQBWRemoteCtrlAlt = MakeGuid("089CF16B-A8FC-4DF5-A7AD-70B855F75E9B");

class IZQBWRemoteCtrl : public IUnknown {
 public:
  // Counted; the slots below answer E_FAIL while the count is 0.
  virtual HRESULT Init() = 0;
  virtual HRESULT UnInit() = 0;
  // A product the server never announced gives version 0.
  virtual HRESULT GetCtrlVersion(int product, int* version) = 0;
  // delaySeconds may be null.
  virtual HRESULT GetCtrlVersionEx(int product, int* version, int* delaySeconds) = 0;

 protected:
  ~IZQBWRemoteCtrl() = default;
};
