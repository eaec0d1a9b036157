// The network cost as the cloud query feeds it: the elapsed time of every HTTP attempt.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr IID IID_IZQBWNetCostSink = MakeGuid("3151B25C-9ABC-4F16-89E4-CF084C5D47C5");

class IZQBWNetCostSink : public IUnknown {
 public:
  virtual HRESULT AddCost(uint32_t milliseconds) = 0;

 protected:
  ~IZQBWNetCostSink() = default;
};
