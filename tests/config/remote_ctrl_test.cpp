// The remote control: the control list rules, the counted wrapper, and the download token shared by
// real processes.
#include "config/remote_ctrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/scoped_app_data.h"
#include "config/remote_ctrl_impl.h"
#include "platform/clock.h"
#include "support/child_process.h"
#include "support/http_test_server.h"
#include "zqbw/izqbw_remote_ctrl.h"

namespace {

// Control lists are built as XML strings and reach the remote control in two ways: directly
// through ParseCtrlData, or by download from a test HTTP server. The tests inside one process call
// Init, feed lists by hand and read back the version and delay per product. The process tests
// start children that obey text commands, and count the server's requests to tell a download from
// a read of the shared file. Lookups succeed only between Init and its matching UnInit, and the
// children of one test share one application data folder.
std::string CtrlList(const std::string& entries, int version = 1) {
  return "<ctrl version=\"" + std::to_string(version) + "\">" + entries + "</ctrl>";
}

// An empty percent or delay leaves the attribute out altogether, which differs from giving it as
// 0: Entry(3, 9, "") has only a product and the text 9.
std::string Entry(int product, int version, const std::string& percent = "10000", const std::string& delay = "") {
  std::string e = "<ctrl_version product=\"" + std::to_string(product) + "\"";
  if (!percent.empty()) e += " percent=\"" + percent + "\"";
  if (!delay.empty()) e += " delay=\"" + delay + "\"";
  return e + ">" + std::to_string(version) + "</ctrl_version>";
}

class RemoteCtrl : public testing::Test {
 protected:
  // Both outputs start at -1, so one that the call did not write cannot pass for the 0, 0 of a
  // product without a record.
  std::pair<int, int> Version(int product) {
    int version = -1, delay = -1;
    EXPECT_EQ(ctrl_.GetCtrlVersion(product, &version, &delay), S_OK);
    return {version, delay};
  }

