// The detect manager over a creator table of fakes: the counted Init and UnInit, CreateObject
// before and after Init, the sign-file loads, and its last UnInit against running detectors and
// sign-file loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/detect_manager.h"
#include "common/global_callback.h"
#include "support/component_mocks.h"
#include "zqbw/izqbw_detector.h"
#include "zqbw/izqbw_global_callback.h"
#include "zqbw/izqbw_local_detector.h"
#include "zqbw/izqbw_net_proxy_cfg.h"

namespace {

using testing::_;
using testing::Return;

// Wires the manager to mocks through Create, its creator function. The library mock keeps
// libraryUp_ in step with its own Init and UnInit, so a test can ask, from another thread too,
// whether the library is up without looking inside the manager.
class DetectManagerTest : public testing::Test {
 protected:
  DetectManagerTest() {
    // The local engine is reached by asking the sign library for its interface; Create has no
    // entry for it.
    signLibrary_.Answer(IID_IZQBWLocalEngine, &localEngine_);
    ON_CALL(signLibrary_, Init).WillByDefault([this](IZQBWComponentSite*) {
      libraryUp_ = true;
      return S_OK;
    });
    ON_CALL(signLibrary_, UnInit).WillByDefault([this] {
      libraryUp_ = false;
      return S_OK;
    });
    // The answer hangs on the end of the path: /x/good.fsg loads and /x/bad.fsg fails, which gives
    // the load tests both outcomes.
    ON_CALL(signLibrary_, AppendSignFile).WillByDefault([this](const SignFileInfo* info, bool) {
      EXPECT_TRUE(libraryUp_) << "a sign file reached the library after its UnInit";
      return WString(info->path).ends_with(u"bad.fsg") ? E_FAIL : S_OK;
    });
  }

  // Each mock is handed out through QueryInterface, so the manager receives a reference of its own
  // to an object that the fixture owns. The global callback is the real one.
  HRESULT Create(REFIID iid, void** out) {
    if (IsEqualGUID(iid, IID_IZQBWSignLibrary)) return signLibrary_.QueryInterface(iid, out);
    if (IsEqualGUID(iid, IID_IZQbwdtCfg)) return config_.QueryInterface(iid, out);
    if (IsEqualGUID(iid, IID_IZQBWGlobalCallback)) return CreateGlobalCallback(iid, out);
    if (IsEqualGUID(iid, IID_IZQBWCloudStateQuery)) return cloudState_.QueryInterface(iid, out);
    return E_NOTIMPL;
  }

