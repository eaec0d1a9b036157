// The net detector against a scripted cloud net object and the real file-info computation: every
// file reaches the host exactly once, whatever the DetectType, the second engine, the cache and
// the stop state; the batch refusals; the result cache; the second-engine pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cloud/net_detector.h"
#include "com/object_factory.h"
#include "common/detect_result_codes.h"
#include "platform/wide_string.h"
#include "support/component_mocks.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "zqbw/izqbw_cloud_net.h"

namespace {

using testing::_;
using testing::Return;

// What the scripted cloud answers for a file, by file name.
struct CloudScript {
  // A file without a script of its own gets these defaults: answered successfully, yet still
  // undecided.
  uint32_t status = kNetStatusUnknown;
  HRESULT code = ZQBW_S_OK;
  bool silent = false;  // never handed back by the cloud net object
};

// The factory row below holds a plain function pointer, which cannot capture the fixture, so the
// running test's mock is reached through this global. SetUp sets it and TearDown clears it.
CountedMock<MockZQBWCloudNet>* currentCloudNet = nullptr;

// Hands out the fixture's own mock instead of creating an object. Outside a running test the
// pointer is null and creation fails with E_NOTIMPL.
HRESULT CreateCloudNetForTest(REFIID iid, void** out) {
  return currentCloudNet ? currentCloudNet->QueryInterface(iid, out) : E_NOTIMPL;
}

// A path without a slash comes back whole: find_last_of then returns npos, and npos + 1 wraps to
// 0.
std::string BaseName(const WCHAR* path) {
  const std::string text = WideToUtf8(path);
  return text.substr(text.find_last_of('/') + 1);
}

// Counts what reaches the host, per item.
class CountingCallback final : public INetDetectCallback {
 public:
  // Copies what the tests check, because the records are read long after this call has returned. A
  // second delivery of the same item overwrites the values but still raises the count, which is
  // how duplicates show up.
  int NotifyNetDetectResult(NetResultRecord** records, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      const NetResultRecord& record = *records[i];
      Delivery& delivery = deliveries[record.item];
      ++delivery.count;
      delivery.status = record.result->status;
      delivery.code = record.result->resultCode;
      // A null engine result marks a record that came by way of the cloud query. Records settled
      // from the cache or by the second engine carry one.
      delivery.fromCloudQuery = record.engineResult == nullptr;
      if (record.engineResult) delivery.engine = *record.engineResult;
      delivery.kind = record.info->fileKind;
    }
    return 0;
  }
  int Reserved(void*, void*) override { return 0; }

  struct Delivery {
    int count = 0;
    uint32_t status = 0;
    HRESULT code = 0;
    bool fromCloudQuery = false;
    SecondEngineResult engine{};
    int32_t kind = 0;
  };
  // Keyed by item address, so an entry is meaningful only while the items of the same Detect call
  // are alive.
  std::map<const NetDetectFileItem*, Delivery> deliveries;
};

class NetDetectorTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZQBW_MODULE_DIR", moduleDir_.path().c_str(), 1);
    // Installing null returns the current tables, and the next line puts them straight back. The
    // pair serves to read the pointer, which is dereferenced two lines down and restored in
    // TearDown.
    previous_ = InstallFactoryTables(nullptr);
    InstallFactoryTables(previous_);
    // The first table is replaced by the single cloud net row, while the helper objects stay those
    // of the real tables, so only the cloud net object is faked.
    tables_ = FactoryTables{{&cloudNetRow_, 1}, previous_->helperObjects};
    // The installed pointer refers to members of this fixture, so TearDown has to put previous_
    // back before they are destroyed.
    InstallFactoryTables(&tables_);
    currentCloudNet = &cloudNet_;

    site_.Add(IID_IZQbwdtCfg, &config_);
    site_.Add(IID_IZQBWDataContainer, &container_);
    site_.Add(IID_IZQBWResultCache, &cache_);
    site_.Add(IID_IZQBWCloudStateQueryAlt, &cloudState_);
    ON_CALL(config_, CheckCanQuery(_)).WillByDefault(Return(1));
    ON_CALL(config_, GetMaxCalcMd5()).WillByDefault(Return(0x1000000));
    ON_CALL(config_, GetMaxCalcPeMd5()).WillByDefault(Return(0x1000000));
    ON_CALL(cloudState_, QueryCloudStateEx(_)).WillByDefault([](int* state) {
      *state = kCloudStateReachable;
      return S_OK;
    });
    // Without an argument list the default applies to whatever arguments Detect is called with. A
    // later ON_CALL in a test takes precedence over it.
    ON_CALL(cloudNet_, Detect)
        .WillByDefault([this](NetDetectData** records, uint32_t count, INetDetectCallback* callback, uint32_t) {
          return AnswerFromScript(records, count, callback);
        });
  }
  void TearDown() override {
    // The detector goes first, while the cloud net pointer, the test tables and the mocks it may
    // still use are in place.
    detector_.reset();
    currentCloudNet = nullptr;
    InstallFactoryTables(previous_);
  }

  // The scripted cloud: a verdict for every record, handed back in one packet.
  HRESULT AnswerFromScript(NetDetectData** records, uint32_t count, INetDetectCallback* callback) {
    std::vector<NetResultRecord> results;
    // Sized once and not grown afterwards, so the addresses handed out from it below stay valid
    // until the callback returns.
    std::vector<FileDetectedInfo> placeholders(count);
    results.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      NetDetectData& record = *records[i];
      const std::string name = BaseName(record.item->path);
      // Logged before the silent check, so a file the cloud swallows still counts as asked. An
      // entry is the file name, a colon and the query type.
      queries.push_back(name + ":" + std::to_string(record.queryType));
      const CloudScript script = scripts[name];
      // The result is left untouched and the record stays out of the packet, so the detector has
      // to deliver this file by itself.
      if (script.silent) continue;
      record.result->status = script.status;
      record.result->resultCode = script.code;
      // The callback reads the file info without a null check, so a record that has none gets a
      // placeholder.
      FileDetectedInfo* info = record.FileRecord() ? record.FileRecord() : &placeholders[i];
      results.push_back({sizeof(NetResultRecord), record.queryType, record.item, info, record.result, nullptr});
      // Runs inside the loop, before the packet is handed back. A test can therefore raise a stop
      // while the query is still in progress.
      if (onQuery) onQuery();
    }
    std::vector<NetResultRecord*> pointers;
    for (NetResultRecord& result : results) pointers.push_back(&result);
    // If every record was silent there is no callback at all, yet the query still reports success.
    if (!pointers.empty()) callback->NotifyNetDetectResult(pointers.data(), static_cast<uint32_t>(pointers.size()));
    return S_OK;
  }

  std::string AddFile(const std::string& name, std::vector<uint8_t> bytes) {
    const std::string path = files_.File(name);
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string AddPe(const std::string& name) {
    std::vector<uint8_t> image = BuildPeImage(DefaultPeSpec());
    image.insert(image.end(), name.begin(), name.end());  // an overlay makes every file its own
    return AddFile(name, image);
  }

  // Assigning detector_ releases the detector of an earlier call, so a test may start several in
  // turn. The assertion ends only this helper, not the calling test.
  void StartDetector(uint32_t flags) {
    detector_ = CreateNetDetector(&site_);
    const DetectorInitParam param{sizeof(DetectorInitParam), u"test-channel", u"key", flags, 0};
    ASSERT_EQ(detector_->Init(&param), S_OK);
  }

  // Every path as an item; the detection's result.
  HRESULT Detect(const std::vector<std::string>& paths, uint32_t detectType) {
    // The previous call's items end here, and their storage may be reused at the same addresses. A
    // test that detects twice has to clear the recorded deliveries in between, or the counts add
    // up.
    wide_.clear();
    items_.clear();
    // All paths are converted before any item is built. The items point into these strings, and
    // growing the vector later could move the characters.
    for (const std::string& path : paths) wide_.push_back(Utf8ToWide(path));
    items_.reserve(paths.size());
    for (const WString& path : wide_)
      items_.push_back({sizeof(NetDetectFileItem), nullptr, path.c_str(), nullptr, 0, 0});
    // Pointers are taken only after the last push_back, when the items no longer move. The same
    // addresses come back as keys in the callback.
    std::vector<const NetDetectFileItem*> pointers;
    for (const NetDetectFileItem& item : items_) pointers.push_back(&item);
    const NetDetectRequest request{sizeof(NetDetectRequest),
                                   pointers.data(),
                                   static_cast<uint32_t>(pointers.size()),
                                   0xFFFFFFFF,
                                   detectType,
                                   nullptr};
    const NetDetectCallbackParam param{sizeof(NetDetectCallbackParam), &callback_};
    return detector_->NetDetect(&request, &param);
  }
  // Looking up an item that was not delivered creates an entry with count 0. A test that checks
  // the number of deliveries must therefore do so before its first call of Of.
  const CountingCallback::Delivery& Of(size_t index) { return callback_.deliveries[&items_[index]]; }

  // Puts the fake engine library and its verdict table into the module directory. The tests call
  // it before StartDetector, and once each, since copy_file throws when the target exists.
  void InstallEngine(const std::string& table) {
    std::filesystem::copy_file(ZQBW_FAKE_ENGINE_FILE, moduleDir_.File("libzsafeeng.so"));
    std::ofstream(moduleDir_.File("fake-engine.table")) << table;
  }
  // A missing journal reads as an empty string. Tests that look for the absence of a text
  // therefore also require another text to be present.
  std::string EngineJournal() {
    std::ifstream in(moduleDir_.File("fake-engine.journal"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Members are destroyed in reverse order, so the directories and mocks declared here outlive the
  // detector and the callback below.
  TempDir moduleDir_, files_;
  const FactoryTables* previous_ = nullptr;
  FactoryRow cloudNetRow_{IID_IZQBWCloudNet, &CreateCloudNetForTest};
  FactoryTables tables_{};
  CountedMock<MockZQBWCloudNet> cloudNet_{{IID_IZQBWCloudNet}};
  CountedMock<MockZQbwdtCfg> config_{{IID_IZQbwdtCfg}};
  CountedMock<MockZQBWDataContainer> container_{{IID_IZQBWDataContainer}};
  CountedMock<MockZQBWResultCache> cache_{{IID_IZQBWResultCache}};
  CountedMock<MockZQBWCloudStateQuery> cloudState_{{IID_IZQBWCloudStateQuery, IID_IZQBWCloudStateQueryAlt}};
  FakeSite site_;
  ZRefPtr<IZQBWNetDetector> detector_;
  CountingCallback callback_;
  // Kept as members because the items must survive the Detect call: Of uses their addresses, and
  // they point into these strings.
  std::vector<WString> wide_;
  std::vector<NetDetectFileItem> items_;
  std::map<std::string, CloudScript> scripts;
  std::vector<std::string> queries;
  std::function<void()> onQuery;
};

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters and digits.
struct DeliveryCase {
  const char* name;
  uint32_t detectType;
  bool engine;
};

class ExactlyOnce : public NetDetectorTest, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(ExactlyOnce, EveryFileReachesTheHostOnce) {
  // The two listed files are among those the cloud leaves open: grey.exe has no script and is
  // answered as unknown, and silent.exe is not handed back.
  if (GetParam().engine) InstallEngine("grey.exe black\nsilent.exe undecided\n");
  StartDetector(GetParam().engine ? kDetectorFlagSecondEngine : 0);
  scripts["white.exe"] = {kNetStatusWhite};
  scripts["black.exe"] = {kNetStatusBlack};
  // The query itself succeeds here, but this one record carries a failure code.
  scripts["failed.exe"] = {kNetStatusUnknown, ZQBW_E_NO_HTTP_ANSWER};
  scripts["silent.exe"] = {kNetStatusUnknown, ZQBW_S_OK, true};
  // The white file's MD5 is cached as white: it is answered without a query.
  ON_CALL(cache_, GetCachedResult).WillByDefault([](const uint8_t*, NetDetectResult* result, uint8_t* found) {
    *found = 0;
    result->status = 0;
    return S_OK;
  });
  std::vector<std::string> paths = {AddPe("white.exe"),       AddPe("black.exe"),
                                    AddPe("grey.exe"),        AddPe("failed.exe"),
                                    AddPe("silent.exe"),      AddFile("plain.txt", {'h', 'i'}),
                                    AddFile("empty.bin", {}), files_.File("missing.exe")};
  // Past 4 GiB: sparse, so it costs no disk.
  const std::string huge = files_.File("huge.exe");
  // The file is created empty and then stretched. Its size, 4294967312, has 16 in its low 32 bits,
  // so code that cut the size to 32 bits would take it for a tiny file.
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, (uint64_t{1} << 32) + 16);
  paths.push_back(huge);

  EXPECT_EQ(Detect(paths, GetParam().detectType), S_OK);
  // Comes before the loop because Of would add the missing entries. Together with a count of 1 for
  // each path, it also rules out deliveries for foreign items.
  ASSERT_EQ(callback_.deliveries.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(Of(i).count, 1);
  }
  if (!GetParam().engine) return;
  // With the engine, the files the cloud left undecided come from its pass, answered.
  if ((GetParam().detectType & kDetectTypeNoFullStage) == 0) {
    // Index 2 is grey.exe, listed as black in the engine's table. The engine reports black as 2,
    // on a scale of its own: the cloud's black is 3.
    EXPECT_EQ(Of(2).engine.error, 0);
    EXPECT_EQ(Of(2).engine.status, 2u);
  }
}

// Seven detect types, each without and with the engine, make 14 tests. 0xC0 contains the 0x40 bit
// of the QueryType3 case.
INSTANTIATE_TEST_SUITE_P(
    DetectTypes, ExactlyOnce,
    testing::Values(DeliveryCase{"Default", 0, false}, DeliveryCase{"NoFullStage", 0x1, false},
                    DeliveryCase{"NoFastStage", 0x10, false}, DeliveryCase{"QueryType6", 0x02, false},
                    DeliveryCase{"QueryType5", 0x20, false}, DeliveryCase{"QueryType3", 0x40, false},
                    DeliveryCase{"ForceFullMd5", 0xC0, false}, DeliveryCase{"DefaultEngine", 0, true},
                    DeliveryCase{"NoFullStageEngine", 0x1, true}, DeliveryCase{"NoFastStageEngine", 0x10, true},
                    DeliveryCase{"QueryType6Engine", 0x02, true}, DeliveryCase{"QueryType5Engine", 0x20, true},
                    DeliveryCase{"QueryType3Engine", 0x40, true}, DeliveryCase{"ForceFullMd5Engine", 0xC0, true}),
    [](const testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

TEST_F(NetDetectorTest, AClosedOrUnreachableCloudRefusesTheBatchWithoutComputing) {
  for (const int state : {kCloudStateClosed, kCloudStateNotReachable}) {
    SCOPED_TRACE(state);
    ON_CALL(cloudState_, QueryCloudStateEx(_)).WillByDefault([state](int* out) {
      *out = state;
      return S_OK;
    });
    // Each state gets a new detector, so nothing remembered from the first one can decide the
    // second.
    StartDetector(0);
    // The second round's items may sit at the addresses of the first, which would show as a count
    // of 2.
    callback_.deliveries.clear();
    EXPECT_CALL(cloudNet_, Detect).Times(0);
    EXPECT_EQ(Detect({AddPe("a.exe"), AddPe("b.exe")}, 0), S_OK);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Of(i).count, 1);
      // The refusal is reported per file: the detection itself returns S_OK and each record
      // carries the code.
      EXPECT_EQ(Of(i).code, ZQBW_E_NETWORK_BAD);
      EXPECT_EQ(Of(i).kind, 0);  // no file info was computed: the zeroed record
    }
  }
}

TEST_F(NetDetectorTest, AChannelThatMayNotQueryIsRefused) {
  ON_CALL(config_, CheckCanQuery(_)).WillByDefault(Return(0));
  StartDetector(0);
  EXPECT_CALL(cloudNet_, Detect).Times(0);
  // A denied channel is no failure of the call either; the caller learns of it from the record's
  // code.
  EXPECT_EQ(Detect({AddPe("a.exe")}, 0), S_OK);
  EXPECT_EQ(Of(0).count, 1);
  EXPECT_EQ(Of(0).code, ZQBW_E_CHANNEL_DENIED);
}

TEST_F(NetDetectorTest, ACachedWhiteIsNeverQueried) {
  ON_CALL(cache_, GetCachedResult).WillByDefault([](const uint8_t*, NetDetectResult* result, uint8_t* found) {
    *found = 1;
    result->status = kNetStatusWhite;
    return S_OK;
  });
  StartDetector(0);
  // The full stage only: the cache is asked for full queries.
  EXPECT_EQ(Detect({AddPe("cached.exe")}, kDetectTypeNoFastStage), S_OK);
  // The log fills on each scripted answer, so an empty one proves that the white status came from
  // the cache stub.
  EXPECT_TRUE(queries.empty());
  EXPECT_EQ(Of(0).count, 1);
  EXPECT_EQ(Of(0).status, kNetStatusWhite);
  EXPECT_FALSE(Of(0).fromCloudQuery);
}

TEST_F(NetDetectorTest, AStopBetweenTheStagesEndsTheRestStopped) {
  StartDetector(0);
  bool stopped = false;
  // The exchange lets only the first answered record raise the stop. The second record of the
  // stage runs through the hook without a second NotifyStop, as the single expected Stop call
  // requires.
  onQuery = [&] {
    if (!std::exchange(stopped, true)) detector_->NotifyStop(kDetectorStopDetection);
  };
  EXPECT_CALL(cloudNet_, Stop(kDetectorStopDetection)).Times(1);
  EXPECT_EQ(Detect({AddPe("first.exe"), AddPe("second.exe")}, 0), S_OK);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Of(i).count, 1);
    // The script answered both files with S_OK and unknown. The stop still wins, because undecided
    // files were waiting for the full stage.
    EXPECT_EQ(Of(i).code, ZQBW_E_STOPPED);
  }
  // The fast stage asked once per file; the full stage never ran.
  EXPECT_EQ(queries.size(), 2u);
  EXPECT_EQ(detector_->ClearStatus(kDetectorStopDetection), S_OK);
}

