// The local engine's detection stages, driven by files whose sign values the test chooses and by
// the manual clock: priority file, dynamic white signs, sign files in load order, timed white and
// black lists, the stage-time report, and sign files removed while detections run.
#include <gtest/gtest.h>

#include <thread>

#include "common/detect_result_codes.h"
#include "engine_test_files.h"
#include "fileinfo/izfile_feature.h"
#include "fsg_test_files.h"
#include "signs/local_bw_detector.h"
#include "support/temp_dir.h"
#include "zqbw/izqbw_log_upload.h"

namespace {

// Drives the local engine through its public calls, with chosen sign values in place of real file
// contents. The fixture writes one PE-kind file whose signs 9 and 3 are known, and the helpers
// below build sign-file records and reported answers with that same key, so the SignID in a result
// tells which source answered. Time comes from a manual clock held in a global, which must be set
// before the engine is initialised and cleared after it is shut down. Each test then loads sign
// files or adds answers, detects, and checks the status and SignID.
constexpr uint32_t kValue1 = 0x12345678;
constexpr uint32_t kValue2 = 0xCAFEF00D;
constexpr uint8_t kPos2 = 3;
constexpr uint8_t kPeType = 9;

SignValues PeSigns() {
  SignValues s{};
  // The other positions get distinct filler values, 0x1000 to 0x100F, so a match at a wrong
  // position would not go unnoticed.
  for (uint32_t i = 0; i < 16; ++i) s[i] = 0x1000 + i;
  s[9] = kValue1;
  s[kPos2] = kValue2;
  return s;
}

SignRecord PeRecord(uint32_t signId) { return SignRecord{kValue1, kPeType, kPos2, 0, kValue2, signId}; }
// SignID comes first here but last in SignRecord; the key fields are the same, so both describe
// the fixture's file.
LocalResultRecord PeResult(uint32_t signId) {
  return LocalResultRecord{signId, kPeType, kPos2, {0, 0}, kValue1, kValue2};
}

// Keeps each log's type and text for the test to inspect. The text is copied into a string, so it
// may outlive the engine's buffer.
class RecordingSink final : public IZQBWLogUpload {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWLogUpload, this}});
  }
  // Constant counts, because the sink is a member of the fixture and must not be deleted by a
  // Release.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Init(int) override { return S_OK; }
  HRESULT UnInit(int) override { return S_OK; }
  HRESULT SendLog(int type, const char* text) override {
    logs.emplace_back(type, text);
    return S_OK;
  }
  HRESULT IsLogTypeEnabled(int type, int* enabled) override {
    *enabled = type == 4 && timesEnabled;
    return S_OK;
  }
  HRESULT SendLogEx(int, const char*) override { return E_NOTIMPL; }

  bool timesEnabled = true;
  std::vector<std::pair<int, std::string>> logs;
};

class LocalEngineTest : public testing::Test {
 protected:
  // The clock goes in before Init so that the engine runs on test time from the start. The zero
  // read cost makes detections take no time unless a test raises it.
  void SetUp() override {
    g_testClock = &clock_;
    g_msPerSignRead = 0;
    WriteSignedFile(pePath_, kKindPe32, PeSigns());
    Init({});
  }
  // The engine stops while the clock is still in place; the global is then cleared because the
  // clock dies with the fixture.
  void TearDown() override {
    engine_->UnInit();
    g_testClock = nullptr;
    g_msPerSignRead = 0;
  }

  // Fills in the structure size and turns a zero validity into 60000 ms, the lifetime that the
  // expiry tests count on. A test that wants other options calls UnInit first.
  void Init(LocalDetectOptions options) {
    options.size = sizeof options;
    if (!options.whiteValidityMs) options.whiteValidityMs = 60000;
    if (!options.blackValidityMs) options.blackValidityMs = 60000;
    ASSERT_EQ(engine_->Init(&options), S_OK);
  }

