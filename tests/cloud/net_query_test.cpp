// The query exchange against the strict test cloud: answers decoded into every record, failover
// across the URL sources, time budgets, stop, packets and their callbacks, statistics.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "cloud/net_query.h"
#include "cloud/net_result_extra.h"
#include "common/detect_result_codes.h"
#include "net/curl_data_manager.h"
#include "net/host_backoff.h"
#include "net/host_ip_cache.h"
#include "platform/wide_string.h"
#include "support/fake_config.h"
#include "support/query_records.h"
#include "support/test_cloud.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kRequestKey[] = "Zq7mB2xR9pL4tW6n";
// The bytes are all different, so a shifted or partial copy in the log header would not compare
// equal.
constexpr uint8_t kMachineId[16] = {0,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

CloudVerdict Status(int64_t status) {
  CloudVerdict verdict;
  verdict.status = status;
  return verdict;
}

// The text goes into the answer's array as it stands, so it may hold several elements separated by
// commas. %MD5% stands for the key of the record.
CloudVerdict Entry(std::string json) {
  CloudVerdict verdict;
  verdict.entryJson = std::move(json);
  return verdict;
}

CloudAnswer Answer(CloudAnswerKind kind, std::string text = "", milliseconds delay = milliseconds(0)) {
  CloudAnswer answer;
  answer.kind = kind;
  answer.text = std::move(text);
  answer.delay = delay;
  return answer;
}

// Result and info are copied, and the two texts are copied out of the extra block, because the
// tests free that block later. The engine result stays a bare pointer and is only compared with
// null.
struct Delivered {
  const NetDetectFileItem* item;
  uint32_t queryType;
  NetDetectResult result;
  FileDetectedInfo info;
  std::string virusName;
  std::string ticket;
  const SecondEngineResult* engineResult;
};

class RecordingCallback final : public INetDetectCallback {
 public:
  int NotifyNetDetectResult(NetResultRecord** records, uint32_t count) override {
    // One inner vector per call, so the outer size shows the number of packets and the inner sizes
    // show how they were cut.
    std::vector<Delivered>& call = calls.emplace_back();
    for (uint32_t i = 0; i < count; ++i) {
      const NetResultRecord& r = *records[i];
      EXPECT_EQ(r.size, sizeof(NetResultRecord));
      call.push_back(Delivered{r.item, r.queryType, *r.result, *r.info, std::string(ExtraVirusName(r.result->extra)),
                               std::string(ExtraTicket(r.result->extra)), r.engineResult});
    }
    return 0;
  }
  int Reserved(void*, void*) override { return 0; }

  // Counts over all calls, so it finds a repeat within one packet as well as one in a later
  // packet.
  size_t TimesDelivered(const NetDetectFileItem* item) const {
    size_t n = 0;
    for (const auto& call : calls)
      for (const auto& d : call) n += d.item == item;
    return n;
  }
  std::vector<std::vector<Delivered>> calls;
};

// Keeps a copy of each log it is sent. The reference counts are constants because the fixture owns
// the object and a Release must not delete it.
class SinkStub final : public IZQBWExternQuery {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Init(IZQBWComponentSite*) override { return S_OK; }
  HRESULT UnInit() override { return S_OK; }
  HRESULT SendQueryLog(const uint8_t* header, const uint8_t* files, uint16_t fileCount, const uint8_t* attempts,
                       uint16_t attemptCount) override {
    Log log;
    // The blocks come without a length: the header has a fixed size, and the others are their
    // count times the size of one entry. A null block stays empty.
    log.header.assign(header, header + kQueryLogHeaderBytes);
    if (files) log.files.assign(files, files + fileCount * kQueryLogFileBytes);
    if (attempts) log.attempts.assign(attempts, attempts + attemptCount * kQueryLogAttemptBytes);
    logs.push_back(std::move(log));
    return S_OK;
  }
  HRESULT SendFileSignLog(const uint8_t*) override { return S_OK; }

  struct Log {
    std::vector<uint8_t> header, files, attempts;
  };
  std::vector<Log> logs;
};

class NameServiceStub final : public IZNSQueryer {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Reset() override { return S_OK; }
  HRESULT UnInit() override { return S_OK; }
  // Answers only for domain 1, and only if a text is set and fits with its terminator: a text of
  // 20 units needs a capacity of 21. An empty answer makes the service fail.
  HRESULT QueryIP(uint16_t domainId, WCHAR* url, uint32_t capacity, BOOL) override {
    ++queries;
    if (answer.empty() || domainId != 1 || answer.size() >= capacity) return E_FAIL;
    std::copy(answer.begin(), answer.end(), url);
    url[answer.size()] = 0;
    return S_OK;
  }
  HRESULT Pause() override {
    ++pauses;
    return S_OK;
  }
  HRESULT Resume() override {
    ++resumes;
    return S_OK;
  }
  std::u16string answer;
  int queries = 0, pauses = 0, resumes = 0;
};

class CostStub final : public IZQBWNetCostSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Called once per attempt, including attempts that end without a POST, which the server's
  // request count would miss.
  HRESULT AddCost(uint32_t) override {
    ++attempts;
    return S_OK;
  }
  int attempts = 0;
};

