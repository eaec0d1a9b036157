// What the cloud query asks of the network diagnosis: a check without waiting after a failed
// attempt, and the state of the last check when a packet failed for network reasons. A plain
// abstract class: the diagnosis is a process-wide worker, not a counted component.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

class IZQBWNetDiagnosis {
 public:
  // inlineCheck 0: wake the worker and return at once.
  virtual HRESULT CheckNow(int inlineCheck) = 0;
  // The NetStatusCode of the last check; 0 before the first.
  virtual uint32_t GetNetState() = 0;

 protected:
  ~IZQBWNetDiagnosis() = default;
};

// NetStatusCode of a check that reached the cloud.
constexpr uint32_t kNetStatusCloudReachable = 1005;
