// The proxy settings object: the proxy of every transfer of the process, and of the cloud-state
// probe.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

// The design leaves this id open; it is fixed here once.
constexpr IID IID_IZQBWNetProxyCfg = MakeGuid("A1C3E5F7-0B2D-4F68-9ACE-13579BDF0246");

class IZQBWNetProxyCfg : public IUnknown {
 public:
  // socks not 0: a SOCKS proxy; a NULL or empty address switches the proxy off.
  virtual HRESULT SetNetProxyInfo(uint32_t socks, const WCHAR* address, uint32_t port, const WCHAR* user,
                                  const WCHAR* password) = 0;

 protected:
  ~IZQBWNetProxyCfg() = default;
};