// Runs the query object against a local test server. The configuration has no backups and no name
// service unless a test adds them. A test that needs a sink or a name service calls Init again
// with its stub.
class NetQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
    ASSERT_TRUE(curl_.ok());
    header_.SetP("harrowin");
    header_.SetProduct("test-channel");
    header_.SetKey(kRequestKey);
    cfg_.queryUrl = Utf8ToWide(cloud_.Url());
    ASSERT_EQ(query_.Init(&header_, nullptr, &cfg_, nullptr, nullptr, nullptr), S_OK);
  }
  void TearDown() override { unsetenv("ZQBW_TEST_GATEWAY"); }

  // Also checks that each record was delivered exactly once. The count covers everything callback_
  // has seen, not just this call.
  void Detect(QueryBatch& batch, uint32_t msPerFile = 5000) {
    ASSERT_EQ(query_.Detect(batch.List(), batch.count(), &callback_, msPerFile), S_OK);
    for (size_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(callback_.TimesDelivered(batch[i].item), 1u) << "record " << i;
    }
  }

  ZCurlUser curl_;
  TestCloud cloud_;
  FakeConfig cfg_;
  ZQBWNetHttpHeader header_;
  // Shared with query_, so a test can mark a host as unusable beforehand or ask for its state
  // afterwards.
  ZHostIPCache hosts_{""};
  NameServiceStub names_;  // outlive the query, which holds them
  SinkStub sink_;
  CostStub cost_;
  // Declared after all that it points to, so it is destroyed before them.
  ZQBWNetQuery query_{&hosts_};
  RecordingCallback callback_;
};

// One answer, one record of key 0x21 (signs i * 0x01010101 + 0x21, kind 0), and what it yields.
struct DecodeCase {
  const char* what;
  CloudAnswer answer;
  // Empty for the cases whose whole answer is given as text or raw body, where no verdict is set.
  std::optional<std::string> entryJson;
  HRESULT resultCode;
  uint32_t status;
  uint32_t serverError;
  uint32_t signId;
  // The record's sign at the answered position: position 1 gives 0x01010101 + 0x21 = 0x01010122.
  // With a sign id but no position, sign 0 is used, 0x21. Position 200 gives 0, and so does an
  // answer without a sign id.
  uint32_t value1;
  uint32_t value2;
  std::string virusName;
};

