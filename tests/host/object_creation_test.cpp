// The class map, the factories and the singleton inside one process (the exported functions are
// driven from outside the module in exports_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/class_map.h"
#include "com/com_object.h"
#include "com/object_factory.h"
#include "com/singleton.h"
#include "support/subprocess_runner.h"

namespace {

constexpr GUID kSomeInterface = MakeGuid("7D3C2B1A-0F9E-4D8C-B7A6-958473625140");
const auto kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A));

TEST(ObjectFactories, AnswerUnknownIdsAsTheirCallersExpect) {
  void* out = kSentinel;
  EXPECT_EQ(CreateComponent(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateComponent(IID_IUnknown, &out), E_NOTIMPL);
  EXPECT_EQ(CreateComponent(kSomeInterface, &out), E_NOTIMPL);
  EXPECT_EQ(CreateHelperObject(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateHelperObject(IID_IUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(CreateHelperObject(kSomeInterface, &out), E_NOINTERFACE);
  EXPECT_EQ(out, kSentinel);
}

HRESULT FirstCreator(REFIID, void** out) {
  *out = nullptr;
  return 11;
}
HRESULT SecondCreator(REFIID, void** out) {
  *out = nullptr;
  return 22;
}

TEST(ClassMap, FirstRegistrationOfAnIdWins) {
  constexpr GUID id = MakeGuid("7D3C2B1A-0F9E-4D8C-B7A6-958473625141");
  ZClassMap& map = ZClassMap::Instance();
  const int before = map.Count();
  EXPECT_EQ(map.Register({id, FirstCreator, "First.1", 0}), 0);
  EXPECT_EQ(map.Register({id, SecondCreator, "Second.1", 0}), 1);
  EXPECT_EQ(map.Count(), before + 1);
  void* out = kSentinel;
  EXPECT_EQ(map.CreateInstance(id, IID_IUnknown, &out), 11);
}

TEST(QueryInterfaceFrom, RefusesANullOutPointer) {
  struct Plain : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** out) override { return QueryInterfaceFrom(this, iid, out, {}); }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t refs = 0;
  } plain;
  EXPECT_EQ(plain.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  void* out = kSentinel;
  EXPECT_EQ(plain.QueryInterface(kSomeInterface, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(plain.refs, 0u);
}

// Destroyed at exit; each notes its place in the destruction order.
int g_destroyedSoFar = 0;
struct OlderSingleton {
  static inline int destroyedAs = 0;
  ~OlderSingleton() { destroyedAs = ++g_destroyedSoFar; }
};
struct NewerSingleton {
  static inline int destroyedAs = 0;
  ~NewerSingleton() { destroyedAs = ++g_destroyedSoFar; }
};

// Runs after the exit-time destruction: newest first, and a late Instance must say the object is
// gone rather than hand out a new one.
int ProbeAfterExitDestruction() {
  if (NewerSingleton::destroyedAs != 1 || OlderSingleton::destroyedAs != 2) return 1;
  try {
    ZSingleton<OlderSingleton>::Instance();
  } catch (const std::logic_error& e) {
    return std::strcmp(e.what(), "Dead Reference Detected") == 0 ? 0 : 2;
  }
  return 3;
}

TEST(ZSingleton, DestroyedNewestFirstAtExitThenADeadReference) {
  const ChildOutcome child = RunInChild([] {
    // Registered before the singletons exist, so it runs after their destroy functions.
    std::atexit([] { _exit(ProbeAfterExitDestruction()); });
    OlderSingleton* older = ZSingleton<OlderSingleton>::Instance();
    ZSingleton<NewerSingleton>::Instance();
    return older == ZSingleton<OlderSingleton>::Instance() ? 0 : 4;
  });
  EXPECT_EQ(child.status, 0);
}

}  // namespace
