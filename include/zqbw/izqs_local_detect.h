// The ZQS local detect as detectors see it: a lookup of one 16-byte ZQS sign.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr IID IID_IZQSLocalDetect = MakeGuid("F9BA9B99-35AE-4A94-869D-BD65CC53E031");

class IZQSLocalDetect : public IUnknown {
 public:
  virtual HRESULT LocalDetect(const uint8_t sign[16], uint32_t* signId, uint32_t* leval) = 0;

 protected:
  ~IZQSLocalDetect() = default;
};