TEST_F(NetQueryTest, AnswersDecodeIntoTheRecordAsTheTableSays) {
  const CloudAnswer verdicts{};
  auto text = [](std::string t) { return Answer(CloudAnswerKind::kText, std::move(t)); };
  const DecodeCase cases[] = {
      {"server refusal", text("1#7"), {}, ZQBW_E_SERVER_REFUSED, 0, 7, 0, 0, 0, ""},
      {"not an array", text("{\"md5\":1}"), {}, ZQBW_E_BAD_ANSWER, 0, 0, 0, 0, 0, ""},
      {"not JSON", text("[{"), {}, ZQBW_E_BAD_ANSWER, 0, 0, 0, 0, 0, ""},
      {"empty array", text("[]"), {}, ZQBW_E_NOT_ANSWERED, 0, 0, 0, 0, 0, ""},
      {"nothing in the Base64", Answer(CloudAnswerKind::kRawBody, "@@@@"), {}, ZQBW_E_FAIL, 0, 0, 0, 0, 0, ""},
      {"Base64 that makes no whole byte",
       Answer(CloudAnswerKind::kRawBody, "QUJDR"),
       {},
       ZQBW_E_BAD_ANSWER,
       0,
       0,
       0,
       0,
       0,
       ""},
      {"status 9 is malformed", verdicts, "{\"md5\":\"%MD5%\",\"status\":9}", ZQBW_E_BAD_ANSWER, 0, 0, 0, 0, 0, ""},
      {"negative status is malformed", verdicts, "{\"md5\":\"%MD5%\",\"status\":-1}", ZQBW_E_BAD_ANSWER, 0, 0, 0, 0, 0,
       ""},
      {"sign id past i32 is malformed", verdicts, "{\"md5\":\"%MD5%\",\"status\":2,\"sign_id\":4294967296}",
       ZQBW_E_BAD_ANSWER, 0, 0, 0, 0, 0, ""},
      {"sign id as text is malformed", verdicts, "{\"md5\":\"%MD5%\",\"status\":2,\"sign_id\":\"5\"}",
       ZQBW_E_BAD_ANSWER, 0, 0, 0, 0, 0, ""},
      {"black without a name", verdicts, "{\"md5\":\"%MD5%\",\"status\":3,\"sign_id\":5,\"pos1\":1,\"pos2\":2}",
       ZQBW_S_OK, 3, 0, 5, 0x01010122, 0x02020223, "win32.unknown.virusname.(zcloud)"},
      {"black with a name", verdicts, "{\"md5\":\"%MD5%\",\"status\":3,\"virus_name\":\"trojan.a\"}", ZQBW_S_OK, 3, 0,
       0, 0, 0, "trojan.a.(zcloud)"},
      {"position 200 reads as 0", verdicts, "{\"md5\":\"%MD5%\",\"status\":2,\"sign_id\":9,\"pos1\":200,\"pos2\":15}",
       ZQBW_S_OK, 2, 0, 9, 0, 0x0F0F0F30, ""},
      {"sign id through a double", verdicts, "{\"md5\":\"%MD5%\",\"status\":2,\"sign_id\":7.9}", ZQBW_S_OK, 2, 0, 7,
       0x21, 0x21, ""},
      {"missing md5 matches nothing", verdicts, "{\"status\":2}", ZQBW_E_NOT_ANSWERED, 0, 0, 0, 0, 0, ""},
      {"short md5 matches nothing", verdicts, "{\"md5\":\"2121\",\"status\":2}", ZQBW_E_NOT_ANSWERED, 0, 0, 0, 0, 0,
       ""},
      {"later duplicate wins", verdicts, "{\"md5\":\"%MD5%\",\"status\":3},{\"md5\":\"%MD5%\",\"status\":2}", ZQBW_S_OK,
       2, 0, 0, 0, 0, ""},
      {"wrong member types read as 0", verdicts,
       "{\"md5\":\"%MD5%\",\"status\":\"3\",\"level\":\"x\",\"cover\":[1],\"virus_name\":5}", ZQBW_S_OK, 0, 0, 0, 0, 0,
       ""},
      {"elements that are not objects are skipped", verdicts, "7,\"x\",{\"md5\":\"%MD5%\",\"status\":1}", ZQBW_S_OK, 1,
       0, 0, 0, 0, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.SetAnswer(c.answer);
    // Replaces the verdict that the previous case set for the same key.
    if (c.entryJson) cloud_.SetVerdict(KeyOf(0x21), Entry(*c.entryJson));
    QueryBatch batch;
    batch.Add(KeyOf(0x21));
    // A fresh host cache per case: bad answers put a host into back-off.
    ZHostIPCache hosts("");
    // A new query object also starts with a failure count of 0, so the failed cases cannot change
    // how later ones are handled.
    ZQBWNetQuery query(&hosts);
    ASSERT_EQ(query.Init(&header_, nullptr, &cfg_, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(query.Detect(batch.List(), batch.count(), &callback_, 5000), S_OK);
    const NetDetectResult& r = *batch[0].result;
    EXPECT_EQ(r.resultCode, c.resultCode);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.serverError, c.serverError);
    EXPECT_EQ(r.signId, c.signId);
    EXPECT_EQ(r.value1, c.value1);
    EXPECT_EQ(r.value2, c.value2);
    EXPECT_EQ(ExtraVirusName(r.extra), c.virusName);
    EXPECT_EQ(r.size, sizeof(NetDetectResult));
    // The extra block belongs to the caller and is released only after its name was compared.
    query.FreeBuffer(r.extra);
  }
  // One POST per case: with no backups configured, neither a refused nor an unreadable answer is
  // asked again.
  EXPECT_EQ(cloud_.RequestCount(), std::size(cases));
}

TEST_F(NetQueryTest, FullVerdictFillsEveryField) {
  CloudVerdict verdict = Status(1);
  // The level needs more than 16 bits, so a narrowed field would lose its upper part and read 1.
  verdict.level = 0x20001;
  verdict.cover = 4;
  verdict.appType = 6;
  verdict.signId = 77;
  verdict.pos1 = 3;
  verdict.pos2 = 4;
  verdict.ticket = "123@456";
  verdict.upload = true;
  cloud_.SetVerdict(KeyOf(0x30), verdict);
  QueryBatch batch;
  batch.Add(KeyOf(0x30));
  batch.Info(0).record.fileKind = 5;  // zip: type code 18
  Detect(batch);
  // at() makes a missing delivery end the test with an exception instead of an invalid read.
  const Delivered& d = callback_.calls.at(0).at(0);
  EXPECT_EQ(d.result.resultCode, ZQBW_S_OK);
  EXPECT_EQ(d.result.status, 1u);
  EXPECT_EQ(d.result.level, 0x20001u);
  EXPECT_EQ(d.result.cover, 4u);
  EXPECT_EQ(d.result.appType, 6u);
  EXPECT_EQ(d.result.signId, 77u);
  EXPECT_EQ(d.result.fileTypeCode, 18);
  EXPECT_EQ(d.result.pos2, 4);
  // The sign at position 3 is 0x03030303 + 0x30 = 0x03030333.
  EXPECT_EQ(d.result.value1, 3 * 0x01010101u + 0x30);
  EXPECT_EQ(d.result.value2, 4 * 0x01010101u + 0x30);
  EXPECT_EQ(d.result.flags, kNetResultFlagUpload);
  EXPECT_EQ(d.ticket, "123@456");
  EXPECT_EQ(d.virusName, "");
  EXPECT_EQ(d.engineResult, nullptr);
  EXPECT_EQ(d.queryType, kQueryTypeFull);
  // The other half of the exchange: what the server decoded from the request, including the full
  // path as the name.
  const auto queries = cloud_.Queries();
  ASSERT_EQ(queries.size(), 1u);
  ASSERT_EQ(queries[0].records.size(), 1u);
  EXPECT_EQ(queries[0].records[0].name, "/data/file.exe");
  EXPECT_EQ(queries[0].records[0].fileKind, 5);
  EXPECT_EQ(queries[0].records[0].crc32, 0xC0C0C0C0u);
  query_.FreeBuffer(batch[0].result->extra);
}

TEST_F(NetQueryTest, EmergencyAnswersLoseTheirSignIdAndSignOnlyKeysAreClearedAfterwards) {
  CloudVerdict verdict = Status(2);
  verdict.signId = 12;
  verdict.pos1 = 1;
  verdict.pos2 = 2;
  cloud_.SetDefaultVerdict(verdict);
  QueryBatch batch;
  batch.Add(KeyOf(0x40));
  batch.Add(KeyOf(0x41), u"/data/big.iso", kQueryTypeSignOnly);
  // Kind 9 travels as type code 23. The answer for this record keeps its status, but sign id and
  // value are dropped.
  batch.Info(0).record.fileKind = 9;
  Detect(batch);
  EXPECT_EQ(batch[0].result->status, 2u);
  EXPECT_EQ(batch[0].result->signId, 0u);
  EXPECT_EQ(batch[0].result->value1, 0u);
  EXPECT_EQ(batch[0].result->fileTypeCode, 23);
  // The same verdict on the sign-only record keeps its id, so the loss above is particular to the
  // first record.
  EXPECT_EQ(batch[1].result->signId, 12u);
  const uint8_t zero[16] = {};
  // The key served only for the exchange: in a sign-only record it is zeroed afterwards, so that
  // it cannot pass for the file's real MD5.
  EXPECT_EQ(std::memcmp(batch.Info(1).record.md5, zero, 16), 0);
  const auto queries = cloud_.Queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].records[1].queryType, kQueryTypeSignOnly);
  // A sign-only query sends the bare file name, while a full query sends the path.
  EXPECT_EQ(queries[0].records[1].name, "big.iso");
}

