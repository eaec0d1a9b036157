/*
 * Runs ZQNetUpLoader against a test server and checks both ends of an upload: the codes written
 * into each item's result record, and the archives or request counts the server saw. A test
 * typically writes small files, lists them in an UploadBatch, scripts the server's answers and
 * then uploads. The fixture's configuration, host cache and uploader are shared by the uploads
 * within one test, so stop bits and a host's back-off carry over from one upload to the next.
 * SetUp must fill the configuration and header before Init, and TearDown demands an empty work
 * folder whatever the outcome was. The closing tests call the speed-limit and answer-decoding
 * functions directly.
 */
#include "cloud/net_uploader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cloud/net_http_header.h"
#include "cloud/record_file_info.h"
#include "common/detect_result_codes.h"
#include "common/zqfile_creator.h"
#include "net/curl_data_manager.h"
#include "net/host_ip_cache.h"
#include "platform/md5.h"
#include "support/fake_config.h"
#include "support/memory_file.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"
#include "support/test_cloud_upload.h"
#include "support/upload_batch.h"
#include "zqbw/inet_detect_callback.h"
#include "zqbw/izqbw_cloud_net.h"

namespace {

constexpr char kKey[] = "Zq7mB2xR9pL4tW6n";

// Two upper-case digits per byte, zero-padded, so 0x0A becomes "0A" and a digest is 32 characters
// long. The case matters because the result is compared as text with the keys of the archive's
// index.
std::string Md5Hex(const std::string& content) {
  Digest16 md5;
  Md5Of(content.data(), content.size(), md5);
  std::string out;
  // Room for two digits and the terminator that snprintf writes.
  char two[3];
  for (uint8_t b : md5) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// Lists one level, in no particular order. The iterator throws when the folder does not exist, so
// callers need a folder that is already there.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().string());
  return names;
}

class NetUploaderTest : public testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
    ASSERT_TRUE(curl_.ok());
    upload_.Configure(cfg_, work_);
    header_.SetP("harrowin");
    header_.SetProduct("test-channel");
    header_.SetKey(kKey);
    ASSERT_EQ(uploader_.Init(&header_, &cfg_, nullptr), S_OK);
  }
  // Runs while the members are still alive, so the work folder can be listed before files_ goes
  // away. It covers the refused, stopped and failed uploads too.
  void TearDown() override {
    EXPECT_TRUE(FilesIn(work_).empty()) << "work files are removed";
    unsetenv("ZQBW_TEST_GATEWAY");
  }

  // S_OK is expected even where files fail or the server refuses: the call's return value does not
  // carry the outcome, the item records do. The 20000 is the time budget in milliseconds, ample
  // for several tries.
  void Upload(UploadBatch& batch, uint32_t compress = 0, uint32_t* bytes = nullptr) {
    EXPECT_EQ(uploader_.UploadFile(batch.List(), batch.size(), nullptr, 20000, compress, 0, &creator_, bytes), S_OK);
  }
  std::string Path(const std::string& name) const { return files_.File(name); }

  // Declaration order matters from here on: members are built top down and destroyed bottom up, so
  // curl_ is set up before the other members and outlives them.
  ZCurlUser curl_;
  TempDir files_;
  // Built from files_, so it has to stay declared after it.
  std::string work_ = files_.File("work");
  FakeConfig cfg_;
  TestCloud cloud_;
  TestCloudUpload upload_{cloud_};
  ZQBWNetHttpHeader header_;
  // Remembers hosts that failed for the length of one test; gtest builds a new fixture, and so a
  // new cache, for the next one.
  ZHostIPCache hosts_{""};
  ZQfileCreator creator_;
  // Holds a pointer to hosts_, which must therefore be declared first so that it is destroyed
  // last.
  ZQNetUpLoader uploader_{&hosts_};
};

TEST_F(NetUploaderTest, InitNeedsAHeaderAndAConfiguration) {
  ZQNetUpLoader uploader;
  EXPECT_EQ(uploader.Init(nullptr, &cfg_, nullptr), E_INVALIDARG);
  EXPECT_EQ(uploader.Init(&header_, nullptr, nullptr), E_INVALIDARG);
  // An empty folder setting is not an error: Init falls back to the system's temporary directory.
  cfg_.tempDir.clear();
  EXPECT_EQ(uploader.Init(&header_, &cfg_, nullptr), S_OK);
  EXPECT_EQ(uploader.workDirectory(), Utf8ToWide(std::filesystem::temp_directory_path().string()));
}

