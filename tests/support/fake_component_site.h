// A component site for tests: answers the interface ids it was given with the objects given, each
// asked through its own QueryInterface, and E_NOTIMPL for any other id, as the real site does.
#pragma once

#include <utility>
#include <vector>

#include "platform/guid.h"
#include "platform/hresult.h"
#include "zqbw/izqbw_component_site.h"

class FakeComponentSite : public IZQBWComponentSite {
 public:
  // object must outlive the site's use; it is not referenced here.
  void Add(const IID& iid, IUnknown* object) { members_.emplace_back(iid, object); }

  HRESULT GetComponent(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (const auto& [id, object] : members_) {
      if (IsEqualGUID(id, iid)) return object ? object->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    return E_NOTIMPL;
  }

 private:
  std::vector<std::pair<IID, IUnknown*>> members_;
};