TEST_F(NetQueryTest, OnceQueryTwoWithFiveFilesMakesThreePostsAndThreeOrderedCallbacks) {
  cfg_.onceQuery = 2;
  QueryBatch batch;
  for (uint8_t k = 1; k <= 5; ++k) batch.Add(KeyOf(k));
  Detect(batch);
  EXPECT_EQ(cloud_.RequestCount(), 3u);
  ASSERT_EQ(callback_.calls.size(), 3u);
  const size_t sizes[] = {2, 2, 1};
  // Runs on across the calls, so it checks the order of the records over the packet boundaries as
  // well.
  size_t next = 0;
  for (size_t c = 0; c < 3; ++c) {
    ASSERT_EQ(callback_.calls[c].size(), sizes[c]);
    for (const Delivered& d : callback_.calls[c]) {
      EXPECT_EQ(d.item, batch[next++].item);
      EXPECT_EQ(d.result.resultCode, ZQBW_S_OK);
      EXPECT_EQ(d.result.status, kNetStatusUnknown);
    }
  }
}

TEST_F(NetQueryTest, DuplicatesAcrossPacketsAreSentOnceAndTakeTheStoredAnswer) {
  // One file per packet puts the two equal keys into different packets. Three records then need
  // only two POSTs, since the second record takes the answer already received for the first.
  cfg_.onceQuery = 1;
  CloudVerdict black = Status(3);
  black.virusName = "x";
  cloud_.SetVerdict(KeyOf(7), black);
  QueryBatch batch;
  batch.Add(KeyOf(7));
  batch.Add(KeyOf(7));
  batch.Add(KeyOf(8));
  Detect(batch);
  EXPECT_EQ(cloud_.RequestCount(), 2u);
  EXPECT_EQ(batch[1].result->status, kNetStatusBlack);
  EXPECT_EQ(ExtraVirusName(batch[1].result->extra), "x.(zcloud)");
  // The reused answer comes with an extra block of its own. If both records shared one, the loop
  // below would free it twice.
  EXPECT_NE(batch[1].result->extra, batch[0].result->extra);
  for (size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(query_.FreeBuffer(batch[i].result->extra), S_OK);
}

TEST_F(NetQueryTest, UnusableDefaultHostWithOneBackupPostsAtMostTwiceBothToTheBackup) {
  TestCloud backup;
  backup.SetAnswer(Answer(CloudAnswerKind::kStatus500));
  cfg_.SetQueryBackups({Utf8ToWide(backup.Url())});
  // The default host is ruled out before the first attempt, so both attempts go to the backup and
  // the default server sees nothing.
  hosts_.RecordEvent(cloud_.Url().c_str(), kHostEventNameUnusable);
  QueryBatch batch;
  batch.Add(KeyOf(1));
  Detect(batch);
  EXPECT_EQ(cloud_.RequestCount(), 0u);
  EXPECT_EQ(backup.RequestCount(), 2u);
  EXPECT_EQ(batch[0].result->resultCode, ZQBW_E_NO_HTTP_ANSWER);
  // 500 is 0x1F4 in the low half, below 0x7FFF in the upper half.
  EXPECT_EQ(batch[0].result->serverError, 0x7FFF01F4u);  // HTTP 500, bit 31 clear
  // Counts packets, not attempts: two failed POSTs for one packet make one failure.
  EXPECT_EQ(query_.failureCount(), 1);
}

TEST_F(NetQueryTest, BackupThatAnswersMarksTheDefaultHostUnusable) {
  TestCloud backup;
  cloud_.SetAnswer(Answer(CloudAnswerKind::kStatus500));
  cfg_.SetQueryBackups({Utf8ToWide(backup.Url())});
  QueryBatch batch;
  batch.Add(KeyOf(1));
  Detect(batch);
  EXPECT_EQ(cloud_.RequestCount(), 1u);
  EXPECT_EQ(backup.RequestCount(), 1u);
  EXPECT_EQ(batch[0].result->resultCode, ZQBW_S_OK);
  // The default host is given up once another one has answered. The packet as a whole succeeded,
  // so the failure count stays 0.
  EXPECT_FALSE(hosts_.IsHostUsable(cloud_.Url().c_str()));
  EXPECT_EQ(query_.failureCount(), 0);
}

TEST_F(NetQueryTest, WithoutBackupsAFailedAttemptIsTheLast) {
  // A bad Content-Tag is no answer at all, like a reset or a server error.
  const CloudAnswerKind kinds[] = {CloudAnswerKind::kReset, CloudAnswerKind::kBadTag, CloudAnswerKind::kStatus500};
  size_t posts = 0;
  for (const CloudAnswerKind kind : kinds) {
    cloud_.SetAnswer(Answer(kind));
    QueryBatch batch;
    batch.Add(KeyOf(1));
    Detect(batch);
    // The server's count keeps running over the loop, so it must rise by exactly one for each kind
    // of failure.
    EXPECT_EQ(cloud_.RequestCount(), ++posts);
    EXPECT_EQ(batch[0].result->resultCode, ZQBW_E_NO_HTTP_ANSWER);
    EXPECT_EQ(batch[0].result->status, 0u);
  }
}

TEST_F(NetQueryTest, AttemptEndsWithinThePacketBudgetAndLeavesNoRoomForARetry) {
  TestCloud backup;
  cfg_.SetQueryBackups({Utf8ToWide(backup.Url())});
  cloud_.SetAnswer(Answer(CloudAnswerKind::kVerdicts, "", milliseconds(5000)));
  QueryBatch batch;
  batch.Add(KeyOf(1));
  const auto start = steady_clock::now();
  Detect(batch, 1500);
  const auto took = steady_clock::now() - start;
  // The server would answer after 5000 ms. Ending before 4000 shows that the attempt was cut off
  // by the 1500 ms budget and not by the late answer, and by then no time is left for the backup.
  EXPECT_LT(took, milliseconds(4000));
  EXPECT_EQ(cloud_.RequestCount(), 1u);
  EXPECT_EQ(backup.RequestCount(), 0u);
  EXPECT_EQ(batch[0].result->resultCode, ZQBW_E_NO_HTTP_ANSWER);
}

TEST_F(NetQueryTest, FromTheFourthFailedPacketNothingIsReportedAndFromTheFifthNothingRetried) {
  TestCloud backup;
  backup.SetAnswer(Answer(CloudAnswerKind::kStatus500));
  cloud_.SetAnswer(Answer(CloudAnswerKind::kStatus500));
  cfg_.SetQueryBackups({Utf8ToWide(backup.Url())});
  cfg_.onceQuery = 1;
  // A second Init attaches the sink and the cost counter to the same query object.
  ASSERT_EQ(query_.Init(&header_, &sink_, &cfg_, nullptr, nullptr, &cost_), S_OK);
  QueryBatch batch;
  for (uint8_t k = 1; k <= 5; ++k) batch.Add(KeyOf(k));
  Detect(batch);
  // The first four packets take three attempts each and the fifth takes one, 13 in all. With one
  // file per packet, file and packet numbers are the same.
  EXPECT_EQ(cost_.attempts, 4 * 3 + 1);  // the host back-off may answer some attempts without a POST
  // The first three packets are reported; the fourth and fifth are not.
  EXPECT_EQ(sink_.logs.size(), 3u);
  EXPECT_EQ(query_.failureCount(), 5);
  for (size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i].result->resultCode, ZQBW_E_NO_HTTP_ANSWER);
}