// The parameter is UploadFile's compress argument: 0 stores the files as they are, 1 compresses
// them.
class NetUploaderArchiveTest : public NetUploaderTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(NetUploaderArchiveTest, SendsOneArchiveThatOpensWithTheKey) {
  UploadBatch batch;
  // One repeated letter shrinks to almost nothing, which gives the size check at the end of the
  // test a wide margin.
  const std::string big(200000, 'b');
  batch.AddPath(Path("a.txt"), "alpha\n", "12@34");
  // The fourth argument replaces the path as the file's reported name. Its directories are cut
  // from the entry name but kept in the index.
  batch.AddPath(Path("b.bin"), big, "56@78", u"C:\\Users\\x\\..\\..\\b.bin");
  // Without a ticket the entry name still gets its separator, hence "_c name.dat".
  batch.AddPath(Path("c.dat"), "gamma", nullptr, u"folder/sub/c name.dat");
  uint32_t bytes = 0;
  Upload(batch, GetParam(), &bytes);
  for (uint32_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch.Code(i), ZQBW_S_OK) << i;
  EXPECT_EQ(batch[1].FileRecord()->fileSize, big.size()) << "the record carries the size that was sent";

  const auto archives = upload_.Archives();
  ASSERT_EQ(archives.size(), 1u);
  // The byte count handed back is the size of the archive as received, not the sum of the file
  // sizes.
  EXPECT_EQ(bytes, archives[0].size);
  const auto& files = archives[0].files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "12@34_a.txt");
  EXPECT_EQ(files[0].content, "alpha\n");
  EXPECT_EQ(files[1].name, "56@78_b.bin") << "no path part reaches the archive";
  EXPECT_EQ(files[1].content, big);
  EXPECT_EQ(files[2].name, "_c name.dat");
  for (const auto& f : files) EXPECT_EQ(f.stored, GetParam() == 0) << f.name;
  // The index maps the MD5 of a file's content to its full reported name, so the path dropped from
  // the entry name can still be found there.
  const std::map<std::string, std::string> index = {{Md5Hex("alpha\n"), Path("a.txt")},
                                                    {Md5Hex(big), "C:\\Users\\x\\..\\..\\b.bin"},
                                                    {Md5Hex("gamma"), "folder/sub/c name.dat"}};
  EXPECT_EQ(archives[0].index, index);
  const std::string received = files_.File("received.zip");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // unzip opens it.
  std::ofstream(received, std::ios::binary) << archives[0].bytes;
  // A separate program reads the archive, so a mistake shared by the uploader and the test
  // server's own reader would still show. With -p the entry's content goes to standard output.
  const ProgramResult unzipped = RunProgram({"unzip", "-P", kKey, "-p", received, "12@34_a.txt"});
  EXPECT_EQ(unzipped.status, 0);
  EXPECT_EQ(unzipped.output, "alpha\n") << "the archive opens with unzip -P and the request key";
  std::filesystem::remove(received);
  // A stored archive cannot be smaller than its 200000 bytes of content; a compressed one has to
  // stay below 20000.
  if (GetParam()) {
    EXPECT_LT(archives[0].size, big.size() / 10);
  }
  EXPECT_TRUE(cloud_.Deviations().empty());
}

INSTANTIATE_TEST_SUITE_P(StoredAndCompressed, NetUploaderArchiveTest, testing::Values(0u, 1u));

struct OutcomeCase {
  const char* name;
  UploadAnswerScript answer;
  HRESULT code;
  // Stays 0 unless the answer is a refusal that carries a number.
  uint32_t serverCode;
  // Requests this case adds, not the running total.
  size_t posts;
};

