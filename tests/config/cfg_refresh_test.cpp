// The server refresh and the reachability probe against the loopback server, with the clock set by
// the test and a remote control whose announcements the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "com/object_factory.h"
#include "common/scoped_app_data.h"
#include "config/cfg_test_support.h"
#include "config/zqbwdt_cfg.h"
#include "platform/clock.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

// Shared by the whole file because the factory table holds plain function pointers, which cannot
// carry a test's own object. SetUp therefore has to reset its fields before each test.
FakeRemoteCtrl g_remote;

HRESULT CreateFakeRemote(REFIID iid, void** out) { return g_remote.QueryInterface(iid, out); }

constexpr FactoryRow kRemoteRows[] = {{IID_IZQBWRemoteCtrl, &CreateFakeRemote}};
constexpr FactoryTables kTables{kRemoteRows, {}};

// The version here is the root attribute of the document, separate from the version the remote
// control announces. The tests see 2 accepted and 3 refused.
std::string ServerDoc(int version, int productId) {
  return "<zqbwdt version=\"" + std::to_string(version) + "\"><basecfg><productid>" + std::to_string(productId) +
         "</productid></basecfg></zqbwdt>";
}

class CfgRefresh : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
    // The earlier tables are kept so that TearDown can put them back for tests that run later in
    // the same process.
    previousTables_ = InstallFactoryTables(&kTables);
    g_remote.version = 0;
    g_remote.delaySeconds = 0;
    g_remote.queries = 0;
  }
  void TearDown() override {
    // The pointer is empty if a test has already shut the configuration down itself. The fake
    // factory is taken away only after the object that may call it is gone.
    if (cfg_) cfg_->UnInit();
    cfg_.reset();
    InstallFactoryTables(previousTables_);
    unsetenv("ZQBW_TEST_GATEWAY");
  }
  // Tests choose when to call this, so they can prepare replies first. The file must be written
  // before Init, which is given its path. A failed ASSERT in here leaves only this helper, not the
  // test that called it.
  void StartCfg(const std::string& infocUrl = "") {
    const std::string infoc = infocUrl.empty() ? server_.Url("/ifr") : infocUrl;
    WriteTestCfgFile(dir_.File("zqbwdt.ini"), "<cfg><baseurl><netconfig>" + server_.Url("/cfg") +
                                                  "</netconfig><infoc>" + infoc + "</infoc></baseurl></cfg>");
    cfg_ = std::make_unique<ZQbwdtCfgEx>();
    ASSERT_EQ(cfg_->Init(dir_.WideFile("zqbwdt.ini").c_str()), S_OK);
  }
  // Counts every request since the server started, so a test compares running totals.
  size_t Requests() const { return server_.Requests().size(); }

  ZScopedAppData appData_;
  TempDir dir_;
  // Below the three minutes of up-time the worker waits for: only the test's calls refresh.
  ZManualClock clock_{100000, 1700000000};
  HttpTestServer server_;
  const FactoryTables* previousTables_ = nullptr;
  // Declared last and so destroyed first, while the server, clock and folders it was set up with
  // still exist.
  std::unique_ptr<ZQbwdtCfgEx> cfg_;
};