  std::string SignFile(const std::string& name, const std::vector<SignRecord>& records) {
    const std::string path = dir_.File(name);
    WriteBytes(path, BuildFsgBytes(records));
    return path;
  }

  // Uses EXPECT since a function that returns a value cannot use ASSERT. The wide path is a local
  // because the request holds just a pointer to it, and the result's size is set before the call.
  LocalDetectResult Detect(const std::string& path, HRESULT expected = S_OK) {
    const WString wide = Utf8ToWide(path);
    LocalDetectResult result{};
    result.size = sizeof result;
    LocalDetectRequest request{sizeof request, nullptr, wide.c_str(), &result, nullptr};
    EXPECT_EQ(engine_->Detect(&request), expected) << path;
    return result;
  }

  // Declaration order matters: the path below is made from this folder, and the sink and clock are
  // declared before the engine so that they are destroyed after it.
  TempDir dir_;
  RecordingSink sink_;
  ZManualClock clock_{1000000, 1700000000};
  std::string pePath_ = dir_.File("app.exe");
  ZRefPtr<ZQLocalBWDetectorImpl> engine_{new ZQLocalBWDetectorImpl()};
  ScopedSignedFileRecogniser recogniser_;
};

// The same missing path gives two different errors. With the default options the lack of a sign
// file is reported first; with the sixth option set to 1 the engine goes on to the file, and an
// existing one ends without a verdict.
TEST_F(LocalEngineTest, WithoutASignFileDetectionFailsBeforeTouchingTheFile) {
  Detect(dir_.File("missing"), ZQBW_E_NO_SIGN_FILE);
  engine_->UnInit();
  Init({sizeof(LocalDetectOptions), nullptr, nullptr, 0, 0, 1, 0});
  Detect(dir_.File("missing"), ZQBW_E_NO_SUCH_FILE);
  EXPECT_EQ(Detect(pePath_).status, kLocalNoVerdict);
}

// With 0x8 as the last option the zip is turned down, yet Detect still returns S_OK, so a caller
// has to look at the status too.
TEST_F(LocalEngineTest, ARefusedKindIsStatusFourAndNotAnError) {
  ASSERT_EQ(engine_->AppendSignFile(1, Utf8ToWide(SignFile("a.fsg", {PeRecord(7)})).c_str()), S_OK);
  const std::string zip = dir_.File("a.zip");
  WriteSignedFile(zip, kKindZip, PeSigns());
  engine_->UnInit();
  Init({sizeof(LocalDetectOptions), nullptr, nullptr, 0, 0, 1, 0x8});
  EXPECT_EQ(Detect(zip).status, kLocalKindNotSupported);
}

// Both sign files hold the same key under different SignIDs, so the SignID shows which file was
// matched.
TEST_F(LocalEngineTest, SignFilesAreMatchedInLoadOrderAndRemovalUncoversTheNext) {
  const WString first = Utf8ToWide(SignFile("first.fsg", {PeRecord(111)}));
  const WString second = Utf8ToWide(SignFile("second.fsg", {PeRecord(222)}));
  ASSERT_EQ(engine_->AppendSignFile(1, first.c_str()), S_OK);
  ASSERT_EQ(engine_->AppendSignFile(1, second.c_str()), S_OK);
  ASSERT_EQ(engine_->AppendSignFile(1, first.c_str()), S_OK);  // already loaded: nothing changes
  LocalDetectResult r = Detect(pePath_);
  EXPECT_EQ(r.status, kLocalWhite);
  EXPECT_EQ(r.signId, 111u);
  EXPECT_EQ(r.fileTypeCode, kPeType);
  EXPECT_EQ(r.pos2, kPos2);
  EXPECT_EQ(r.value1, kValue1);
  EXPECT_EQ(r.value2, kValue2);
  // One removal is enough although the file was appended twice; a second loaded copy would have
  // kept 111 as the answer.
  ASSERT_EQ(engine_->RemoveSignFile(1, first.c_str()), S_OK);
  EXPECT_EQ(Detect(pePath_).signId, 222u);
  EXPECT_EQ(engine_->RemoveSignFile(1, first.c_str()), S_OK);  // unknown now
  // The first argument has to be 1 here: 2 fails even though the path names a good file.
  EXPECT_EQ(engine_->AppendSignFile(2, first.c_str()), E_FAIL);
  EXPECT_EQ(engine_->AppendSignFile(1, Utf8ToWide(dir_.File("none.fsg")).c_str()), E_FAIL);
}