// Every outcome an answer can give, written into every item of the archive.
TEST_F(NetUploaderTest, WritesTheOutcomeOfTheAnswerIntoEveryItem) {
  const OutcomeCase cases[] = {
      {"accepted", UploadAnswerScript::Of(UploadAnswerKind::kAccept), ZQBW_S_OK, 0, 1},
      {"any other text is acceptance", UploadAnswerScript::Text("ok"), ZQBW_S_OK, 0, 1},
      {"refused with 7", UploadAnswerScript::Refuse(7), ZQBW_E_SERVER_REFUSED, 7, 1},
      {"refused without a number", UploadAnswerScript::Text("1#"), ZQBW_E_SERVER_REFUSED, 0, 1},
      {"empty answer", UploadAnswerScript::Raw(""), ZQBW_E_BAD_ANSWER, 0, 1},
      {"captive portal page", UploadAnswerScript::Raw("<html><body>Sign in to the network</body></html>"),
       ZQBW_E_BAD_ANSWER, 0, 1},
      {"Base64 with a space", UploadAnswerScript::Raw("MSM3 "), ZQBW_E_BAD_ANSWER, 0, 1},
      {"server error on every try", UploadAnswerScript::Of(UploadAnswerKind::kStatus500), ZQBW_E_NO_HTTP_ANSWER, 0, 3},
      // A failed transfer backs the host off, so the later tries send nothing.
      {"connection reset", UploadAnswerScript::Of(UploadAnswerKind::kReset), ZQBW_E_NO_HTTP_ANSWER, 0, 1},
  };
  // The server's counter is not reset between cases, so the expected value adds up: seven cases
  // with one request, then 3, then 1, making 11. The reset case stands last because its back-off
  // stays in hosts_ and would silence a case after it.
  size_t posts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays in force for every request until it is replaced, so the server error also meets the
    // second and third try.
    upload_.SetAnswer(c.answer);
    UploadBatch batch;
    batch.AddPath(Path("one"), "first", "1@1");
    batch.AddPath(Path("two"), "second", "1@2");
    Upload(batch);
    for (uint32_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(batch.Code(i), c.code);
      EXPECT_EQ(batch.Server(i), c.serverCode);
    }
    posts += c.posts;
    EXPECT_EQ(cloud_.RequestCount(TestCloudUpload::kSamplePath), posts);
  }
}

TEST_F(NetUploaderTest, TriesTheUploadUrlTheBackupAndTheUploadUrlAgain) {
  TestCloud backupCloud;
  TestCloudUpload backup(backupCloud);
  backup.SetAnswer(UploadAnswerScript::Of(UploadAnswerKind::kStatus500));
  // A queued answer serves one request; after it the server returns to its default, acceptance.
  // Try 1 gets this 500, try 2 gets the backup's 500, and try 3 is accepted.
  upload_.QueueAnswer(UploadAnswerScript::Of(UploadAnswerKind::kStatus500));
  // Set after Init and still used, so the uploader reads the backup list from the configuration at
  // upload time.
  cfg_.SetUploadBackups({Utf8ToWide(backup.SampleUrl())});
  UploadBatch batch;
  batch.AddPath(Path("one"), "first", "1@1");
  Upload(batch);
  EXPECT_EQ(batch.Code(0), ZQBW_S_OK) << "the third try, on the upload URL again, is accepted";
  EXPECT_EQ(cloud_.RequestCount(TestCloudUpload::kSamplePath), 2u);
  EXPECT_EQ(backupCloud.RequestCount(TestCloudUpload::kSamplePath), 1u);
}

TEST_F(NetUploaderTest, NoTryFollowsWhenTheTimeIsUsedUp) {
  upload_.SetAnswer(UploadAnswerScript::Of(UploadAnswerKind::kStatus500).After(std::chrono::milliseconds(400)));
  UploadBatch batch;
  batch.AddPath(Path("one"), "first", "1@1");
  // Called directly because the Upload helper fixes the budget at 20000 ms. The item reports the
  // failed try's code, not a separate code for running out of time.
  EXPECT_EQ(uploader_.UploadFile(batch.List(), 1, nullptr, 800, 0, 0, &creator_, nullptr), S_OK);
  EXPECT_EQ(batch.Code(0), ZQBW_E_NO_HTTP_ANSWER);
  EXPECT_EQ(cloud_.RequestCount(TestCloudUpload::kSamplePath), 1u) << "400 ms used + 500 ms margin > 800 ms";
}