TEST_F(CfgRefresh, NewerVersionIsFetchedOnceAndEqualVersionSendsNothing) {
  server_.SetReply(HttpTestReply::Status(200, "OK", ServerDoc(2, 77)));
  StartCfg();
  g_remote.version = 5;
  cfg_->UpdateConfigByServer();
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(cfg_->GetProductId(), 77u);
  // The version kept is the announced 5, not the 2 in the document. The next call compares against
  // it and finds nothing newer.
  EXPECT_EQ(cfg_->server_version(), 5u);
  cfg_->UpdateConfigByServer();
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(CfgRefresh, NoAnnouncementNoDownload) {
  StartCfg();
  cfg_->UpdateConfigByServer();
  // Shows that the refresh did ask and was told version 0, so the missing download is a decision
  // and not a call that ended early.
  EXPECT_GE(g_remote.queries, 1);
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(CfgRefresh, WrongRootVersionChangesNothingAndKeepsTheVersion) {
  server_.SetReply(HttpTestReply::Status(200, "OK", ServerDoc(3, 77)));
  StartCfg();
  g_remote.version = 5;
  cfg_->UpdateConfigByServer();
  EXPECT_EQ(cfg_->GetProductId(), 0u);
  EXPECT_EQ(cfg_->server_version(), 0u);
  server_.SetReply(HttpTestReply::Status(200, "OK", ServerDoc(2, 78)));
  cfg_->UpdateConfigByServer();  // the version was not taken, so it is fetched again
  EXPECT_EQ(cfg_->GetProductId(), 78u);
  EXPECT_EQ(cfg_->server_version(), 5u);
}

TEST_F(CfgRefresh, GarbageAndFailedAnswersChangeNothing) {
  // Each answer has one fault of its own: the first has a good status but breaks off in the middle
  // of the XML, the second has a good document under a failure status. Neither stores a version,
  // so the second call downloads again.
  server_.QueueReply(HttpTestReply::Status(200, "OK", "<zqbwdt version=\"2\"><basecfg>"));
  server_.QueueReply(HttpTestReply::Status(503, "Unavailable", ServerDoc(2, 77)));
  StartCfg();
  g_remote.version = 5;
  cfg_->UpdateConfigByServer();
  cfg_->UpdateConfigByServer();
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(cfg_->GetProductId(), 0u);
  EXPECT_EQ(cfg_->server_version(), 0u);
}

TEST_F(CfgRefresh, ForcedRefreshFiveHoursAfterTheLastAttempt) {
  server_.SetReply(HttpTestReply::Status(200, "OK", ServerDoc(2, 77)));
  StartCfg();
  g_remote.version = 5;
  cfg_->UpdateConfigByServer();
  // One millisecond short of the limit nothing is sent. That quiet call must not restart the
  // period, or the call one millisecond later would not be forced.
  clock_.AdvanceMs(kForcedRefreshAfterMs - 1);
  cfg_->UpdateConfigByServer();
  EXPECT_EQ(Requests(), 1u);
  clock_.AdvanceMs(1);
  cfg_->UpdateConfigByServer();
  // Waits for the second request to reach the server instead of reading the count at once.
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_EQ(cfg_->server_version(), 0u);  // a forced refresh knows no version
}

TEST_F(CfgRefresh, ServerFileNamesStayInTheDataFolder) {
  // The first name is plain and is joined to the data folder. The second tries to climb out of it
  // and is dropped, so the default name zqbwbase.dat stays in use. The root element's name is not
  // checked: z works as well as zqbwdt.
  server_.SetReply(HttpTestReply::Status(
      200, "OK", "<z version=\"2\"><basecfg><wnfsg>srv.fsg</wnfsg><basedb>../../outside.dat</basedb></basecfg></z>"));
  StartCfg();
  const WString dataDir = Utf8ToWide(appData_.folder() + "/Harrowin/zqbw/");
  g_remote.version = 1;
  cfg_->UpdateConfigByServer();
  EXPECT_EQ(WString(cfg_->GetWnFsgFile()), dataDir + u"srv.fsg");
  EXPECT_EQ(WString(cfg_->GetBaseDbFile()), dataDir + u"zqbwbase.dat");
}

TEST_F(CfgRefresh, DelayWaitIsCapped) {
  EXPECT_EQ(RefreshDelayWaitMs(0), 0u);
  // Seconds become milliseconds: 17999 x 1000 = 17999000, still under the cap. 20000 seconds would
  // exceed it, and a negative delay gives the longest wait, not none.
  EXPECT_EQ(RefreshDelayWaitMs(17999), 17999000u);
  EXPECT_EQ(RefreshDelayWaitMs(20000), kMaxRefreshDelayMs);
  EXPECT_EQ(RefreshDelayWaitMs(-1), kMaxRefreshDelayMs);
}

TEST_F(CfgRefresh, UnInitEndsADelayWaitAtOnce) {
  server_.SetReply(HttpTestReply::Status(200, "OK", ServerDoc(2, 77)));
  StartCfg();
  g_remote.version = 5;
  // Long enough to reach the cap, so without the wake-up the refresh would sleep for hours and the
  // join below would hang.
  g_remote.delaySeconds = 20000;
  std::thread refresh([&] { cfg_->UpdateConfigByServer(); });
  while (g_remote.queries == 0) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  // Called while the other thread is still inside the same object. UnInit may end the wait, but
  // the object must not be destroyed before the join.
  EXPECT_EQ(cfg_->UnInit(), S_OK);
  refresh.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(Requests(), 0u);  // a refresh woken by UnInit does not download
  // Leaves the pointer empty so that TearDown does not call UnInit a second time.
  cfg_.reset();
}

TEST_F(CfgRefresh, ReadersOfTextsRaceRefreshes) {
  StartCfg();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      size_t total = 0;
      while (!stop) {
        // The readers hold these raw pointers without a lock while the main thread replaces the
        // texts behind them. A text or list already handed out must therefore stay readable after
        // a refresh; freeing the old one at once would break this loop.
        const WCHAR* url = cfg_->GetQueryUrl();
        const BackupUrlInfo* list = cfg_->GetQueryUrlList();
        const WCHAR* path = cfg_->GetWnFsgFile();
        total += WString(url).size() + WString(path).size();
        // The count and the entries come through the same list pointer, so a refresh in between
        // cannot pair an old count with new entries.
        for (uint32_t n = 0; n < list->count; ++n) total += WString(list->urls[n]).size();
      }
      EXPECT_GT(total, 0u);
    });
  }
  for (int round = 1; round <= 30; ++round) {
    const std::string n = std::to_string(round);
    server_.SetReply(HttpTestReply::Status(
        200, "OK",
        "<z version=\"2\"><baseurl><query>http://127.0.0.1/q" + n + "</query></baseurl><basecfg><wnfsg>f" + n +
            ".fsg</wnfsg></basecfg><backupurl><query><url>http://127.0.0.1/b" + n + "</url></query></backupurl></z>"));
    // The announced version rises each round, so every round downloads, while the root version
    // stays at 2 as the parser requires.
    g_remote.version = round;
    cfg_->UpdateConfigByServer();
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(WString(cfg_->GetQueryUrl()), u"http://127.0.0.1/q30");
  // Thirty rounds sent one address each, and one remains: a refresh replaces the backup list
  // instead of adding to it.
  EXPECT_EQ(cfg_->GetQueryUrlList()->count, 1u);
}