TEST_F(NetQueryTest, RecordWithoutInfoKeepsItsCodeAndTheRestAreAnswered) {
  QueryBatch batch;
  batch.Add(KeyOf(1));
  batch.Add(KeyOf(2));
  batch[0].SetFileInfo(nullptr);
  // Set by the caller before the detection, for a file whose information could not be obtained.
  // The query must not overwrite it, since it tells the host the real reason.
  batch[0].result->resultCode = ZQBW_E_OPEN_FAILED;
  Detect(batch);
  EXPECT_EQ(batch[0].result->resultCode, ZQBW_E_OPEN_FAILED);
  EXPECT_EQ(batch[1].result->resultCode, ZQBW_S_OK);
  // The record without info is not sent to the server, but it is still delivered, in its place
  // within the packet.
  ASSERT_EQ(callback_.calls.size(), 1u);
  EXPECT_EQ(callback_.calls[0][0].info.size, sizeof(FileDetectedInfo));
  EXPECT_EQ(callback_.calls[0][0].info.fileKind, 0);  // the zeroed stand-in record
}

TEST_F(NetQueryTest, StopWhileTheServerSleepsEndsEveryRecordStopped) {
  cfg_.onceQuery = 1;
  cloud_.SetAnswer(Answer(CloudAnswerKind::kVerdicts, "", milliseconds(20000)));
  QueryBatch batch;
  batch.Add(KeyOf(1));
  batch.Add(KeyOf(2));
  batch.Add(KeyOf(3));
  // Waits until the server has the request, so the stop hits a running transfer and not the time
  // before it.
  std::thread stopper([&] {
    while (cloud_.RequestCount() == 0) std::this_thread::sleep_for(milliseconds(10));
    query_.Stop(ZQBWNetQuery::kStopQuery);
  });
  const auto start = steady_clock::now();
  // The budget is 60 s and the server sleeps 20 s, so only the stop can end this within the 5 s
  // checked below.
  Detect(batch, 60000);
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
  EXPECT_EQ(cloud_.RequestCount(), 1u);
  for (size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i].result->resultCode, ZQBW_E_STOPPED) << i;
  // The interrupted packet is delivered by itself, and the two packets not yet started come
  // together in one final call.
  ASSERT_EQ(callback_.calls.size(), 2u);
  EXPECT_EQ(callback_.calls[0].size(), 1u);
  EXPECT_EQ(callback_.calls[1].size(), 2u);
  // A stop says nothing about the servers, so it must not bring the query closer to giving up
  // retries.
  EXPECT_EQ(query_.failureCount(), 0);
}

