// The network-cost getter: the running average of the last ten cloud request times, one per
// process, fed by the cloud query and read by anyone who holds it.
#pragma once

#include <cstdint>

#include "com/com_object.h"
#include "platform/critical_section.h"
#include "zqbw/izqbw_net_cost_getter.h"
#include "zqbw/izqbw_net_cost_sink.h"

constexpr CLSID CLSID_ZQBWNetCostGetterImpl = MakeGuid("1D25C8B3-4B15-41C0-822E-21A808B85E03");

class ZQBWNetCostGetterImpl final : public IZQBWNetCostGetter, public IZQBWNetCostSink {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_SINGLETON();

  uint32_t GetNetCost() override;
  // A sample of 0 takes a slot but does not count towards the average.
  HRESULT AddCost(uint32_t milliseconds) override;

 private:
  static constexpr uint32_t kSlots = 10;

  ZCriticalSection lock_;
  uint32_t nextSlot_ = 1;  // 1..kSlots: the slot the next sample fills
  uint32_t average_ = 0;
  uint32_t samples_[kSlots] = {};
};

// The class-map and component creator: the process's one instance.
HRESULT CreateNetCostGetter(REFIID iid, void** out);
