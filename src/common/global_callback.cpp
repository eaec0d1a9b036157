/*
 * Keeps the host's callback objects in one map per type number, under one lock. Registration
 * stores a counted reference and removal drops it. GetCallbacks copies a type's entries out as raw
 * pointers that each carry an extra reference, and TakeCallbacks wraps those, so callers can
 * invoke the objects once the lock is free.
 */
#include "common/global_callback.h"

#include <cinttypes>
#include <map>

#include "com/call_guard.h"
#include "com/com_object.h"
#include "platform/critical_section.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "zqbw/izqbw_global_callback.h"

namespace {

class ZQBWGlobalCallback final : public IZQBWGlobalCallback, public IZQBWGlobalCallbackSet {
 public:
  ZQBWGlobalCallback() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    IZQBWGlobalCallback* main = this;
    IZQBWGlobalCallbackSet* set = this;
    // Each interface is a separate base at its own address, so the pointers are converted
    // beforehand.
    return QueryInterfaceFrom(main, iid, out, {{&IID_IZQBWGlobalCallback, main}, {&IID_IZQBWGlobalCallbackSet, set}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT SetCallback(uint32_t type, IUnknown* callback, IUnknown** out) override {
    return GuardCall("ZQBWGlobalCallback::SetCallback", [&] {
      ZCriticalSectionLock hold(lock_);
      if (!callback || !out) return E_INVALIDARG;
      *out = callback;
      // Registering the same pointer again under a type adds no entry and no reference, so one
      // ReleaseCallback undoes any number of registrations.
      if (!table_[type].try_emplace(callback, callback).second) return S_OK;
      LogPrint(GetLogger(), LOG_IMPORT, nullptr, "[ZQBWGlobalCallback::SetCallback] type:%d, callback:%" PRIuPTR,
               static_cast<int>(type), reinterpret_cast<uintptr_t>(callback));
      return S_OK;
    });
  }

  HRESULT ReleaseCallback(uint32_t type, IUnknown* callback) override {
    return GuardCall("ZQBWGlobalCallback::ReleaseCallback", [&] {
      ZCriticalSectionLock hold(lock_);
      const auto found = table_.find(type);
      if (found == table_.end() || found->second.erase(callback) == 0) return E_FAIL;
      // The erase may have dropped the last reference, so only the pointer's value is used from
      // here on.
      LogPrint(GetLogger(), LOG_IMPORT, nullptr, "[ZQBWGlobalCallback::ReleaseCallback] type:%d, callback:%" PRIuPTR,
               static_cast<int>(type), reinterpret_cast<uintptr_t>(callback));
      return S_OK;
    });
  }

  // Holds off registration, removal and GetCallbacks until the matching Unlock, which must come
  // from the same thread.
  HRESULT Lock() override {
    lock_.Enter();
    return S_OK;
  }
  HRESULT Unlock() override {
    lock_.Leave();
    return S_OK;
  }

  HRESULT GetCallbacks(uint32_t type, std::vector<IUnknown*>* out) override {
    return GuardCall("ZQBWGlobalCallback::GetCallbacks", [&] {
      if (!out) return E_INVALIDARG;
      ZCriticalSectionLock hold(lock_);
      out->clear();
      const auto found = table_.find(type);
      if (found == table_.end()) return S_OK;
      // With the room reserved, push_back cannot throw and lose a reference already detached. The
      // order is that of the pointer values, not of registration.
      out->reserve(found->second.size());
      for (const auto& [callback, held] : found->second) out->push_back(ZRefPtr<IUnknown>(held).detach());
      return S_OK;
    });
  }

 private:
  ZCriticalSection lock_;
  // Each registered pointer holds one reference taken by the registry; a host that releases the
  // engine without removing its callbacks still gets each of them back, once.
  std::map<uint32_t, std::map<IUnknown*, ZRefPtr<IUnknown>>> table_;
};

}  // namespace

HRESULT CreateGlobalCallback(REFIID iid, void** out) { return CreateAndQuery<ZQBWGlobalCallback>(iid, out); }

std::vector<ZRefPtr<IUnknown>> TakeCallbacks(IZQBWGlobalCallbackSet* registry, uint32_t type) {
  std::vector<ZRefPtr<IUnknown>> held;
  std::vector<IUnknown*> raw;
  if (!registry || FAILED(registry->GetCallbacks(type, &raw))) return held;
  held.reserve(raw.size());
  // Adopt takes over the reference GetCallbacks added; counting another here would keep the object
  // alive for good.
  for (IUnknown* callback : raw) held.push_back(ZRefPtr<IUnknown>::Adopt(callback));
  return held;
}
