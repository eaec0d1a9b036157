// The global callback registry as components see it: a snapshot of the objects of one type.
#pragma once

#include <cstdint>
#include <vector>

#include "zqbw/base.h"

constexpr IID IID_IZQBWGlobalCallbackSet = MakeGuid("ADF75732-8163-42E8-BFFF-3571A3EAF2E0");

class IZQBWGlobalCallbackSet : public IUnknown {
 public:
  // The registry's lock, re-entrant for the holding thread.
  virtual HRESULT Lock() = 0;
  virtual HRESULT Unlock() = 0;
  // Replaces out with the objects registered under type, in registration-set order, each with a
  // reference that the caller owns: callers call them without the registry's lock, so a callback
  // that waits on another engine thread cannot deadlock, and release them when done.
  virtual HRESULT GetCallbacks(uint32_t type, std::vector<IUnknown*>* out) = 0;

 protected:
  ~IZQBWGlobalCallbackSet() = default;
};
