// The sink of per-file cloud results: implemented by hosts and by the system's own proxies. It
// has no IUnknown slots.
#pragma once

#include <cstdint>

#include "zqbw/net_detect.h"

class INetDetectCallback {
 public:
  // The records and everything they point to are valid only during the call. The return value
  // is passed on or ignored by the caller.
  virtual int NotifyNetDetectResult(NetResultRecord** records, uint32_t count) = 0;
  // Never called; the slot keeps the layout hosts implement.
  virtual int Reserved(void* first, void* second) = 0;

 protected:
  ~INetDetectCallback() = default;
};