  CountedMock<MockZQBWSignLibrary> signLibrary_{{IID_IZQBWSignLibrary}};
  CountedMock<MockZQBWLocalEngine> localEngine_{{IID_IZQBWLocalEngine}};
  CountedMock<MockZQbwdtCfg> config_{{IID_IZQbwdtCfg}};
  CountedMock<MockZQBWCloudStateQuery> cloudState_{{IID_IZQBWCloudStateQuery}};
  std::atomic<bool> libraryUp_{false};
  // Declared last, so it is destroyed first: the creator captures this fixture, and references the
  // manager still holds must be released while the mocks exist.
  ZQBWDetectManagerImpl manager_{[this](REFIID iid, void** out) { return Create(iid, out); }};
};

TEST_F(DetectManagerTest, InitAndUnInitAreCounted) {
  EXPECT_EQ(manager_.UnInit(0), S_OK);
  EXPECT_EQ(manager_.initCount(), 0);
  // The count goes 1, 2, 1, 0 over the calls below. The library sees one Init, on the step from 0
  // to 1, and goes down on the step from 1 to 0.
  EXPECT_CALL(signLibrary_, Init).Times(1);
  EXPECT_EQ(manager_.Init(nullptr), S_OK);
  EXPECT_EQ(manager_.Init(nullptr), S_OK);
  EXPECT_EQ(manager_.initCount(), 2);
  EXPECT_EQ(manager_.UnInit(0), S_OK);
  EXPECT_TRUE(libraryUp_);
  EXPECT_EQ(manager_.UnInit(0), S_OK);
  EXPECT_FALSE(libraryUp_);
  EXPECT_EQ(manager_.UnInit(0), S_OK);
  EXPECT_EQ(manager_.initCount(), 0);
  // The one reference left is the fixture's own, so the manager has released what it took.
  EXPECT_EQ(signLibrary_.refs, 1);
}

TEST_F(DetectManagerTest, CreateObjectNeedsInitExceptForTheProxySettings) {
  // Starts as a non-null pointer so that the refused call is seen to clear it.
  void* out = &out;
  EXPECT_EQ(manager_.CreateObject(IID_IZQBWDetector, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(manager_.CreateObject(IID_IZQBWDetector, nullptr), E_INVALIDARG);
  // Before Init the proxy settings reach only the process-wide proxy; after it the cloud state too.
  ZRefPtr<IZQBWNetProxyCfg> proxy;
  ASSERT_EQ(manager_.CreateObject(IID_IZQBWNetProxyCfg, proxy.put_void()), S_OK);
  EXPECT_CALL(cloudState_, SetNetProxyInfo).Times(0);
  EXPECT_EQ(proxy->SetNetProxyInfo(0, nullptr, 0, nullptr, nullptr), S_OK);
  // Ends the Times(0) expectation here; left standing, it would still govern later calls that no
  // newer expectation matches.
  testing::Mock::VerifyAndClearExpectations(&cloudState_);

  ASSERT_EQ(manager_.Init(nullptr), S_OK);
  for (const GUID& iid : {IID_IZQBWDetector, IID_IZQBWNetDetector, IID_IZQBWLocalDetector, IID_IZQBWGlobalCallback}) {
    ZRefPtr<IUnknown> object;
    EXPECT_EQ(manager_.CreateObject(iid, object.put_void()), S_OK);
    EXPECT_TRUE(object);
  }
  EXPECT_EQ(manager_.CreateObject(IID_IUnknown, &out), E_NOINTERFACE);
  ZRefPtr<IZQBWNetProxyCfg> withState;
  ASSERT_EQ(manager_.CreateObject(IID_IZQBWNetProxyCfg, withState.put_void()), S_OK);
  // The first argument tells the two expectations apart: 1 arrives with a host and port 1080, 0
  // with a null host and port 0.
  EXPECT_CALL(cloudState_, SetNetProxyInfo(1, _, 1080, _, _)).Times(1);
  EXPECT_CALL(cloudState_, SetNetProxyInfo(0, nullptr, 0, _, _)).Times(1);
  EXPECT_EQ(withState->SetNetProxyInfo(1, u"127.0.0.1", 1080, nullptr, nullptr), S_OK);
  EXPECT_EQ(withState->SetNetProxyInfo(0, nullptr, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(manager_.Reserved(nullptr), E_NOTIMPL);
  manager_.UnInit(0);
}

TEST_F(DetectManagerTest, LoadSignFilesCountsWhatLoaded) {
  SignFileEntry entries[2] = {{u"/x/good.fsg", 1}, {u"/x/bad.fsg", 1}};
  // The 9s are leftovers that a load must overwrite: loaded becomes 1 and reserved 0.
  SignFileList list{sizeof(SignFileList), entries, 2, 9, nullptr, 0, 9};
  EXPECT_EQ(manager_.LoadSignFiles(&list), E_FAIL);  // before Init
  ASSERT_EQ(manager_.Init(nullptr), S_OK);
  // One success out of two is enough for S_OK; the entry results say which file failed.
  EXPECT_EQ(manager_.LoadSignFiles(&list), S_OK);
  EXPECT_EQ(list.loaded, 1u);
  EXPECT_EQ(list.reserved, 0u);
  EXPECT_EQ(entries[0].result, S_OK);
  EXPECT_EQ(entries[1].result, E_FAIL);

  SignFileEntry bad[2] = {{u"/x/bad.fsg", 0}, {u"/y/bad.fsg", 0}};
  list.files = bad;
  EXPECT_EQ(manager_.LoadSignFiles(&list), E_FAIL);
  EXPECT_EQ(list.loaded, 0u);

  // An entry of the other kind is answered with E_NOTIMPL, so a list that holds nothing else has
  // nothing loaded and fails as a whole.
  OtherSignFileEntry other{nullptr, 0};
  SignFileList otherOnly{sizeof(SignFileList), nullptr, 0, 0, &other, 1, 0};
  EXPECT_EQ(manager_.LoadSignFiles(&otherOnly), E_FAIL);
  EXPECT_EQ(other.result, E_NOTIMPL);
  SignFileList none{sizeof(SignFileList), nullptr, 0, 0, nullptr, 0, 0};
  EXPECT_EQ(manager_.LoadSignFiles(&none), E_INVALIDARG);
  SignFileList missing{sizeof(SignFileList), nullptr, 1, 0, nullptr, 0, 0};
  EXPECT_EQ(manager_.LoadSignFiles(&missing), E_INVALIDARG);

  const SignFileInfo zqs{sizeof(SignFileInfo), 2, u"/x/good.fsg", 0};
  EXPECT_EQ(manager_.LoadSignFile(&zqs), E_NOTIMPL);
  const SignFileInfo fsg{sizeof(SignFileInfo), kSignFileTypeFsg, u"/x/good.fsg", 0};
  EXPECT_EQ(manager_.LoadSignFile(&fsg), S_OK);
  EXPECT_EQ(manager_.LoadSignFile(nullptr), E_POINTER);
  manager_.UnInit(0);
}

// LoadSignFile holds the API lock, so a load never reaches the library after the last UnInit.
TEST_F(DetectManagerTest, LoadSignFileCannotRaceTheLastUnInit) {
  std::atomic<bool> done{false};
  // The load result is ignored, because it depends on whether the manager happens to be up at that
  // moment. What counts is the library check inside AppendSignFile.
  std::thread loader([&] {
    const SignFileInfo fsg{sizeof(SignFileInfo), kSignFileTypeFsg, u"/x/good.fsg", 0};
    while (!done) manager_.LoadSignFile(&fsg);
  });
  // Each round takes the count from 0 to 1 and back, so each UnInit here is a last one and gives
  // the loader another chance to collide with it.
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(manager_.Init(nullptr), S_OK);
    manager_.UnInit(0);
  }
  done = true;
  loader.join();
}

// The last UnInit waits for a detector call that is still running before the components go.
TEST_F(DetectManagerTest, TheLastUnInitWaitsForRunningDetectorCalls) {
  ASSERT_EQ(manager_.Init(nullptr), S_OK);
  ZRefPtr<IZQBWLocalDetector> detector;
  ASSERT_EQ(manager_.CreateObject(IID_IZQBWLocalDetector, detector.put_void()), S_OK);
  ASSERT_EQ(detector->Init(0), S_OK);

  std::mutex lock;
  std::condition_variable changed;
  bool inDetect = false, release = false;
  // Parks the detection: it reports that it is inside the engine, then waits, giving up the mutex
  // meanwhile so that the test thread can take it. After the wake-up libraryUp_ must still be
  // true, which fails if UnInit took the library down without waiting.
  ON_CALL(localEngine_, Detect).WillByDefault([&](LocalDetectRequest*) {
    std::unique_lock<std::mutex> hold(lock);
    inDetect = true;
    changed.notify_all();
    changed.wait(hold, [&] { return release; });
    EXPECT_TRUE(libraryUp_) << "the components went while a detection ran";
    return S_OK;
  });
  std::thread host([&] {
    LocalDetectResult result{sizeof(LocalDetectResult)};
    LocalDetectRequest request{sizeof(LocalDetectRequest), nullptr, u"/x/a.exe", &result, nullptr};
    EXPECT_EQ(detector->LocalDetect(&request), S_OK);
  });
  {
    // UnInit must not start before the detection is inside the engine, or there would be no
    // running call to wait for.
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return inDetect; });
  }
  std::atomic<bool> unInitDone{false};
  std::thread unInit([&] {
    manager_.UnInit(0);
    unInitDone = true;
  });
  std::this_thread::yield();
  // Detect is parked until release is set, so an UnInit that waits for it cannot have returned
  // yet, however the threads are scheduled.
  EXPECT_FALSE(unInitDone);
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  changed.notify_all();
  host.join();
  unInit.join();
  EXPECT_TRUE(unInitDone);
  EXPECT_FALSE(libraryUp_);
  // A call after the engine went down is refused.
  LocalDetectResult result{sizeof(LocalDetectResult)};
  LocalDetectRequest request{sizeof(LocalDetectRequest), nullptr, u"/x/a.exe", &result, nullptr};
  EXPECT_EQ(detector->LocalDetect(&request), E_FAIL);
  ASSERT_EQ(manager_.Init(nullptr), S_OK);
  manager_.UnInit(0);
}

}  // namespace