// A file that takes the archive past maxzip begins the next one, unless it is the archive's first;
// every item gets the outcome of its own archive.
TEST_F(NetUploaderTest, SplitsOverArchivesAtTheConfiguredSize) {
  // f1 and f2 hold 2000 bytes and fit; f3 would make at least 3000, so it opens the second
  // archive. f4 alone exceeds the limit, but as the first file of the third archive it is still
  // taken.
  cfg_.maxZip = 2500;
  // Answers are used in the order the archives arrive, so the refusal falls on the second archive
  // and must reach f3 alone.
  upload_.QueueAnswer(UploadAnswerScript::Of(UploadAnswerKind::kAccept));
  upload_.QueueAnswer(UploadAnswerScript::Refuse(9));
  upload_.QueueAnswer(UploadAnswerScript::Of(UploadAnswerKind::kAccept));
  UploadBatch batch;
  batch.AddPath(Path("f1"), std::string(1000, '1'), "1@1");
  batch.AddPath(Path("f2"), std::string(1000, '2'), "1@2");
  batch.AddPath(Path("f3"), std::string(1000, '3'), "1@3");
  batch.AddPath(Path("f4"), std::string(5000, '4'), "1@4");
  Upload(batch);
  const auto archives = upload_.Archives();
  ASSERT_EQ(archives.size(), 3u);
  ASSERT_EQ(archives[0].files.size(), 2u);
  EXPECT_EQ(archives[0].files[1].name, "1@2_f2");
  ASSERT_EQ(archives[1].files.size(), 1u);
  EXPECT_EQ(archives[1].files[0].name, "1@3_f3");
  ASSERT_EQ(archives[2].files.size(), 1u) << "a file larger than maxzip travels alone";
  EXPECT_EQ(archives[0].index.size(), 2u) << "each index lists its own archive's files";
  EXPECT_EQ(batch.Code(0), ZQBW_S_OK);
  EXPECT_EQ(batch.Code(1), ZQBW_S_OK);
  EXPECT_EQ(batch.Code(2), ZQBW_E_SERVER_REFUSED);
  EXPECT_EQ(batch.Server(2), 9u);
  EXPECT_EQ(batch.Code(3), ZQBW_S_OK);
}

TEST_F(NetUploaderTest, SplitsCompressedArchivesByTheirWrittenSize) {
  // The four files hold 16000 bytes before compression. Counting those against the limit would
  // split them; counting what was really written keeps them together.
  cfg_.maxZip = 3000;
  UploadBatch batch;
  // Well compressible: the bound of stored bytes is far past maxzip, the written archive is not.
  for (int i = 0; i < 4; ++i) batch.AddPath(Path("z" + std::to_string(i)), std::string(4000, 'a' + i), "2@2");
  Upload(batch, 1);
  const auto archives = upload_.Archives();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].files.size(), 4u);
}

// Per-file failures mark only their own record, never another record's outcome; the index lists
// only the files the archive holds.
TEST_F(NetUploaderTest, MarksEachFileThatCannotBeSentAndSendsTheRest) {
  UploadBatch batch;
  batch.AddPath(Path("good1"), "good one", "3@1");
  // AddPath creates the file on disk at once, so it can be removed again before the upload looks
  // for it.
  NetDetectData& missing = batch.AddPath(Path("gone"), "soon gone", "3@2");
  std::filesystem::remove(Path("gone"));
  auto* shrunk = new MemoryFile({'s', 'h', 'o', 'r', 't'});
  // Claims 100000 bytes while holding 5, so reading ends long before the announced size.
  shrunk->ReportSize(100000);
  batch.AddFile(shrunk, u"shrunk.bin", "short", "3@3");
  auto* huge = new MemoryFile({'h'});
  // 4294967296, one more than a 32-bit size can hold.
  huge->ReportSize(0x100000000ull);
  batch.AddFile(huge, u"huge.iso", "h", "3@4");
  // 0xD800 is the first half of a surrogate pair with no second half after it, so the name has no
  // valid conversion to UTF-8.
  batch.AddPath(Path("lone"), "lone surrogate", "3@5", std::u16string(u"bad") + char16_t(0xD800) + u".exe");
  batch.AddPath(Path("ticket"), "hostile ticket", "../../etc");
  // Ticket 3@1 and last name part good1 give "3@1_good1" again. The contents differ; the entry
  // name alone decides.
  batch.AddPath(Path("good2"), "good two", "3@1", u"other/good1");  // the same entry name as the first
  batch.AddPath(Path("good3"), "good three", "3@7");
  Upload(batch);
  EXPECT_EQ(batch.Code(0), ZQBW_S_OK);
  EXPECT_EQ(missing.result->resultCode, ZQBW_E_FILE_MISSING);
  EXPECT_EQ(batch.Code(2), ZQBW_E_NOT_ZIPPED) << "a file that shrinks while it is archived";
  EXPECT_EQ(batch.Code(3), ZQBW_E_TOO_LARGE);
  EXPECT_EQ(batch.Code(4), ZQBW_E_NOT_ZIPPED) << "a name that is not valid UTF-16";
  EXPECT_EQ(batch.Code(5), ZQBW_E_NOT_ZIPPED) << "a ticket that would put a path into the archive";
  EXPECT_EQ(batch.Code(6), ZQBW_E_NOT_ZIPPED) << "an entry name the archive already holds";
  EXPECT_EQ(batch.Code(7), ZQBW_S_OK);
  const auto archives = upload_.Archives();
  ASSERT_EQ(archives.size(), 1u);
  // Two entries, so the file that shrank halfway leaves no partial entry behind.
  ASSERT_EQ(archives[0].files.size(), 2u);
  EXPECT_EQ(archives[0].files[0].name, "3@1_good1");
  EXPECT_EQ(archives[0].files[1].name, "3@7_good3");
  EXPECT_EQ(archives[0].index.size(), 2u);
}