TEST_F(NetQueryTest, StopBitsAddUpAndOnlyBitZeroPausesTheNameService) {
  NameServiceStub& names = names_;
  ASSERT_EQ(query_.Init(&header_, nullptr, &cfg_, &names, nullptr, nullptr), S_OK);
  query_.Stop(0x10);
  EXPECT_EQ(names.pauses, 0);
  query_.Stop(ZQBWNetQuery::kStopQuery);
  // The bits are combined: 0x10 and 0x01 make 0x11. Each Resume takes away only its own bit, so
  // one caller's stop outlasts another caller's resume.
  EXPECT_EQ(query_.stopWord(), 0x11u);
  EXPECT_EQ(names.pauses, 1);
  query_.Resume(0x10);
  EXPECT_EQ(names.resumes, 0);
  EXPECT_EQ(query_.stopWord(), 0x01u);

  QueryBatch stopped;
  stopped.Add(KeyOf(1));
  Detect(stopped);
  // With bit 0 still set the detection ends before the first POST, yet the record is delivered.
  EXPECT_EQ(stopped[0].result->resultCode, ZQBW_E_STOPPED);
  EXPECT_EQ(cloud_.RequestCount(), 0u);

  query_.Resume(ZQBWNetQuery::kStopQuery);
  EXPECT_EQ(names.resumes, 1);
  EXPECT_EQ(query_.stopWord(), 0u);
}