// Three sources know the file under SignIDs 1, 2 and 3, from the sign file, the dynamic signs and
// the priority file, so each detection shows which one won.
TEST_F(LocalEngineTest, ThePriorityFileComesFirstAndLeavesTheOtherStagesUnmeasured) {
  RecordingSink& sink = sink_;
  engine_->UnInit();
  Init({sizeof(LocalDetectOptions), nullptr, &sink, 0, 0, 0, 0});
  ASSERT_EQ(engine_->AppendSignFile(1, Utf8ToWide(SignFile("list.fsg", {PeRecord(1)})).c_str()), S_OK);
  const LocalResultRecord dynamic = PeResult(2);
  ASSERT_EQ(engine_->AddLocalResult(kLocalResultWhite, &dynamic, nullptr), S_OK);
  EXPECT_EQ(Detect(pePath_).signId, 2u);  // the dynamic white signs come before the sign files
  ASSERT_EQ(engine_->SetPriorityFile(1, Utf8ToWide(SignFile("prio.fsg", {PeRecord(3)})).c_str()), S_OK);
  EXPECT_EQ(engine_->SetPriorityFile(2, u"/x"), E_NOTIMPL);
  EXPECT_EQ(engine_->SetPriorityFile(3, u"/x"), E_INVALIDARG);
  // The cost applies to each sign read, so two reads move the clock by 1200 ms.
  g_msPerSignRead = 600;  // two sign reads: a slow detection
  EXPECT_EQ(Detect(pePath_).signId, 3u);
  // The earlier detection took no time on the manual clock and sent nothing, so this one entry
  // belongs to the slow run.
  ASSERT_EQ(sink.logs.size(), 1u);
  EXPECT_EQ(sink.logs[0].first, 4);
  const std::string& text = sink.logs[0].second;
  EXPECT_EQ(text.rfind("&file=", 0), 0u);
  // The priority file answered, so t0 and t1 hold the 1200 ms while the three later stages keep
  // 4294967295, the largest 32-bit value, as their mark for not measured.
  EXPECT_NE(text.find("&SignID=3&t0=1200&t1=1200&t2=4294967295&t3=4294967295&t4=4294967295&size=72"), std::string::npos)
      << text;
  g_msPerSignRead = 0;
  Detect(pePath_);
  EXPECT_EQ(sink.logs.size(), 1u);  // fast detections are only logged
}

TEST_F(LocalEngineTest, ATimedWhiteAnswerHoldsForItsValidityThenExpires) {
  // This record does not match the test file. It is there so that detection has a sign file to
  // work with and does not fail with ZQBW_E_NO_SIGN_FILE.
  ASSERT_EQ(engine_->AppendSignFile(1, Utf8ToWide(SignFile("other.fsg", {SignRecord{1, 9, 0, 0, 2, 5}})).c_str()),
            S_OK);
  // This SignID sends the answer to the timed white list; other white SignIDs, like the 2 in the
  // priority test, become dynamic signs that are found ahead of the sign files.
  const LocalResultRecord white = PeResult(kTimedWhiteSignId);
  ASSERT_EQ(engine_->AddLocalResult(kLocalResultWhite, &white, nullptr), S_OK);
  ASSERT_EQ(engine_->AddLocalResult(kLocalResultWhite, &white, nullptr), S_OK);  // the same white-list id
  LocalDetectResult r = Detect(pePath_);
  EXPECT_EQ(r.status, kLocalWhite);
  EXPECT_EQ(r.signId, kTimedWhiteSignId);
  EXPECT_EQ(r.value2, kValue2);
  // The limit is exclusive: at 59999 ms the answer still holds, and at exactly 60000 ms it has
  // expired.
  clock_.AdvanceMs(59999);
  EXPECT_EQ(Detect(pePath_).status, kLocalWhite);
  clock_.AdvanceMs(1);
  EXPECT_EQ(Detect(pePath_).status, kLocalNoVerdict);
  EXPECT_EQ(Detect(pePath_).status, kLocalNoVerdict);  // the expired entry is gone
  ASSERT_EQ(engine_->AddLocalResult(kLocalResultWhite, &white, nullptr), S_OK);
  EXPECT_EQ(Detect(pePath_).status, kLocalWhite);  // the list record stayed; a fresh answer revives it
}