TEST_F(CfgRefresh, IfrProbeCountsAnyHttpStatusAndWaitsFiveHoursAfterASuccess) {
  // An error page still proves that the server can be reached, so 404 counts as success.
  server_.SetReply(HttpTestReply::Status(404, "Not Found", "no such page here"));
  StartCfg();
  EXPECT_EQ(cfg_->GetIFRNetStatus(), kIfrNotProbed);
  cfg_->ReviseIFRNetStatus();
  EXPECT_EQ(cfg_->GetIFRNetStatus(), kIfrReachable);
  EXPECT_EQ(Requests(), 1u);
  clock_.AdvanceMs(kIfrRecheckMs - 1);
  cfg_->ReviseIFRNetStatus();
  EXPECT_EQ(Requests(), 1u);
  // Forgets when the last success was, so the next call probes although the period has not passed.
  // That probe succeeds and starts a new period, which the last step lets run out in full.
  cfg_->ResetIFRNetStatusTime();
  cfg_->ReviseIFRNetStatus();
  EXPECT_EQ(Requests(), 2u);
  clock_.AdvanceMs(kIfrRecheckMs);
  cfg_->ReviseIFRNetStatus();
  EXPECT_EQ(Requests(), 3u);
}

TEST_F(CfgRefresh, IfrProbeOfAClosedPortIsUnreachable) {
  // Nothing listens on this port, so the connection itself fails and there is no HTTP status to
  // count.
  StartCfg("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/ifr");
  cfg_->ReviseIFRNetStatus();
  EXPECT_EQ(cfg_->GetIFRNetStatus(), kIfrUnreachable);
  cfg_->ReviseIFRNetStatus();  // no success recorded: probes again
  EXPECT_EQ(cfg_->GetIFRNetStatus(), kIfrUnreachable);
}

}  // namespace