// A file the cloud calls black is passed to the engine as a known verdict with its virus name. A
// file left undecided is sent to the engine as a question.
TEST_F(NetDetectorTest, TheSecondEngineTakesCloudBlacksAndAnswersTheUndecided) {
  InstallEngine("undecided.exe black\n");
  StartDetector(kDetectorFlagSecondEngine);
  scripts["cloudblack.exe"] = {kNetStatusBlack};
  ON_CALL(cloudNet_, Detect)
      .WillByDefault([this](NetDetectData** records, uint32_t count, INetDetectCallback* callback, uint32_t) {
        for (uint32_t i = 0; i < count; ++i) {
          if (BaseName(records[i]->item->path) != "cloudblack.exe") continue;
          // A virus name in the extra block, as the cloud query decodes it.
          static std::vector<uint8_t> block(sizeof(NetResultExtra) + 8);
          // The name starts right behind the header and is 6 bytes long. The 8 extra bytes leave
          // two zeros after it. The block is static because the result keeps pointing at it after
          // this lambda returns.
          auto* extra = reinterpret_cast<NetResultExtra*>(block.data());
          *extra = {1, static_cast<uint32_t>(block.size()), 6, sizeof(NetResultExtra), 0, 0};
          std::memcpy(block.data() + sizeof(NetResultExtra), "Trojan", 6);
          records[i]->result->extra = extra;
        }
        return AnswerFromScript(records, count, callback);
      });
  // The block is static storage, so the mock only reports success and releases nothing.
  ON_CALL(cloudNet_, FreeBuffer).WillByDefault(Return(S_OK));
  EXPECT_EQ(Detect({AddPe("cloudblack.exe"), AddPe("undecided.exe")}, 0), S_OK);
  EXPECT_EQ(Of(0).count, 1);
  EXPECT_TRUE(Of(0).fromCloudQuery);
  EXPECT_EQ(Of(1).count, 1);
  EXPECT_FALSE(Of(1).fromCloudQuery);
  EXPECT_EQ(Of(1).engine.error, 0);
  EXPECT_EQ(Of(1).engine.status, 2u);
  EXPECT_EQ(Of(1).engine.flagged, 1u);
  // The engine's unterminated name is cut to 63 units and terminated.
  EXPECT_EQ(WString(Of(1).engine.name), WString(63, u'V'));
  const std::string journal = EngineJournal();
  EXPECT_NE(journal.find("black cloudblack.exe 50 Trojan"), std::string::npos) << journal;
  EXPECT_NE(journal.find("query undecided.exe"), std::string::npos) << journal;
  // The cloud's verdict is final for this file, so the engine is told about it but not asked.
  EXPECT_EQ(journal.find("query cloudblack.exe"), std::string::npos) << journal;
  EXPECT_NE(journal.find("cache EndDetect"), std::string::npos) << journal;
}

