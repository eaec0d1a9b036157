// The global callback registry: registrations, their references, and snapshots taken outside the
// registry's lock.
#include <gtest/gtest.h>

#include <thread>

#include "com/com_object.h"
#include "com/live_objects.h"
#include "common/global_callback.h"
#include "zqbw/izqbw_global_callback.h"

namespace {

// A host object that counts its references and, when called, may run a step of the test.
class CountedCallback final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return QueryInterfaceFrom(this, iid, out, {}); }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  int refs = 1;  // the test's own
};

struct Registry {
  Registry() {
    EXPECT_EQ(CreateGlobalCallback(IID_IZQBWGlobalCallback, main.put_void()), S_OK);
    EXPECT_EQ(main->QueryInterface(IID_IZQBWGlobalCallbackSet, set.put_void()), S_OK);
  }
  ZRefPtr<IZQBWGlobalCallback> main;
  ZRefPtr<IZQBWGlobalCallbackSet> set;
};

TEST(GlobalCallback, KeepsOneReferencePerTypeAndRegistration) {
  CountedCallback a;
  {
    Registry registry;
    IUnknown* out = nullptr;
    EXPECT_EQ(registry.main->SetCallback(1, &a, &out), S_OK);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(registry.main->SetCallback(1, &a, &out), S_OK);
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(registry.main->SetCallback(2, &a, &out), S_OK);
    EXPECT_EQ(a.refs, 3);

    EXPECT_EQ(registry.main->ReleaseCallback(1, &a), S_OK);
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(registry.main->ReleaseCallback(1, &a), E_FAIL);
    EXPECT_EQ(registry.main->ReleaseCallback(7, &a), E_FAIL);
    EXPECT_EQ(a.refs, 2);
  }
  // Still registered under type 2 when the registry went: released once.
  EXPECT_EQ(a.refs, 1);
}

TEST(GlobalCallback, RefusesMissingArguments) {
  Registry registry;
  CountedCallback a;
  IUnknown* out = nullptr;
  EXPECT_EQ(registry.main->SetCallback(1, &a, nullptr), E_INVALIDARG);
  EXPECT_EQ(registry.main->SetCallback(1, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(a.refs, 1);
  EXPECT_TRUE(TakeCallbacks(registry.set.get(), 1).empty());
  EXPECT_EQ(registry.set->GetCallbacks(1, nullptr), E_INVALIDARG);
}

TEST(GlobalCallback, SnapshotsHoldTheirOwnReferences) {
  Registry registry;
  CountedCallback a, b;
  IUnknown* out = nullptr;
  ASSERT_EQ(registry.main->SetCallback(2, &a, &out), S_OK);
  ASSERT_EQ(registry.main->SetCallback(2, &b, &out), S_OK);
  {
    const auto held = TakeCallbacks(registry.set.get(), 2);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(a.refs, 3);
    EXPECT_EQ(b.refs, 3);
    EXPECT_TRUE(TakeCallbacks(registry.set.get(), 5).empty());
  }
  EXPECT_EQ(a.refs, 2);
  EXPECT_EQ(b.refs, 2);
  EXPECT_EQ(registry.main->ReleaseCallback(2, &a), S_OK);
  EXPECT_EQ(registry.main->ReleaseCallback(2, &b), S_OK);
}

// A callback that unregisters itself while it is being called keeps the snapshot's reference
// until the caller is done with it.
TEST(GlobalCallback, ACallbackMayUnregisterItselfWhileCalled) {
  Registry registry;
  CountedCallback a;
  IUnknown* out = nullptr;
  ASSERT_EQ(registry.main->SetCallback(1, &a, &out), S_OK);
  for (const ZRefPtr<IUnknown>& callback : TakeCallbacks(registry.set.get(), 1)) {
    EXPECT_EQ(registry.main->ReleaseCallback(1, callback.get()), S_OK);
    EXPECT_EQ(a.refs, 2);  // the test's and the snapshot's
  }
  EXPECT_EQ(a.refs, 1);
  EXPECT_TRUE(TakeCallbacks(registry.set.get(), 1).empty());
}

// The snapshot is taken and released without the registry's lock held, so a callback that waits
// on another thread's registration finishes.
TEST(GlobalCallback, CallbacksRunWithoutTheRegistryLock) {
  Registry registry;
  CountedCallback a, late;
  IUnknown* out = nullptr;
  ASSERT_EQ(registry.main->SetCallback(1, &a, &out), S_OK);
  {
    const auto held = TakeCallbacks(registry.set.get(), 1);
    ASSERT_EQ(held.size(), 1u);
    std::thread other([&] { EXPECT_EQ(registry.main->SetCallback(1, &late, &out), S_OK); });
    other.join();
  }
  EXPECT_EQ(TakeCallbacks(registry.set.get(), 1).size(), 2u);
  EXPECT_EQ(registry.main->ReleaseCallback(1, &a), S_OK);
  EXPECT_EQ(registry.main->ReleaseCallback(1, &late), S_OK);
}

TEST(GlobalCallback, AnswersItsTwoInterfacesAndCountsAsALiveObject) {
  const int32_t before = ZLiveObjects::Count();
  {
    Registry registry;
    EXPECT_EQ(ZLiveObjects::Count(), before + 1);
    ZRefPtr<IUnknown> unknown;
    ASSERT_EQ(registry.set->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(registry.main.get()));
    void* none = &none;
    EXPECT_EQ(registry.main->QueryInterface(MakeGuid("00000000-0000-0000-0000-000000000001"), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(ZLiveObjects::Count(), before);
}

}  // namespace