// A disk that fills while the archive is written: every record of that archive gets an error code
// (so no queued row is deleted for a file that was not sent) and nothing is left behind.
TEST_F(NetUploaderTest, AFullDiskFailsEveryRecordOfTheArchive) {
  // A child process keeps the file size limit and the changed signal handling away from the rest
  // of the test run.
  const ChildOutcome child = RunInChild([&] {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns
    // into a failed write, just as the uploader would see on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    UploadBatch batch;
    batch.AddPath(Path("big1"), std::string(50000, 'x'), "4@1");
    batch.AddPath(Path("big2"), std::string(50000, 'y'), "4@2");
    // A success code set beforehand shows that a failure really overwrites the record instead of
    // leaving it alone.
    batch[0].result->resultCode = ZQBW_S_OK;  // left from an earlier call
    // The first 50000-byte file fits and the second does not, so the write fails after one file
    // has already been added. Both must still be marked.
    const rlimit limit{60000, 60000};
    // The numbers tell the failing step apart: 10 the limit could not be set, 11 a wrong item
    // code, 12 a work file left behind.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    Upload(batch);
    if (batch.Code(0) != ZQBW_E_NOT_ZIPPED || batch.Code(1) != ZQBW_E_NOT_ZIPPED) return 11;
    return FilesIn(work_).empty() ? 0 : 12;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(cloud_.RequestCount(TestCloudUpload::kSamplePath), 0u);
}

// A file object whose size query sets the uploader's stop bits, as another thread would.
class StoppingFile final : public IZQFile {
 public:
  StoppingFile(ZQNetUpLoader& uploader, uint32_t flags)
      : inner_(new MemoryFile({'s'})), uploader_(uploader), flags_(flags) {}
  // Gives back the reference the inner file was created with.
  ~StoppingFile() { inner_->Release(); }
  HRESULT QueryInterface(REFIID iid, void** out) override { return inner_->QueryInterface(iid, out); }
  uint32_t AddRef() override { return ++refs_; }
  // The count starts at 1 for the creator and the object deletes itself at zero, so it must be
  // made with new. The zero is returned as a literal because refs_ is gone by then.
  uint32_t Release() override {
    if (--refs_ != 0) return refs_;
    delete this;
    return 0;
  }
  HRESULT Open(const WCHAR* p, uint32_t f) override { return inner_->Open(p, f); }
  HRESULT Read(void* b, uint32_t l, uint32_t* g) override { return inner_->Read(b, l, g); }
  HRESULT Write(const void* b, uint32_t l, uint32_t* w) override { return inner_->Write(b, l, w); }
  HRESULT Seek(int32_t l, int32_t h, uint32_t o, uint64_t* n) override { return inner_->Seek(l, h, o, n); }
  HRESULT GetPosition(uint64_t* p) override { return inner_->GetPosition(p); }
  HRESULT SetSize(uint32_t l, int32_t h, uint64_t* n) override { return inner_->SetSize(l, h, n); }
  // Sets the bits before answering, so the stop is in force by the time the uploader has the size.
  // The size itself is valid, which leaves the stop as the sole reason not to go on.
  HRESULT GetSize(uint64_t* size) override {
    uploader_.SetStopFlags(flags_);
    return inner_->GetSize(size);
  }
  HRESULT Flush() override { return S_OK; }
  HRESULT ReadAt(uint32_t l, int32_t h, void* b, uint32_t n, uint32_t* g) override {
    return inner_->ReadAt(l, h, b, n, g);
  }
  HRESULT GetFileName(WCHAR* b, uint32_t* l) override { return inner_->GetFileName(b, l); }

 private:
  MemoryFile* inner_;
  // Held by reference, so the uploader has to outlive the file.
  ZQNetUpLoader& uploader_;
  uint32_t flags_;
  uint32_t refs_ = 1;
};

TEST_F(NetUploaderTest, AStopWhileArchivingStopsTheArchiveAndEveryLaterItem) {
  UploadBatch batch;
  batch.AddPath(Path("added"), "already added", "5@1");
  batch.AddFile(new StoppingFile(uploader_, kCloudNetStopUpload), u"stopper", "s", "5@2");
  batch.AddPath(Path("later"), "not reached", "5@3");
  Upload(batch);
  // The first file was already archived, but an unfinished archive is not sent, so its item counts
  // as stopped as well.
  for (uint32_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch.Code(i), ZQBW_E_STOPPED) << i;
  EXPECT_EQ(cloud_.RequestCount(TestCloudUpload::kSamplePath), 0u);

  // Clears a different bit, so the upload stop set by the file stays.
  uploader_.ClearStopFlag(kCloudNetStopQuery);
  EXPECT_TRUE(uploader_.stopped()) << "only bit 0x10 resumes uploads";
  uploader_.ClearStopFlag(kCloudNetStopUpload);
  EXPECT_FALSE(uploader_.stopped());
}

// The stop arrives while the server holds its answer: the transfer ends through the progress
// callback, the archive's items and every later item are stopped, and no other try is made.
TEST_F(NetUploaderTest, AStopDuringTheTransferStopsItAndTheRest) {
  // Puts the two 1000-byte files into separate archives, so f2 stands for the items after the
  // interrupted transfer.
  cfg_.maxZip = 1500;
  // The answer would come after 20 seconds and the test allows 15, so it passes only if the
  // transfer ends without waiting for it.
  upload_.SetAnswer(UploadAnswerScript::Of(UploadAnswerKind::kAccept).After(std::chrono::seconds(20)));
  // Fires once the server has the archive, which places the stop after sending and before the
  // answer.
  upload_.OnArchive([this] { uploader_.SetStopFlags(kCloudNetStopUpload); });
  UploadBatch batch;
  batch.AddPath(Path("f1"), std::string(1000, '1'), "1@1");
  batch.AddPath(Path("f2"), std::string(1000, '2'), "1@2");
  const auto start = std::chrono::steady_clock::now();
  Upload(batch);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "the transfer was cut short";
  EXPECT_EQ(batch.Code(0), ZQBW_E_STOPPED);
  EXPECT_EQ(batch.Code(1), ZQBW_E_STOPPED);
  EXPECT_EQ(cloud_.RequestCount(TestCloudUpload::kSamplePath), 1u);
}

TEST_F(NetUploaderTest, StopBitsAddUp) {
  uploader_.SetStopFlags(kCloudNetStopUpload);
  // New bits are added to those already set; if they replaced them, the upload stop would be lost
  // here.
  uploader_.SetStopFlags(kCloudNetStopQuery);  // another owner's stop does not resume uploads
  EXPECT_TRUE(uploader_.stopped());
  UploadBatch batch;
  batch.AddPath(Path("one"), "first", "1@1");
  Upload(batch);
  EXPECT_EQ(batch.Code(0), ZQBW_E_STOPPED);
  // Signature uploads obey the same stop bit as archives.
  EXPECT_EQ(uploader_.UploadBuffer("sig", 3, 1000), ZQBW_E_STOPPED);
}

// What a host's sink sees during an archive upload: the transfer kind, and the work file on disk,
// private to the engine's user.
class RecordingSink final : public IZHttpProgressCallback {
 public:
  explicit RecordingSink(std::string folder) : folder_(std::move(folder)) {}
  int OnSendData(int, double, double, void* userData) override {
    // The placeholder for a null pointer differs from 0, because 0 is the real kind expected for a
    // signature upload.
    kinds.push_back(userData ? *static_cast<uint32_t*>(userData) : 0xFFFFFFFF);
    // The folder is sampled during the transfer, since the work files are gone when the upload
    // returns.
    for (const auto& f : FilesIn(folder_)) {
      struct stat st {};
      // A file that vanished between listing and stat is skipped. The mask keeps the permission
      // bits and drops the file type.
      if (stat(f.c_str(), &st) == 0) modes.push_back(st.st_mode & 0777);
    }
    // Tells the uploader to carry on; IsCancelled says the same with 0.
    return 1;
  }
  int OnRecvData(int, void*) override { return 1; }
  int IsCancelled(void*) override { return 0; }
  std::vector<uint32_t> kinds;
  std::vector<uint32_t> modes;

 private:
  std::string folder_;
};

TEST_F(NetUploaderTest, WorkFilesArePrivateAndTheSinkSeesTheTransferKind) {
  RecordingSink sink(work_);
  // A second Init on the same uploader puts the sink in place of the null one from SetUp.
  ASSERT_EQ(uploader_.Init(&header_, &cfg_, &sink), S_OK);
  UploadBatch batch;
  batch.AddPath(Path("one"), std::string(100000, 'o'), "1@1");
  Upload(batch);
  EXPECT_EQ(batch.Code(0), ZQBW_S_OK);
  ASSERT_FALSE(sink.kinds.empty());
  EXPECT_EQ(sink.kinds.front(), 16u);
  // Without this, the loop below would pass on an empty list and check nothing.
  ASSERT_FALSE(sink.modes.empty());
  for (uint32_t mode : sink.modes) EXPECT_EQ(mode, 0600u);
  // Cleared so that the first kind seen next belongs to the signature upload.
  sink.kinds.clear();
  EXPECT_EQ(uploader_.UploadBuffer("signature", 9, 5000), ZQBW_S_OK);
  ASSERT_FALSE(sink.kinds.empty());
  EXPECT_EQ(sink.kinds.front(), 0u);
}

TEST_F(NetUploaderTest, UploadsASignatureBuffer) {
  // Ends in control bytes and is passed with its length, so the comparison shows the buffer
  // arrives as raw bytes.
  const std::string signature = "signature bytes\x01\x02";
  EXPECT_EQ(uploader_.UploadBuffer(signature.data(), static_cast<uint32_t>(signature.size()), 5000), ZQBW_S_OK);
  ASSERT_EQ(upload_.Signatures().size(), 1u);
  EXPECT_EQ(upload_.Signatures()[0], signature);

  upload_.SetAnswer(UploadAnswerScript::Raw("<html>"));
  EXPECT_EQ(uploader_.UploadBuffer("x", 1, 5000), ZQBW_E_BAD_ANSWER);
  EXPECT_GT(hosts_.GetWaitTime(upload_.SignUrl().c_str()), 0u) << "a bad reply backs the host off";
  // The code for no HTTP answer, because the host is still backed off and nothing is sent. That is
  // why the server has 2 signatures after three calls.
  EXPECT_EQ(uploader_.UploadBuffer("x", 1, 5000), ZQBW_E_NO_HTTP_ANSWER);
  EXPECT_EQ(upload_.Signatures().size(), 2u);

  // hosts_ still holds the back-off, so the refusal needs a cache that knows nothing of this host.
  // It is declared before the uploader that points to it, and so outlives it.
  ZHostIPCache fresh("");
  ZQNetUpLoader second(&fresh);
  ASSERT_EQ(second.Init(&header_, &cfg_, nullptr), S_OK);
  upload_.SetAnswer(UploadAnswerScript::Refuse(3));
  EXPECT_EQ(second.UploadBuffer("x", 1, 5000), ZQBW_E_SERVER_REFUSED);
  EXPECT_TRUE(cloud_.Deviations().empty());

  cfg_.uploadSignUrl = Utf8ToWide("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/uploadsignature");
  EXPECT_EQ(uploader_.UploadBuffer("x", 1, 2000), ZQBW_E_NO_HTTP_ANSWER);
}

// Tells which items each call of the callback's second slot covered.
class BatchRecorder final : public INetDetectCallback {
 public:
  // Must be the same array that is given to UploadFile, or the pointer subtraction has no meaning.
  explicit BatchRecorder(NetDetectData** list) : list_(list) {}
  int NotifyNetDetectResult(NetResultRecord**, uint32_t) override { return 0; }
  int Reserved(void* first, void* second) override {
    batches.emplace_back(static_cast<NetDetectData**>(first) - list_, reinterpret_cast<uintptr_t>(second));
    return 0;
  }
  std::vector<std::pair<ptrdiff_t, uintptr_t>> batches;

 private:
  NetDetectData** list_;
};

TEST_F(NetUploaderTest, TellsTheCallbackAboutEveryBatchAndTheStoppedRest) {
  cfg_.maxZip = 1500;
  UploadBatch batch;
  batch.AddPath(Path("f1"), std::string(1000, '1'), "1@1");
  batch.AddPath(Path("f2"), std::string(1000, '2'), "1@2");
  batch.AddPath(Path("gone"), "", "1@3");
  std::filesystem::remove(Path("gone"));
  // Taken once, so that the recorders and both uploads work on one array.
  NetDetectData** list = batch.List();
  BatchRecorder recorder(list);
  EXPECT_EQ(uploader_.UploadFile(list, batch.size(), &recorder, 20000, 0, 0, &creator_, nullptr), S_OK);
  // With a limit of 1500, f1 fills the first batch. f2 opens the second, and the missing file is
  // counted along with it.
  const std::vector<std::pair<ptrdiff_t, uintptr_t>> expected = {{0, 1}, {1, 2}};
  EXPECT_EQ(recorder.batches, expected) << "a file that failed counts in its batch";

  // A new recorder, since the first still holds its batches. With the stop set beforehand, the
  // three items are reported in a single call.
  BatchRecorder stopped(list);
  uploader_.SetStopFlags(kCloudNetStopUpload);
  EXPECT_EQ(uploader_.UploadFile(list, batch.size(), &stopped, 20000, 0, 0, &creator_, nullptr), S_OK);
  const std::vector<std::pair<ptrdiff_t, uintptr_t>> rest = {{0, 3}};
  EXPECT_EQ(stopped.batches, rest);
}

TEST_F(NetUploaderTest, AMissingWorkFolderFailsEveryItem) {
  cfg_.tempDir = Utf8ToWide(files_.File("no-such-folder") + "/");
  // Init accepts a folder that does not exist; the failure shows up later, in the items of the
  // upload.
  ASSERT_EQ(uploader_.Init(&header_, &cfg_, nullptr), S_OK);
  UploadBatch batch;
  batch.AddPath(Path("one"), "first", "1@1");
  batch[0].result->resultCode = ZQBW_S_OK;  // left from an earlier call
  Upload(batch);
  EXPECT_EQ(batch.Code(0), ZQBW_E_NOT_ZIPPED);
  EXPECT_EQ(cloud_.RequestCount(TestCloudUpload::kSamplePath), 0u);
}

struct SpeedCase {
  const char* name;
  uint32_t flag;
  BOOL limitedChannel;
  uint64_t size;
  int speed;
};

TEST_F(NetUploaderTest, ChoosesTheSpeedLimitByChannelAndSize) {
  // A size counts as big only above the limit: 1001 gets 4096, 1000 still gets 65536. Only the low
  // 32 bits are compared, so 0x100000000 + 10 counts as 10 and gets the small-file speed.
  cfg_.limitFileSize = 1000;
  cfg_.bigFileSpeed = 4096;
  cfg_.smallFileSpeed = 65536;
  const SpeedCase cases[] = {
      {"no speed-limit flag", 0, 1, 5000, kNoSpeedLimit},
      {"unlimited channel", 1, 0, 5000, kNoSpeedLimit},
      {"big file", 1, 1, 1001, 4096},
      {"file at the limit size", 1, 1, 1000, 65536},
      {"size compared in 32 bits", 1, 1, 0x100000000ull + 10, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_.limitUpload = c.limitedChannel;
    EXPECT_EQ(UploadSpeedLimit(&cfg_, "test-channel", c.size, c.flag), c.speed);
  }
}

TEST(UploadAnswer, DecodesStrictly) {
  // The view does not need to outlive the call: the string passed in lives until the decoding has
  // returned.
  const auto decode = [](const std::string& body) { return DecodeUploadAnswer(ByteView(body.data(), body.size())); };
  EXPECT_EQ(decode("MA==").code, ZQBW_S_OK);
  EXPECT_EQ(decode("MSM3").code, ZQBW_E_SERVER_REFUSED);
  EXPECT_EQ(decode("MSM3").serverCode, 7u);
  // The number in this answer does not fit 32 bits, so it stops at the largest value instead of
  // wrapping to a small, misleading code.
  EXPECT_EQ(decode("MSM5OTk5OTk5OTk5OQ==").serverCode, 0xFFFFFFFFu) << "a huge number saturates";
  EXPECT_EQ(decode("").code, ZQBW_E_BAD_ANSWER);
  // A trailing line break is tolerated, while the trailing space in the next check spoils the
  // answer.
  EXPECT_EQ(decode("MSM3\r\n").code, ZQBW_E_SERVER_REFUSED);
  EXPECT_EQ(decode("MSM3 ").code, ZQBW_E_BAD_ANSWER);
}

}  // namespace
