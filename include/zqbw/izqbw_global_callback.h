// The global callback registry as hosts see it: objects of the host that the engine calls back,
// grouped by a numeric type (1: sinks told that the sign file was replaced; 2: file factories).
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr IID IID_IZQBWGlobalCallback = MakeGuid("43C184DF-470F-4507-BB3F-51DD6F7F1492");

constexpr uint32_t kGlobalCallbackSignFileReplaced = 1;
constexpr uint32_t kGlobalCallbackFileCreator = 2;

class IZQBWGlobalCallback : public IUnknown {
 public:
  // The registry keeps one reference per type; registering the same object again under a type
  // changes nothing. out receives callback.
  virtual HRESULT SetCallback(uint32_t type, IUnknown* callback, IUnknown** out) = 0;
  // E_FAIL when callback is not registered under type.
  virtual HRESULT ReleaseCallback(uint32_t type, IUnknown* callback) = 0;

 protected:
  ~IZQBWGlobalCallback() = default;
};
