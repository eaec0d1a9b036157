// The network cost: the running average of how long cloud requests take.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr IID IID_IZQBWNetCostGetter = MakeGuid("2E1A3AAA-2208-48E7-9C25-0BF7A637EC31");

class IZQBWNetCostGetter : public IUnknown {
 public:
  // The average of the last ten non-zero samples in milliseconds; 0 before any.
  virtual uint32_t GetNetCost() = 0;

 protected:
  ~IZQBWNetCostGetter() = default;
};