TEST_F(NetQueryTest, NameServiceAddressIsUsedFirst) {
  NameServiceStub& names = names_;
  names.answer = Utf8ToWide(cloud_.Url());
  // Names under .invalid do not resolve, so a request that reaches the server must have used the
  // address from the name service.
  cfg_.queryUrl = u"http://query.zqbw.invalid/query2";
  ASSERT_EQ(query_.Init(&header_, nullptr, &cfg_, &names, nullptr, nullptr), S_OK);
  QueryBatch batch;
  batch.Add(KeyOf(1));
  Detect(batch);
  EXPECT_EQ(names.queries, 1);
  EXPECT_EQ(cloud_.RequestCount(), 1u);
  EXPECT_EQ(batch[0].result->resultCode, ZQBW_S_OK);
  EXPECT_EQ(query_.nameServiceFailures(), 0);
}

TEST_F(NetQueryTest, HostileAnswersEndEveryRecordOnceInBoundedTime) {
  // Bytes outside Base64, a body one byte over 1 MiB, broken transfers, 200000 nested arrays,
  // members of the wrong type, and an error number too large for 64 bits. None may crash or hang
  // the query, or leave a record with a success code.
  const CloudAnswer answers[] = {
      Answer(CloudAnswerKind::kRawBody, std::string(4096, '\xff')),
      Answer(CloudAnswerKind::kRawBody, std::string(0x100001, 'A')),  // past the response cap
      Answer(CloudAnswerKind::kReset),
      Answer(CloudAnswerKind::kStatus500),
      Answer(CloudAnswerKind::kText, std::string(200000, '[')),
      Answer(CloudAnswerKind::kText, "[{\"md5\":{\"a\":1},\"status\":[]},null,{\"md5\":\"%MD5%\"}]"),
      Answer(CloudAnswerKind::kText, "1#99999999999999999999"),
  };
  for (const CloudAnswer& answer : answers) {
    cloud_.SetAnswer(answer);
    QueryBatch batch;
    batch.Add(KeyOf(1));
    batch.Add(KeyOf(2));
    ZHostIPCache hosts("");
    ZQBWNetQuery query(&hosts);
    ASSERT_EQ(query.Init(&header_, nullptr, &cfg_, nullptr, nullptr, nullptr), S_OK);
    RecordingCallback callback;
    const auto start = steady_clock::now();
    ASSERT_EQ(query.Detect(batch.List(), batch.count(), &callback, 5000), S_OK);
    EXPECT_EQ(callback.TimesDelivered(batch[0].item) + callback.TimesDelivered(batch[1].item), 2u);
    EXPECT_LT(steady_clock::now() - start, milliseconds(10000));
    // Failure codes are negative, so this accepts whichever failure the decoder chose.
    for (size_t i = 0; i < batch.size(); ++i) EXPECT_LT(batch[i].result->resultCode, 0) << answer.text.substr(0, 20);
  }
}