// Reports one record twice with different names and SignIDs, before and after expiry, to show what
// is kept. While the entry lives, the first name and SignID win; after expiry the name is taken
// anew but the SignID stays.
TEST_F(LocalEngineTest, ABlackAnswerKeepsItsFirstNameAndTheSignIdTheListStores) {
  ASSERT_EQ(engine_->AppendSignFile(1, Utf8ToWide(SignFile("other.fsg", {SignRecord{1, 9, 0, 0, 2, 5}})).c_str()),
            S_OK);
  const LocalResultRecord first = PeResult(50);
  const LocalResultRecord again = PeResult(60);
  ASSERT_EQ(engine_->AddLocalResult(kLocalResultBlack, &first, "Trojan.First"), S_OK);
  ASSERT_EQ(engine_->AddLocalResult(kLocalResultBlack, &again, "Trojan.Second"), S_OK);
  LocalDetectResult r = Detect(pePath_);
  EXPECT_EQ(r.status, kLocalBlack);
  EXPECT_EQ(r.signId, 50u);
  ASSERT_NE(r.virusName, nullptr);
  // The name block is a 16-byte header followed by the name, and nameOffset counts from the start
  // of the block.
  EXPECT_EQ(r.virusName->totalSize, r.virusName->nameSize + 16);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.virusName) + r.virusName->nameOffset, "Trojan.First");
  // The engine allocates the name block for each black result, and the caller gives it back
  // through FreeBuffer.
  engine_->FreeBuffer(r.virusName);
  // Once expired, the same record reported again under another SignID is black again: the timed
  // entry follows the SignID the list holds for the record.
  clock_.AdvanceMs(60000);
  EXPECT_EQ(Detect(pePath_).status, kLocalNoVerdict);
  // A null name is accepted and replaced by a fixed text. The expired entry's name does not come
  // back, while SignID 50 does.
  ASSERT_EQ(engine_->AddLocalResult(kLocalResultBlack, &again, nullptr), S_OK);
  r = Detect(pePath_);
  EXPECT_EQ(r.status, kLocalBlack);
  EXPECT_EQ(r.signId, 50u);
  ASSERT_NE(r.virusName, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.virusName) + 16, "invalid_virus_name");
  engine_->FreeBuffer(r.virusName);
}