  // The order of these members matters: the folder and the clock are built before the remote
  // control and destroyed after it, so it never runs without them.
  ZScopedAppData appData_;
  // Below three minutes of up-time the worker only logs, so the test alone feeds the control list.
  ZManualClock clock_{100000, 1700000000};
  ZQBWRemoteCtrl ctrl_{u"http://127.0.0.1:1/cv"};
};

TEST_F(RemoteCtrl, AnswersOnlyAfterInit) {
  int version = 0;
  // Before Init even a valid question fails. Afterwards a product without a record is a success
  // with 0 and 0, so a caller has to read version 0 as nothing announced.
  EXPECT_EQ(ctrl_.GetCtrlVersion(1, &version, nullptr), E_FAIL);
  ASSERT_EQ(ctrl_.Init(), S_OK);
  EXPECT_EQ(ctrl_.GetCtrlVersion(1, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(Version(1), std::make_pair(0, 0));
  EXPECT_EQ(ctrl_.GetCtrlVersion(1, &version, nullptr), S_OK);  // the delay is optional
  EXPECT_EQ(ctrl_.UnInit(), S_OK);
}

TEST_F(RemoteCtrl, ControlListGatesAndRequiredAttributes) {
  ASSERT_EQ(ctrl_.Init(), S_OK);
  // Of the five entries only products 2 and 4 take effect. The one without a product is passed
  // over and the parse still succeeds, so a faulty entry does not cost the entries after it.
  EXPECT_TRUE(
      ctrl_.ParseCtrlData(CtrlList(Entry(1, 7, "0") + Entry(2, 8, "10000") + Entry(3, 9, "") +
                                   "<ctrl_version percent=\"10000\">10</ctrl_version>" + Entry(4, 11, "10000", "0"))));
  EXPECT_EQ(Version(1), std::make_pair(0, 0));  // percent 0 never counts
  EXPECT_EQ(Version(2), std::make_pair(8, 0));  // 10000 counts everywhere
  EXPECT_EQ(Version(3), std::make_pair(0, 0));  // no percent
  EXPECT_EQ(Version(4), std::make_pair(11, 0));
  ctrl_.UnInit();
}

TEST_F(RemoteCtrl, DelayIsDrawnOnceBelowTheAnnouncedMinutes) {
  ASSERT_EQ(ctrl_.Init(), S_OK);
  ASSERT_TRUE(ctrl_.ParseCtrlData(CtrlList(Entry(1, 5, "10000", "2"))));
  // A delay of 2 minutes is 120 seconds, so the drawn value lies between 0 and 119.
  const auto [version, delay] = Version(1);
  EXPECT_EQ(version, 5);
  EXPECT_GE(delay, 0);
  EXPECT_LT(delay, 120);
  // 600 minutes span 36000 seconds, so a new draw would hardly land on the old value by chance.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ctrl_.ParseCtrlData(CtrlList(Entry(1, 5, "10000", "600"))));
  EXPECT_EQ(Version(1).second, delay);  // the same version keeps its first delay
  // A new version is what lets the delay change, and negative minutes give 0 instead of a negative
  // wait.
  ASSERT_TRUE(ctrl_.ParseCtrlData(CtrlList(Entry(1, 6, "10000", "-3"))));
  EXPECT_EQ(Version(1), std::make_pair(6, 0));
  ctrl_.UnInit();
}

TEST_F(RemoteCtrl, OtherListVersionsAndGarbageChangeNothing) {
  ASSERT_EQ(ctrl_.Init(), S_OK);
  // A well-formed list with another version is ignored but still returns true; false is kept for
  // text that cannot be parsed. In neither case are the records touched.
  EXPECT_TRUE(ctrl_.ParseCtrlData(CtrlList(Entry(1, 5), 2)));
  EXPECT_FALSE(ctrl_.ParseCtrlData("<ctrl version=\"1\"><ctrl_version"));
  EXPECT_FALSE(ctrl_.ParseCtrlData(""));
  EXPECT_EQ(Version(1), std::make_pair(0, 0));
  ctrl_.UnInit();
}

TEST_F(RemoteCtrl, RecordsSurviveInTheSharedFile) {
  ASSERT_EQ(ctrl_.Init(), S_OK);
  ASSERT_TRUE(ctrl_.ParseCtrlData(CtrlList(Entry(1, 5))));
  ctrl_.UnInit();
  // No list is fed to this second object, so version 5 can only come from what the first one
  // stored.
  ZQBWRemoteCtrl again(u"http://127.0.0.1:1/cv");
  ASSERT_EQ(again.Init(), S_OK);
  int version = 0;
  EXPECT_EQ(again.GetCtrlVersion(1, &version, nullptr), S_OK);
  EXPECT_EQ(version, 5);
  again.UnInit();
}

TEST(RemoteCtrlImpl, CountedInitAndBothInterfaceIds) {
  ZScopedAppData appData;
  ZManualClock clock(100000, 1700000000);
  IZQBWRemoteCtrl* ctrl = nullptr;
  ASSERT_EQ(CreateZQBWRemoteCtrlImpl(IID_IZQBWRemoteCtrl, reinterpret_cast<void**>(&ctrl)), S_OK);
  IZQBWRemoteCtrl* alt = nullptr;
  // Both ids lead to the same pointer, but each successful request hands out its own reference,
  // which is why alt and ctrl are both released at the end.
  ASSERT_EQ(ctrl->QueryInterface(IID_IZQBWRemoteCtrlAlt, reinterpret_cast<void**>(&alt)), S_OK);
  EXPECT_EQ(alt, ctrl);
  int version = 0;
  EXPECT_EQ(ctrl->GetCtrlVersion(1, &version), E_FAIL);
  EXPECT_EQ(ctrl->UnInit(), S_OK);  // unmatched: the count stays at zero
  ASSERT_EQ(ctrl->Init(), S_OK);
  EXPECT_EQ(ctrl->GetCtrlVersion(1, &version), S_OK);
  ASSERT_EQ(ctrl->Init(), S_OK);
  ctrl->UnInit();
  // Two Inits and one UnInit leave a count of 1, so lookups still work; the next UnInit brings it
  // to 0 and they fail.
  EXPECT_EQ(ctrl->GetCtrlVersion(1, &version), S_OK);
  ctrl->UnInit();
  EXPECT_EQ(ctrl->GetCtrlVersion(1, &version), E_FAIL);
  alt->Release();
  ctrl->Release();
}

// A process with a remote control whose worker runs (up-time past three minutes). Commands from
// the parent: "wake" runs the worker's tick, "later" moves the clock past the download throttle,
// "expect N" waits until product 1 has version N and answers "version V".
ZQBW_CHILD_ROUTINE(RemoteCtrlProcess) {
  // 200000 ms is past the 180000 ms of three minutes, unlike the 100000 ms used by the tests
  // above.
  ZManualClock clock(200000, GetUnixTime());
  ZQBWRemoteCtrl ctrl(Utf8ToWide(args.at(0)));
  if (ctrl.Init() != S_OK) return 1;
  SendToParent("ready");
  while (auto command = ReadFromParent(30000)) {
    if (*command == "quit") break;
    if (*command == "wake") ctrl.Wake();
    // The manual clock does not move by itself, so the throttle ends only through this command,
    // and a parent has to send it before "wake".
    if (*command == "later") clock.AdvanceMs(kCtrlDownloadIntervalMs);
    if (command->rfind("expect ", 0) == 0) {
      const int wanted = std::stoi(command->substr(7));
      int version = 0;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The worker updates on its own thread, so the answer is polled. The limit uses the steady
      // clock because the manual one stands still, and its 10 seconds are below the parent's 15,
      // so the parent receives the actual version and not just silence.
      while (ctrl.GetCtrlVersion(1, &version, nullptr) == S_OK && version != wanted &&
             std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      SendToParent("version " + std::to_string(version));
    }
  }
  ctrl.UnInit();
  return 0;
}

class RemoteCtrlProcesses : public testing::Test {
 protected:
  // The reply is in place before any child starts, because a child may download as soon as it is
  // inited.
  void SetUp() override { server_.SetReply(HttpTestReply::Status(200, "OK", CtrlList(Entry(1, 9)))); }
  bool Start(ChildProcess& child) {
    // Passing the same data folder to each child is what makes them share the records and the
    // download token.
    return child.Start("RemoteCtrlProcess", {server_.Url("/cv")},
                       {"ZQBW_COMMON_APPDATA=" + appData_.folder(), "ZQBW_TEST_GATEWAY=127.0.0.1"}) &&
           child.Expect("ready", 10000);
  }
  size_t Requests() const { return server_.Requests().size(); }

  ZScopedAppData appData_;
  HttpTestServer server_;
};

TEST_F(RemoteCtrlProcesses, OneDownloadsTheOtherFollowsTheSharedFile) {
  ChildProcess holder, follower;
  ASSERT_TRUE(Start(holder));
  ASSERT_TRUE(holder.Send("expect 9"));
  ASSERT_TRUE(holder.Expect("version 9", 15000));
  // The follower starts only after the holder has its version, which settles who downloads.
  ASSERT_TRUE(Start(follower));
  ASSERT_TRUE(follower.Send("expect 9"));
  ASSERT_TRUE(follower.Expect("version 9", 15000));
  EXPECT_EQ(Requests(), 1u);
  EXPECT_NE(server_.Requests()[0].find("GET /cv?uuid="), std::string::npos);

  server_.SetReply(HttpTestReply::Status(200, "OK", CtrlList(Entry(1, 10))));
  ASSERT_TRUE(holder.Send("later") && holder.Send("wake") && holder.Send("expect 10"));
  ASSERT_TRUE(holder.Expect("version 10", 15000));
  // The follower gets the same clock jump and wake-up as the holder, so it has every chance to
  // download; only then does the request count below prove something.
  ASSERT_TRUE(follower.Send("later") && follower.Send("wake") && follower.Send("expect 10"));
  EXPECT_TRUE(follower.Expect("version 10", 15000));
  EXPECT_EQ(Requests(), 2u);  // the follower never downloads
  holder.Send("quit");
  follower.Send("quit");
  EXPECT_TRUE(holder.WaitForExit(10000));
  EXPECT_TRUE(follower.WaitForExit(10000));
}

TEST_F(RemoteCtrlProcesses, AKilledHolderDoesNotBlockTheNext) {
  ChildProcess holder;
  ASSERT_TRUE(Start(holder));
  ASSERT_TRUE(holder.Send("expect 9"));
  ASSERT_TRUE(holder.Expect("version 9", 15000));
  // Killing skips UnInit, so the holder's code never gives the token back. The successor has to
  // obtain it all the same.
  holder.Kill();
  server_.SetReply(HttpTestReply::Status(200, "OK", CtrlList(Entry(1, 11))));
  ChildProcess next;
  ASSERT_TRUE(Start(next));
  ASSERT_TRUE(next.Send("expect 11"));
  // The shared file held version 9 at most, so 11 proves a download of its own.
  EXPECT_TRUE(next.Expect("version 11", 15000));
  EXPECT_EQ(Requests(), 2u);
  next.Send("quit");
  EXPECT_TRUE(next.WaitForExit(10000));
}

}  // namespace