TEST_F(NetQueryTest, StoredTicketBlockIsNeverFreedThroughFreeBuffer) {
  // Without a default verdict the server leaves the key out of its answer, which gives the
  // not-answered code below.
  cloud_.SetDefaultVerdict(std::nullopt);
  NetDetectFileItem item{sizeof(NetDetectFileItem), nullptr, u"/data/t.exe", nullptr, 0, 0};
  // The ticket passed here sits in an extra block owned by the record itself, unlike the blocks
  // that decoding creates and the caller frees.
  NetDetectData record(&item, "9@9");
  ZRefPtr<TestFileInfo> info(new TestFileInfo());
  std::memset(info->record.md5, 0x55, 16);
  record.SetFileInfo(info.get());
  record.queryType = kQueryTypeFull;
  NetDetectData* list[] = {&record};
  ASSERT_EQ(query_.Detect(list, 1, &callback_, 5000), S_OK);
  EXPECT_EQ(record.result->resultCode, ZQBW_E_NOT_ANSWERED);
  // Must hold before the next line: freeing a block the record does not own would make the later
  // read invalid.
  ASSERT_TRUE(record.OwnsExtra(record.result->extra));
  EXPECT_EQ(query_.FreeBuffer(record.result->extra), S_OK);  // the caller's usual clean-up
  EXPECT_EQ(ExtraTicket(record.result->extra), "9@9");       // still alive; the record frees it
}

TEST_F(NetQueryTest, StatisticsGoToTheSinkPerPacket) {
  SinkStub& sink = sink_;
  cfg_.machineIdBytes = kMachineId;
  ASSERT_EQ(query_.Init(&header_, &sink, &cfg_, nullptr, nullptr, nullptr), S_OK);
  cloud_.SetVerdict(KeyOf(1), Status(3));
  CloudVerdict unknown = Status(1);
  // Two numbers around the @, each logged as its low 32 bits: -5 becomes 0xFFFFFFFB, and
  // 4294967297, which is 2^32 + 1, becomes 1.
  unknown.ticket = "-5@4294967297";
  unknown.upload = true;
  cloud_.SetVerdict(KeyOf(2), unknown);
  QueryBatch batch;
  batch.Add(KeyOf(1));
  batch.Add(KeyOf(2));
  batch.Add(KeyOf(3), u"/x/y", kQueryTypeSignOnly);
  Detect(batch);
  // All three records went out in one packet, hence one log with one attempt.
  ASSERT_EQ(sink.logs.size(), 1u);
  const auto& log = sink.logs[0];
  ByteView header(log.header.data(), log.header.size());
  EXPECT_EQ(std::memcmp(log.header.data(), kMachineId, 16), 0);
  uint16_t product = 0;
  ASSERT_TRUE(header.ReadU16(16, product));
  EXPECT_EQ(product, 0);  // "test-channel": no digits after the last '-'
  EXPECT_EQ(log.header[26], kQueryTypeFull);
  // All records are counted, the sign-only one included: 1 black, 0 white and 2 unknown make 3. It
  // is missing only from the file list below.
  EXPECT_EQ(log.header[27], 3);
  EXPECT_EQ(log.header[28], 1);                     // black
  EXPECT_EQ(log.header[29], 0);                     // white
  EXPECT_EQ(log.header[30], 2);                     // unknown
  ASSERT_EQ(log.files.size(), kQueryLogFileBytes);  // the unknown full query only
  ByteView files(log.files.data(), log.files.size());
  uint32_t first = 0, second = 0;
  ASSERT_TRUE(files.ReadU32(16, first));
  ASSERT_TRUE(files.ReadU32(20, second));
  EXPECT_EQ(first, static_cast<uint32_t>(-5));
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(log.attempts.size(), kQueryLogAttemptBytes);
  ByteView attempt(log.attempts.data(), log.attempts.size());
  // The HTTP value starts at 1, so the 0 expected below must have been read from the log.
  uint32_t ip = 0, http = 1;
  ASSERT_TRUE(attempt.ReadU32(0, ip));
  ASSERT_TRUE(attempt.ReadU32(8, http));
  EXPECT_EQ(ip, 0x0100007Fu);
  EXPECT_EQ(http, 0u);
  for (size_t i = 0; i < batch.size(); ++i) query_.FreeBuffer(batch[i].result->extra);
}

// The number after the last '-' is kept to 16 bits: 70000 - 65536 = 4464. No '-' or nothing behind
// it gives 0xFFFF, and text without digits gives 0. The zarn2 names follow a mapping of their own
// that ignores case.
TEST(QueryReportTest, ProductIds) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"zarn2-1024", 0}, {"ZARN2-100-2", 198}, {"zarn2-101-2", 199}, {"x-77", 77},
      {"x-70000", 4464}, {"x-", 0xFFFF},       {"plain", 0xFFFF},    {"a-b", 0},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(QueryProductId(text), id) << text;
}

}  // namespace
