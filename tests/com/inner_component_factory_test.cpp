// The inner component factory against a creator table of recording fakes: the creation, Init and
// release orders, the failure paths and the component site's id table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "com/inner_component_factory.h"
#include "common/global_callback.h"
#include "platform/logger.h"
#include "platform/wide_string.h"
#include "services/net_cost_getter.h"
#include "support/component_mocks.h"
#include "support/temp_dir.h"
#include "zqbw/izqbw_global_callback.h"
#include "zqbw/izqbw_global_callback_set.h"
#include "zqbw/izqbw_net_cost_getter.h"
#include "zqbw/izqbw_net_cost_sink.h"

namespace {

using testing::_;
using testing::ElementsAreArray;

// A function-local static, created on first use, so that the environment below and LogText share
// one folder regardless of initialisation order.
TempDir& LogDir() {
  static TempDir dir;
  return dir;
}
// Sets the log file once before the first test, so that the errors the factory writes end up where
// LogText can read them.
class ErrorLog : public testing::Environment {
 public:
  void SetUp() override { GetLogger(LOG_IMPORT, LogDir().WideFile("factory.log").c_str()); }
};
// Runs during static initialisation, before the test runner starts. GoogleTest owns the object, so
// it is not deleted here.
const auto* const kLogEnvironment = testing::AddGlobalTestEnvironment(new ErrorLog);

// The log grows over all tests of the program, so callers should search it for a message instead
// of comparing the whole text.
std::string LogText() {
  std::ifstream log(LogDir().File("factory.log"));
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

using Journal = std::vector<std::string>;

// Every member as a fake that records its creation, Init, UnInit and the factory's last Release.
struct FakeComponents {
  CountedMock<MockZQBWLogUpload> textLog{{IID_IZQBWLogUpload}};
  CountedMock<MockZQBWInfoCollector> infoCollector{{IID_IZQBWInfoCollector}};
  CountedMock<MockZQBWSignLibrary> signLibrary{{IID_IZQBWSignLibrary}};
  // Handed out by signLibrary through QueryInterface and not by the creator, which is why
  // kCreation has no line for it.
  CountedMock<MockZQBWLocalEngine> localEngine{{IID_IZQBWLocalEngine}};
  CountedMock<MockZQbwdtCfg> configuration{{IID_IZQbwdtCfg}};
  CountedMock<MockZQBWDataContainer> dataContainer{{IID_IZQBWDataContainer}};
  CountedMock<MockZQBWResultCache> resultCache{{IID_IZQBWResultCache}};
  CountedMock<MockZQBWfsgManager> fsgManager{{IID_IZQBWfsgManager}};
  CountedMock<MockZQBWLogicProcess> logicProcess{{IID_IZQBWLogicProcess}};
  CountedMock<MockZQBWLogicUploader> logicUploader{{IID_IZQBWLogicUploader}};
  CountedMock<MockZQSSignFileManager> zqs{{IID_IZQSSignFileManager}};
  CountedMock<MockZQSLocalDetect> zqsDetect{{IID_IZQSLocalDetect}};
  CountedMock<MockZQBWLogUploadEx> packedLog{{IID_IZQBWLogUploadEx}};
  CountedMock<MockZQBWExternQuery> externQuery{{IID_IZQBWExternQuery}};
  // Answers two ids with the same object, as cloudState does.
  CountedMock<MockZQBWRemoteCtrl> remoteCtrl{{IID_IZQBWRemoteCtrl, IID_IZQBWRemoteCtrlAlt}};
  CountedMock<MockZQBWCloudStateQuery> cloudState{{IID_IZQBWCloudStateQuery, IID_IZQBWCloudStateQueryAlt}};
  CountedMock<MockZNSQueryer> nameService{{IID_IZNSQueryer}};
  // The real implementation, not a fake: it leaves no Init, UnInit or Release lines, and only its
  // creation is recorded.
  ZQBWNetCostGetterImpl netCost;

  // Records the calls of all fakes in one list, which is what makes the order between different
  // members testable.
  Journal journal;
  // Results to inject, keyed by the name used in the journal. A name that is not listed succeeds.
  std::map<std::string, HRESULT> createResult;
  std::map<std::string, HRESULT> initResult;

  FakeComponents() {
    // Lets the factory obtain the local engine and the local detector by asking the sign library
    // and the zqs object for them.
    signLibrary.Answer(IID_IZQBWLocalEngine, &localEngine);
    zqs.Answer(IID_IZQSLocalDetect, &zqsDetect);
    Track(textLog, "text log");
    Track(infoCollector, "info collector");
    Track(signLibrary, "sign library");
    // No Init or UnInit is recorded for the engine; its part in the journal is the release right
    // after the sign library.
    TrackRelease(localEngine, "local engine");
    Track(configuration, "configuration");
    Track(dataContainer, "data container");
    Track(resultCache, "result cache");
    Track(fsgManager, "fsg manager");
    Track(logicProcess, "logic process");
    Track(logicUploader, "logic uploader");
    Track(zqs, "zqs");
    Track(packedLog, "packed log");
    Track(externQuery, "extern query");
    Track(remoteCtrl, "remote control");
    Track(cloudState, "cloud state");
    TrackRelease(nameService, "name service");
    // The name service is started by Reset. It is recorded as "Init name service" so that the
    // order lists and initResult treat it like the other members.
    ON_CALL(nameService, Reset).WillByDefault([this] { return Record("Init name service"); });
    ON_CALL(nameService, UnInit).WillByDefault([this] { return Record("UnInit name service", S_OK); });
    // Records only whether a sink was passed, since the tests cover both a real one and null.
    ON_CALL(fsgManager, SetFalseNotifySink).WillByDefault([this](IUnknown* sink) {
      journal.push_back(sink ? "SetFalseNotifySink sink" : "SetFalseNotifySink null");
      return S_OK;
    });
  }

  // The factory's creator.
  HRESULT Create(REFIID iid, void** out) {
    struct Row {
      const GUID* iid;
      const char* name;
      IUnknown* object;
    };
    const Row rows[] = {
        {&IID_IZQBWLogUpload, "text log", &textLog},
        {&IID_IZQBWInfoCollector, "info collector", &infoCollector},
        {&IID_IZQBWSignLibrary, "sign library", &signLibrary},
        {&IID_IZQbwdtCfg, "configuration", &configuration},
        {&IID_IZQBWDataContainer, "data container", &dataContainer},
        {&IID_IZQBWResultCache, "result cache", &resultCache},
        {&IID_IZQBWfsgManager, "fsg manager", &fsgManager},
        {&IID_IZQBWLogicUploader, "logic uploader", &logicUploader},
        {&IID_IZQBWLogicProcess, "logic process", &logicProcess},
        {&IID_IZQSSignFileManager, "zqs", &zqs},
        {&IID_IZQBWLogUploadEx, "packed log", &packedLog},
        {&IID_IZQBWExternQuery, "extern query", &externQuery},
        {&IID_IZQBWRemoteCtrl, "remote control", &remoteCtrl},
        {&IID_IZQBWCloudStateQuery, "cloud state", &cloudState},
        {&IID_IZNSQueryer, "name service", &nameService},
    };
    for (const Row& row : rows) {
      if (!IsEqualGUID(iid, *row.iid)) continue;
      // Recorded before the injected failure is looked up, so a creation that fails still appears
      // in the journal, while it leaves no Release line.
      journal.push_back(std::string("Create ") + row.name);
      const auto failure = createResult.find(row.name);
      if (failure != createResult.end()) return failure->second;
      return row.object->QueryInterface(iid, out);
    }
    if (IsEqualGUID(iid, IID_IZQBWGlobalCallback)) {
      journal.push_back("Create global callback");
      return CreateGlobalCallback(iid, out);
    }
    if (IsEqualGUID(iid, IID_IZQBWNetCostGetter)) {
      journal.push_back("Create net cost");
      return netCost.QueryInterface(iid, out);
    }
    // For the factory this code means that no creator exists, and it skips the member; other
    // errors stop its Init, except for the optional remote control.
    return E_NOTIMPL;
  }

  ComponentCreator Creator() {
    // Captures this, so the fakes must outlive a factory that uses the creator. The fixture
    // ensures it by declaring fakes before factory.
    return [this](REFIID iid, void** out) { return Create(iid, out); };
  }

  // Every fake is back to the test's own reference.
  std::vector<int> Refs() const {
    // A value of 1 is the test's own reference; a higher one means that the factory still holds or
    // has leaked the member.
    return {textLog.refs,       infoCollector.refs, signLibrary.refs, localEngine.refs,
            configuration.refs, dataContainer.refs, resultCache.refs, fsgManager.refs,
            logicProcess.refs,  logicUploader.refs, zqs.refs,         packedLog.refs,
            externQuery.refs,   remoteCtrl.refs,    cloudState.refs,  nameService.refs};
  }

 private:
  // Takes the result from the caller and ignores initResult, so an injected Init failure does not
  // change what UnInit returns.
  HRESULT Record(const std::string& entry, HRESULT result) {
    journal.push_back(entry);
    return result;
  }
  HRESULT Record(const std::string& entry) {
    journal.push_back(entry);
    // The text after the first space is the name: "Init logic process" gives "logic process",
    // which is then looked up in initResult.
    const std::string name = entry.substr(entry.find(' ') + 1);
    const auto found = initResult.find(name);
    return found == initResult.end() ? S_OK : found->second;
  }
  template <typename Fake>
  void TrackRelease(Fake& fake, const std::string& name) {
    fake.onRelease = [this, &fake, name] {
      // Releases that leave more than the test's reference stay silent, so a member passed around
      // and returned adds no lines. One line appears when the last outside reference goes.
      if (fake.refs == 1) journal.push_back("Release " + name);
    };
  }
  template <typename Fake>
  void Track(Fake& fake, const std::string& name) {
    TrackRelease(fake, name);
    // The Init methods take different parameters, so the action accepts any arguments and ignores
    // them.
    ON_CALL(fake, Init).WillByDefault([this, name](auto&&...) { return Record("Init " + name); });
    ON_CALL(fake, UnInit).WillByDefault([this, name](auto&&...) { return Record("UnInit " + name, S_OK); });
  }
};

// Creation order with 17 entries. All members are created before the first Init, so an Init may
// already look up any of them through the site.
const Journal kCreation = {
    "Create configuration",  "Create text log",       "Create info collector", "Create packed log",
    "Create extern query",   "Create sign library",   "Create data container", "Create result cache",
    "Create fsg manager",    "Create logic uploader", "Create logic process",  "Create zqs",
    "Create remote control", "Create cloud state",    "Create name service",   "Create global callback",
    "Create net cost",
};
// Init order with 15 entries, different from the creation order: the remote control is created
// thirteenth but starts first, and zqs starts before the data container. The global callback and
// the net cost getter have no recorded Init.
const Journal kInit = {
    "Init remote control", "Init configuration",  "Init text log",      "Init packed log",     "Init info collector",
    "Init extern query",   "Init sign library",   "Init zqs",           "Init data container", "Init result cache",
    "Init fsg manager",    "Init logic uploader", "Init logic process", "Init cloud state",    "Init name service",
};
// Teardown order, which is not the reverse of kInit. The logic process goes first, and a member's
// UnInit comes directly before its Release. The local engine has a Release only, and the two real
// objects leave no lines.
const Journal kRelease = {
    "UnInit logic process",
    "Release logic process",
    "UnInit remote control",
    "Release remote control",
    "UnInit result cache",
    "Release result cache",
    "UnInit sign library",
    "Release sign library",
    "Release local engine",
    "UnInit zqs",
    "Release zqs",
    "UnInit fsg manager",
    "Release fsg manager",
    "UnInit logic uploader",
    "Release logic uploader",
    "UnInit data container",
    "Release data container",
    "UnInit info collector",
    "Release info collector",
    "UnInit text log",
    "Release text log",
    "UnInit extern query",
    "Release extern query",
    "UnInit packed log",
    "Release packed log",
    "UnInit configuration",
    "Release configuration",
    "UnInit cloud state",
    "Release cloud state",
    "UnInit name service",
    "Release name service",
};

Journal Concat(std::initializer_list<Journal> parts) {
  Journal all;
  for (const Journal& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// kRelease without the UnInit lines of the members whose Init never succeeded.
Journal ReleaseWithout(std::initializer_list<std::string> notInitialised) {
  Journal lines;
  for (const std::string& line : kRelease) {
    bool skip = false;
    // Compares the full line, so only the UnInit is dropped. The Release stays, because a member
    // that was created is held and must be let go even if its Init never ran.
    for (const std::string& name : notInitialised) skip = skip || line == "UnInit " + name;
    if (!skip) lines.push_back(line);
  }
  return lines;
}

class InnerFactory : public testing::Test {
 protected:
  FakeComponents fakes;
  // Built from fakes and destroyed before it, so releases made by the factory's destructor still
  // reach living objects.
  ZInnerComponentFactory factory{fakes.Creator()};
};

TEST_F(InnerFactory, CreatesInitialisesAndReleasesInTheFixedOrders) {
  CountedMock<MockZQBWLogUpload> sink{{}};
  ASSERT_EQ(factory.Init({7, &sink}), S_OK);
  EXPECT_TRUE(factory.initialised());
  // The sink is passed on last, once all members have started.
  EXPECT_THAT(fakes.journal, ElementsAreArray(Concat({kCreation, kInit, {"SetFalseNotifySink sink"}})));

  fakes.journal.clear();
  // A second Init on a running factory changes nothing, and its new arguments are not applied: no
  // further SetFalseNotifySink is recorded.
  EXPECT_EQ(factory.Init({0, nullptr}), S_FALSE);
  EXPECT_TRUE(fakes.journal.empty());

  EXPECT_EQ(factory.ReleaseAll(), S_OK);
  EXPECT_FALSE(factory.initialised());
  EXPECT_THAT(fakes.journal, ElementsAreArray(kRelease));
  EXPECT_THAT(fakes.Refs(), testing::Each(1));

  // ReleaseAll leaves the constructed state: a new Init builds everything again.
  fakes.journal.clear();
  ASSERT_EQ(factory.Init({0, nullptr}), S_OK);
  // A null sink is passed on as null instead of skipping the call.
  EXPECT_THAT(fakes.journal, ElementsAreArray(Concat({kCreation, kInit, {"SetFalseNotifySink null"}})));
  fakes.journal.clear();
  EXPECT_EQ(factory.ReleaseAll(), S_OK);
  // The second call finds nothing to release, so the journal holds kRelease once.
  EXPECT_EQ(factory.ReleaseAll(), S_OK);
  EXPECT_THAT(fakes.journal, ElementsAreArray(kRelease));
}

TEST_F(InnerFactory, RunsWithoutARemoteControlThatCannotStart) {
  struct Case {
    const char* name;
    bool createFails;
  };
  for (const Case c : {Case{"creation fails", true}, Case{"Init fails", false}}) {
    SCOPED_TRACE(c.name);
    // New fakes for each case, so that one case's injected failure and journal cannot affect the
    // other.
    FakeComponents local;
    (c.createFails ? local.createResult : local.initResult)["remote control"] = E_FAIL;
    ZInnerComponentFactory site(local.Creator());
    // Unlike a failing configuration, a failing remote control is tolerated: Init succeeds and the
    // member is left empty.
    ASSERT_EQ(site.Init({0, nullptr}), S_OK);
    // Starts as a non-null value, so the check below proves that a failed lookup clears the
    // output.
    void* out = &out;
    EXPECT_EQ(site.GetComponent(IID_IZQBWRemoteCtrl, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(site.GetComponent(IID_IZQBWRemoteCtrlAlt, &out), E_NOINTERFACE);
    // Already back to the test's reference while the factory is running, so the failed member was
    // dropped during Init.
    EXPECT_EQ(local.remoteCtrl.refs, 1);
    local.journal.clear();
    site.ReleaseAll();
    Journal expected = ReleaseWithout({"remote control"});
    // Its release, if it was created at all, happened before the journal was cleared, so neither
    // its UnInit nor its Release belongs to the teardown.
    std::erase(expected, "Release remote control");
    EXPECT_THAT(local.journal, ElementsAreArray(expected));
  }
}

TEST_F(InnerFactory, AFailingConfigurationFailsInitAndLeavesEveryMemberEmpty) {
  constexpr HRESULT kConfigFailure = MakeResult(0x8007000D);
  fakes.initResult["configuration"] = kConfigFailure;
  EXPECT_EQ(factory.Init({0, nullptr}), kConfigFailure);
  EXPECT_FALSE(factory.initialised());
  EXPECT_NE(LogText().find("ZInnerComponentFactory::[Init] Failed ,errorCode: " + std::to_string(kConfigFailure)),
            std::string::npos);
  // Only the remote control had started; every other member is released without an UnInit.
  const Journal afterInit(fakes.journal.begin() + kCreation.size() + 2, fakes.journal.end());
  Journal expected;
  for (const std::string& line : kRelease) {
    // Filtering kRelease keeps its order, so the cleanup after a failure is held to the same order
    // as ReleaseAll.
    if (line.starts_with("Release") || line == "UnInit remote control") expected.push_back(line);
  }
  EXPECT_THAT(afterInit, ElementsAreArray(expected));
  EXPECT_THAT(fakes.Refs(), testing::Each(1));
  void* out = &out;
  EXPECT_EQ(factory.GetComponent(IID_IZQbwdtCfg, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// A later Init failure: UnInit reaches only the members whose Init succeeded, so counted singletons
// shared with other users are not shut down under them.
TEST_F(InnerFactory, UnInitsOnlyTheMembersWhoseInitSucceeded) {
  fakes.initResult["logic process"] = E_FAIL;
  EXPECT_EQ(factory.Init({0, nullptr}), E_FAIL);
  // The logic process is the thirteenth Init, so 17 + 13 = 30 lines lead up to the failure. The
  // cloud state and the name service come after it and were not started, so they get no UnInit
  // either.
  const Journal afterInit(fakes.journal.begin() + kCreation.size() + 13, fakes.journal.end());
  EXPECT_THAT(afterInit, ElementsAreArray(ReleaseWithout({"logic process", "cloud state", "name service"})));
}

TEST_F(InnerFactory, ACreationFailureStopsTheSequence) {
  fakes.createResult["sign library"] = E_OUTOFMEMORY;
  EXPECT_EQ(factory.Init({0, nullptr}), E_OUTOFMEMORY);
  // The five members created before the sign library are released in their relative order from
  // kRelease. No Init had begun, so there is no UnInit, and the sign library has no Release
  // because it was not handed over.
  const Journal expected = {"Create configuration",   "Create text log",      "Create info collector",
                            "Create packed log",      "Create extern query",  "Create sign library",
                            "Release info collector", "Release text log",     "Release extern query",
                            "Release packed log",     "Release configuration"};
  EXPECT_THAT(fakes.journal, ElementsAreArray(expected));
}

// A component that is not built yet has no creator row: its member stays empty, everything else
// runs as usual.
TEST_F(InnerFactory, SkipsMembersWithoutACreator) {
  ZInnerComponentFactory partial([this](REFIID iid, void** out) {
    // Leaves out one row and forwards the other ids to the fakes.
    return IsEqualGUID(iid, IID_IZQBWLogicProcess) ? E_NOTIMPL : fakes.Create(iid, out);
  });
  ASSERT_EQ(partial.Init({0, nullptr}), S_OK);
  void* out = &out;
  EXPECT_EQ(partial.GetComponent(IID_IZQBWLogicProcess, &out), E_NOINTERFACE);
  EXPECT_EQ(partial.GetComponent(IID_IZQbwdtCfg, &out), S_OK);
  // A successful lookup returns an added reference that the caller has to give back.
  static_cast<IUnknown*>(out)->Release();
}

TEST_F(InnerFactory, SiteAnswersEveryMemberByItsIds) {
  ASSERT_EQ(factory.Init({0, nullptr}), S_OK);
  struct Row {
    const char* name;
    GUID iid;
    IUnknown* expected;  // null: check only that the member answers
  };
  // Lists the ids the site knows, including the two that lead to objects obtained through another
  // member and the aliases of one object. The net cost rows need casts, because that class has two
  // interfaces and each has its own base pointer.
  const Row rows[] = {
      {"text log", IID_IZQBWLogUpload, &fakes.textLog},
      {"info collector", IID_IZQBWInfoCollector, &fakes.infoCollector},
      {"local engine", IID_IZQBWLocalEngine, &fakes.localEngine},
      {"sign library", IID_IZQBWSignLibrary, &fakes.signLibrary},
      {"configuration", IID_IZQbwdtCfg, &fakes.configuration},
      {"data container", IID_IZQBWDataContainer, &fakes.dataContainer},
      {"result cache", IID_IZQBWResultCache, &fakes.resultCache},
      {"fsg manager", IID_IZQBWfsgManager, &fakes.fsgManager},
      {"logic uploader", IID_IZQBWLogicUploader, &fakes.logicUploader},
      {"logic process", IID_IZQBWLogicProcess, &fakes.logicProcess},
      {"zqs sign files", IID_IZQSSignFileManager, &fakes.zqs},
      {"zqs local detect", IID_IZQSLocalDetect, &fakes.zqsDetect},
      {"extern query", IID_IZQBWExternQuery, &fakes.externQuery},
      {"remote control", IID_IZQBWRemoteCtrl, &fakes.remoteCtrl},
      {"remote control alias", IID_IZQBWRemoteCtrlAlt, &fakes.remoteCtrl},
      {"cloud state", IID_IZQBWCloudStateQuery, &fakes.cloudState},
      {"cloud state alias", IID_IZQBWCloudStateQueryAlt, &fakes.cloudState},
      {"packed log", IID_IZQBWLogUploadEx, &fakes.packedLog},
      {"name service", IID_IZNSQueryer, &fakes.nameService},
      {"global callback", IID_IZQBWGlobalCallback, nullptr},
      {"global callback set", IID_IZQBWGlobalCallbackSet, nullptr},
      {"net cost", IID_IZQBWNetCostGetter, static_cast<IZQBWNetCostGetter*>(&fakes.netCost)},
      {"net cost sink", IID_IZQBWNetCostSink, static_cast<IZQBWNetCostSink*>(&fakes.netCost)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* out = nullptr;
    ASSERT_EQ(factory.GetComponent(row.iid, &out), S_OK);
    ASSERT_NE(out, nullptr);
    if (row.expected) EXPECT_EQ(out, static_cast<void*>(row.expected));
    // Returns the lookup's reference, so the fakes go back to a single outside holder before the
    // next row.
    static_cast<IUnknown*>(out)->Release();
  }
  // The registry's two ids reach one object.
  ZRefPtr<IZQBWGlobalCallback> main;
  ZRefPtr<IZQBWGlobalCallbackSet> set;
  ASSERT_EQ(factory.GetComponent(IID_IZQBWGlobalCallback, main.put_void()), S_OK);
  ASSERT_EQ(factory.GetComponent(IID_IZQBWGlobalCallbackSet, set.put_void()), S_OK);
  ZRefPtr<IZQBWGlobalCallbackSet> fromMain;
  ASSERT_EQ(main->QueryInterface(IID_IZQBWGlobalCallbackSet, fromMain.put_void()), S_OK);
  // Compares the same interface type on both sides, since pointers to two interfaces of one object
  // may differ.
  EXPECT_EQ(fromMain.get(), set.get());

  void* out = &out;
  // A null output is rejected as an argument error. The next line shows the difference between an
  // id outside the table, E_NOTIMPL, and a known id whose member is empty, E_NOINTERFACE.
  EXPECT_EQ(factory.GetComponent(IID_IZQbwdtCfg, nullptr), E_INVALIDARG);
  EXPECT_EQ(factory.GetComponent(IID_IUnknown, &out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
}

TEST_F(InnerFactory, MembersThatAreNotHeldAnswerNoInterface) {
  void* out = &out;
  // Before Init the id is known but nothing is held, the same answer as after ReleaseAll below.
  EXPECT_EQ(factory.GetComponent(IID_IZQbwdtCfg, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(factory.Init({0, nullptr}), S_OK);
  factory.ReleaseAll();
  EXPECT_EQ(factory.GetComponent(IID_IZQBWGlobalCallback, &out), E_NOINTERFACE);
  EXPECT_EQ(factory.GetComponent(IID_IZQBWResultCache, &out), E_NOINTERFACE);
}

// Lookups from another thread while the factory is taken down get the member or E_NOINTERFACE,
// never a half-released pointer (ASan watches).
TEST_F(InnerFactory, LookupsRacingReleaseAllAreSafe) {
  // The overlap depends on thread timing, so the takedown is repeated to give the race many
  // chances.
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(factory.Init({0, nullptr}), S_OK);
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done) {
        ZRefPtr<IZQBWGlobalCallbackSet> set;
        // Asks for the callback set, which is a real object. Looking up a fake here would change
        // its plain counter and possibly the journal from a second thread, and the test itself
        // would race.
        const HRESULT hr = factory.GetComponent(IID_IZQBWGlobalCallbackSet, set.put_void());
        // A fatal assertion in the lambda ends only this thread's loop, so the join below still
        // returns.
        ASSERT_TRUE(hr == S_OK || hr == E_NOINTERFACE);
        // Uses the object after the lookup, when the factory may have dropped its own reference;
        // the one held by set must keep it alive.
        if (set) TakeCallbacks(set.get(), 1);
      }
    });
    factory.ReleaseAll();
    // Set only after ReleaseAll has returned, so the reader keeps looking up during the whole
    // takedown. It must come before join, or the loop would not end.
    done = true;
    reader.join();
  }
}

}  // namespace
