/*
 * Keeps the latest samples in a ring and serves their average through two interfaces of one
 * object; AddCost recomputes it under the same lock GetNetCost reads it with.
 */
#include "services/net_cost_getter.h"

#include "com/call_guard.h"
#include "platform/hresult.h"

HRESULT ZQBWNetCostGetterImpl::QueryInterface(REFIID iid, void** out) {
  IZQBWNetCostGetter* getter = this;
  IZQBWNetCostSink* sink = this;
  return QueryInterfaceFrom(getter, iid, out, {{&IID_IZQBWNetCostGetter, getter}, {&IID_IZQBWNetCostSink, sink}});
}

uint32_t ZQBWNetCostGetterImpl::GetNetCost() {
  ZCriticalSectionLock hold(lock_);
  return average_;
}

HRESULT ZQBWNetCostGetterImpl::AddCost(uint32_t milliseconds) {
  ZCriticalSectionLock hold(lock_);
  // The slot is one-based and wraps lazily: after the tenth sample it holds 11 until the next
  // call.
  if (nextSlot_ > kSlots) nextSlot_ = 1;
  samples_[nextSlot_ - 1] = milliseconds;
  ++nextSlot_;
  uint32_t sum = 0;
  uint32_t counted = 0;
  for (uint32_t sample : samples_) {
    sum += sample;
    if (sample != 0) ++counted;
  }
  // Samples 30, 0 and 60 give 90 / 2 = 45.
  average_ = counted != 0 ? sum / counted : 0;
  return S_OK;
}

HRESULT CreateNetCostGetter(REFIID iid, void** out) { return CreateSingletonAndQuery<ZQBWNetCostGetterImpl>(iid, out); }