// All sixteen signs of the file are the absent marker, and the sign file, both timed lists and the
// dynamic signs are each offered a record made of markers. A plain comparison of values would
// match in every one of them.
TEST_F(LocalEngineTest, TheAbsentMarkerNeverMatchesInAnyStage) {
  SignValues absent;
  absent.fill(kAbsentSignValue);
  const std::string ace = dir_.File("a.ace");
  WriteSignedFile(ace, kKindAce, absent);
  const SignRecord wildcard{kAbsentSignValue, kTypeAce, 0, 0, kAbsentSignValue, 9};
  ASSERT_EQ(engine_->AppendSignFile(1, Utf8ToWide(SignFile("w.fsg", {wildcard})).c_str()), S_OK);
  const LocalResultRecord white{kTimedWhiteSignId, kTypeAce, 0, {0, 0}, kAbsentSignValue, kAbsentSignValue};
  const LocalResultRecord black{9, kTypeAce, 0, {0, 0}, kAbsentSignValue, kAbsentSignValue};
  engine_->AddLocalResult(kLocalResultWhite, &white, nullptr);
  engine_->AddLocalResult(kLocalResultBlack, &black, "x");
  const LocalResultRecord dynamic{9, kTypeAce, 0, {0, 0}, kAbsentSignValue, kAbsentSignValue};
  engine_->AddLocalResult(kLocalResultWhite, &dynamic, nullptr);
  EXPECT_EQ(Detect(ace).status, kLocalNoVerdict);
  // Starts at 1 so that the zero below must have been written by the call.
  uint32_t count = 1;
  ASSERT_EQ(engine_->QueryMemoryCache(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

// A SignID of zero is refused with the same code as a null record, and Detect likewise refuses a
// request without path and result as well as a null request.
TEST_F(LocalEngineTest, AddLocalResultRefusesAMissingRecordOrSignIdZero) {
  const LocalResultRecord zero = PeResult(0);
  EXPECT_EQ(engine_->AddLocalResult(kLocalResultWhite, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine_->AddLocalResult(kLocalResultWhite, &zero, nullptr), E_INVALIDARG);
  LocalDetectRequest request{sizeof request, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(engine_->Detect(&request), E_INVALIDARG);
  EXPECT_EQ(engine_->Detect(nullptr), E_INVALIDARG);
}

// Eight threads detect without pause while the main thread first removes the matching sign file
// and then shuts the engine down. Each call must give a complete answer or a known error,
// whichever state it met.
TEST_F(LocalEngineTest, RemovingASignFileWhileEightThreadsDetectGivesOnlyWholeAnswers) {
  const WString path = Utf8ToWide(SignFile("busy.fsg", {PeRecord(77)}));
  // This file stays loaded and does not match, so removing the other one leads to no verdict and
  // not to a missing sign file.
  const WString keep = Utf8ToWide(SignFile("keep.fsg", {SignRecord{1, 9, 0, 0, 2, 5}}));
  ASSERT_EQ(engine_->AppendSignFile(1, keep.c_str()), S_OK);
  ASSERT_EQ(engine_->AppendSignFile(1, path.c_str()), S_OK);
  std::atomic<bool> stop{false};
  // The workers count bad answers and the main thread checks the total after the join, so the
  // loops stay short and the calls overlap more.
  std::atomic<int> bad{0};
  std::atomic<int> detections{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      const WString file = Utf8ToWide(pePath_);
      while (!stop) {
        LocalDetectResult result{};
        result.size = sizeof result;
        LocalDetectRequest request{sizeof request, nullptr, file.c_str(), &result, nullptr};
        const HRESULT hr = engine_->Detect(&request);
        // White counts as whole just with SignID 77; a white status with another SignID would be a
        // half-written result. The two error codes cover calls that meet the engine during or
        // after UnInit.
        const bool whole = (hr == S_OK && (result.status == kLocalNoVerdict ||
                                           (result.status == kLocalWhite && result.signId == 77))) ||
                           hr == ZQBW_E_NO_SIGN_FILE || hr == E_UNEXPECTED;
        if (!whole) ++bad;
        ++detections;
      }
    });
  }
  while (detections < 200) std::this_thread::yield();
  EXPECT_EQ(engine_->RemoveSignFile(1, path.c_str()), S_OK);
  // Each thread has at most one call in progress here, so of the next 200 detections at least 192
  // begin after the removal.
  const int afterRemoval = detections;
  while (detections < afterRemoval + 200) std::this_thread::yield();
  engine_->UnInit();  // while detections run: they keep their own file factory and readers
  const int afterUnInit = detections;
  while (detections < afterUnInit + 200) std::this_thread::yield();
  stop = true;
  // The workers hold references to the locals above, so they must all have ended before the test
  // returns.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  // Leaves the engine initialised again, the state in which TearDown expects to shut it down.
  Init({});
}

}  // namespace
