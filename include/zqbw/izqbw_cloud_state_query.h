// The cloud state: whether the cloud can be reached, probed on a worker of its own.
#pragma once

#include "zqbw/base.h"

// The object answers both ids with the same interface.
constexpr IID IID_IZQBWCloudStateQuery = MakeGuid("1B4F6AB6-4270-454B-8485-0C4C282F001D");
constexpr IID IID_IZQBWCloudStateQueryAlt = MakeGuid("407B76C3-79EF-4D75-8DD2-B1CD56DD0C1E");

// The states QueryCloudState and QueryCloudStateEx answer.
enum ZQBWCloudState : int {
  kCloudStateReachable = 1,
  kCloudStateNotReachable = 2,
  kCloudStateUnknown = 3,
  kCloudStateClosed = 4,
};

class IZQBWCloudStateQuery : public IUnknown {
 public:
  virtual HRESULT Init() = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT QueryCloudState(int* state) = 0;
  virtual HRESULT SetNetProxyInfo(BOOL socks, const WCHAR* address, int port, const WCHAR* user,
                                  const WCHAR* password) = 0;
  virtual HRESULT QueryCloudStateEx(int* state) = 0;
  virtual HRESULT SetState(int state) = 0;

 protected:
  ~IZQBWCloudStateQuery() = default;
};