// The journal must show the initialisation attempt and nothing of the querier after it, while the
// file is still delivered once.
TEST_F(NetDetectorTest, AnEngineThatFailsItsInitialisationIsUnloadedAndSkipped) {
  InstallEngine("init-fails\nundecided.exe black\n");
  StartDetector(kDetectorFlagSecondEngine);
  EXPECT_EQ(Detect({AddPe("undecided.exe")}, 0), S_OK);
  EXPECT_EQ(Of(0).count, 1);
  const std::string journal = EngineJournal();
  EXPECT_NE(journal.find("initialize 16"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("querier Init"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("query "), std::string::npos) << journal;
}

TEST_F(NetDetectorTest, RefusesBadArgumentsAndCallsBeforeInit) {
  detector_ = CreateNetDetector(&site_);
  const NetDetectCallbackParam param{sizeof(NetDetectCallbackParam), &callback_};
  const NetDetectRequest empty{sizeof(NetDetectRequest), nullptr, 0, 0, 0, nullptr};
  // The same empty request gives E_FAIL here and E_INVALIDARG after Init, so the check for
  // initialisation comes before the check of the arguments.
  EXPECT_EQ(detector_->NetDetect(&empty, &param), E_FAIL);
  EXPECT_EQ(detector_->NotifyStop(1), E_FAIL);
  // Nothing was started, so there is nothing to undo: S_FALSE is a success code, unlike the E_FAIL
  // above.
  EXPECT_EQ(detector_->UnInit(0), S_FALSE);
  const DetectorInitParam noKey{sizeof(DetectorInitParam), u"c", nullptr, 0, 0};
  EXPECT_EQ(detector_->Init(&noKey), E_INVALIDARG);
  StartDetector(0);
  // On a running detector even a parameter without a key gives S_FALSE, so the running state is
  // tested before the parameter.
  EXPECT_EQ(detector_->Init(&noKey), S_FALSE);
  EXPECT_EQ(detector_->NetDetect(&empty, &param), E_INVALIDARG);
  EXPECT_EQ(detector_->NetDetect(nullptr, &param), E_INVALIDARG);
  EXPECT_EQ(detector_->Reserved(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(detector_->UnInit(0), S_OK);
}

}  // namespace
