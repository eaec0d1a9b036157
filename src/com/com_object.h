// Reference counting, QueryInterface and the creator pattern shared by every creatable class and
// component.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>

#include "com/call_guard.h"
#include "com/live_objects.h"
#include "com/singleton.h"
#include "platform/guid.h"
#include "platform/hresult.h"

// The count of a creatable object or component: the first reference and the last release move the
// module's live-object count, which CanUnloadNow reports.
class ZObjectRefCount {
 public:
  uint32_t AddRef() noexcept {
    const int32_t n = count_.fetch_add(1) + 1;
    if (n == 1) ZLiveObjects::Increment();
    return static_cast<uint32_t>(n);
  }
  // Ordinary objects: destroyed at zero.
  template <typename T>
  uint32_t ReleaseAndDelete(T* self) noexcept {
    const int32_t n = count_.fetch_sub(1) - 1;
    if (n != 0) return static_cast<uint32_t>(n);
    delete self;
    ZLiveObjects::Decrement();
    return 0;
  }
  // Process singletons live until process exit; the last release only leaves the live count.
  uint32_t ReleaseSingleton() noexcept {
    const int32_t n = count_.fetch_sub(1) - 1;
    if (n == 0) ZLiveObjects::Decrement();
    return static_cast<uint32_t>(n);
  }
  // The references held at this moment.
  uint32_t Count() const noexcept { return static_cast<uint32_t>(count_.load()); }

 private:
  std::atomic<int32_t> count_{0};
};

// In the class body of an ordinary object (one count for all its interfaces).
#define ZQBW_REFCOUNTED_OBJECT()                                           \
  uint32_t AddRef() override { return refCount_.AddRef(); }                \
  uint32_t Release() override { return refCount_.ReleaseAndDelete(this); } \
  ZObjectRefCount refCount_

// In the class body of a process singleton (created through ZSingleton).
#define ZQBW_REFCOUNTED_SINGLETON()                                    \
  uint32_t AddRef() override { return refCount_.AddRef(); }            \
  uint32_t Release() override { return refCount_.ReleaseSingleton(); } \
  ZObjectRefCount refCount_

// A plain count for objects used by one thread at a time (streams, helper objects): not
// interlocked and not part of the live-object count.
#define ZQBW_PLAIN_REFCOUNT()                         \
  uint32_t AddRef() override { return ++plainRefs_; } \
  uint32_t Release() override {                       \
    if (--plainRefs_ != 0) return plainRefs_;         \
    delete this;                                      \
    return 0;                                         \
  }                                                   \
  uint32_t plainRefs_ = 0

struct ZInterfaceEntry {
  const GUID* iid;
  IUnknown* itf;
};

// IUnknown gives the main interface, a listed IID its interface, either AddRef'd. Any other IID
// writes NULL and returns E_NOINTERFACE; a NULL out gives E_POINTER.
inline HRESULT QueryInterfaceFrom(IUnknown* main, REFIID iid, void** out,
                                  std::initializer_list<ZInterfaceEntry> entries) {
  if (!out) return E_POINTER;
  IUnknown* found = IsEqualGUID(iid, IID_IUnknown) ? main : nullptr;
  for (const auto& e : entries) {
    if (!found && IsEqualGUID(iid, *e.iid)) found = e.itf;
  }
  *out = found;
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  return S_OK;
}

// The creator of an ordinary object: allocate, ask for the interface, destroy when that fails (the
// object never reached its first AddRef, so the live count is untouched).
template <typename T>
HRESULT CreateAndQuery(REFIID iid, void** out) {
  return GuardCall("CreateAndQuery", [&] {
    std::unique_ptr<T> object(new T());
    const HRESULT hr = object->QueryInterface(iid, out);
    if (SUCCEEDED(hr)) object.release();
    return hr;
  });
}

// The creator of a process singleton: the one instance is asked for the interface and never
// destroyed here.
template <typename T>
HRESULT CreateSingletonAndQuery(REFIID iid, void** out) {
  return GuardCall("CreateSingletonAndQuery", [&] { return ZSingleton<T>::Instance()->QueryInterface(iid, out); });
}
