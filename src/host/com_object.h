// Reference counting and QueryInterface shared by every creatable class and component.
#pragma once

#include <atomic>
#include <initializer_list>

#include "host/class_map.h"
#include "platform/hresult.h"

// The count of a class-map object or component: the first reference and the last release move the
// module's live-object count.
class ZObjectRefCount {
 public:
  uint32_t AddRef() {
    const int32_t n = count_.fetch_add(1) + 1;
    if (n == 1) ZClassMap::Instance().IncrementLiveObjects();
    return static_cast<uint32_t>(n);
  }
  // Ordinary objects: destroyed at zero.
  template <typename T>
  uint32_t ReleaseAndDelete(T* self) {
    const int32_t n = count_.fetch_sub(1) - 1;
    if (n != 0) return static_cast<uint32_t>(n);
    delete self;
    ZClassMap::Instance().DecrementLiveObjects();
    return 0;
  }
  // Process singletons live until process exit.
  uint32_t ReleaseSingleton() {
    const int32_t n = count_.fetch_sub(1) - 1;
    if (n == 0) ZClassMap::Instance().DecrementLiveObjects();
    return static_cast<uint32_t>(n);
  }

 private:
  std::atomic<int32_t> count_{0};
};

#define ZQBW_REFCOUNTED_OBJECT()                                           \
  uint32_t AddRef() override { return refCount_.AddRef(); }                \
  uint32_t Release() override { return refCount_.ReleaseAndDelete(this); } \
  ZObjectRefCount refCount_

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

// IUnknown gives the main interface; a listed IID its interface; both AddRef'd. Anything else
// writes NULL and returns E_NOINTERFACE. out must not be NULL.
inline HRESULT QueryInterfaceFrom(IUnknown* main, REFIID iid, void** out,
                                  std::initializer_list<ZInterfaceEntry> entries) {
  IUnknown* found = IsEqualGUID(iid, IID_IUnknown) ? main : nullptr;
  for (const auto& e : entries) {
    if (!found && IsEqualGUID(iid, *e.iid)) found = e.itf;
  }
  *out = found;
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  return S_OK;
}

// The creator pattern: allocate, ask for the interface, destroy when that fails.
template <typename T>
HRESULT CreateAndQuery(REFIID iid, void** out) {
  T* object = new T();
  const HRESULT hr = object->QueryInterface(iid, out);
  if (FAILED(hr)) delete object;
  return hr;
}
