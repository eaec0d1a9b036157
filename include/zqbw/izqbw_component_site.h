// The component site: how a component of the detection engine reaches the configuration and the
// other components, by interface id. The site is not reference counted; it lives as long as the
// detect manager that owns it.
#pragma once

#include "zqbw/base.h"

class IZQBWComponentSite {
 public:
  // E_INVALIDARG for a NULL out, E_NOTIMPL for an id no member answers, E_NOINTERFACE for a member
  // that is not held; otherwise the member's QueryInterface(iid, out), with a reference for the
  // caller.
  virtual HRESULT GetComponent(REFIID iid, void** out) = 0;

 protected:
  ~IZQBWComponentSite() = default;
};
