// The per-host guards: back-off schedule, the unusable-name window, the address cache and its file,
// the URL helpers and the network check.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "net/host_backoff.h"
#include "net/host_ip_cache.h"
#include "net/network_check.h"
#include "net/url_host.h"
#include "platform/clock.h"
#include "platform/network_routes.h"
#include "support/temp_dir.h"

namespace {

// Checks the guards that decide whether and where a request may go: how long a host is left alone,
// which address stands in for its name, and whether the machine has a network at all. The objects
// under test are not handed the ZManualClock; it takes effect by being constructed, so waits can
// be checked to the millisecond. Its first argument is the millisecond clock, its second the date
// in seconds. Rules with many inputs run from tables, and those with a history are walked through
// step by step in one test.
struct BackoffCase {
  const char* name;
  std::vector<int> events;
  uint32_t expectedWait;
};

class BackoffSchedule : public testing::TestWithParam<BackoffCase> {};

TEST_P(BackoffSchedule, WaitAfterEvents) {
  ZManualClock clock(1000, 1700000000);
  ZHostBackoff backoff;
  for (int kind : GetParam().events) backoff.RecordEvent(kind);
  EXPECT_EQ(backoff.GetWaitTime(), GetParam().expectedWait);
}

constexpr int F = kHostEventTransferFailed;
constexpr int B = kHostEventBadReply;
constexpr int S = kHostEventSuccess;

// Three plain failures cost nothing; the fourth starts a wait of 20000 ms and the fifth makes it
// 40000, while a bad reply starts it at once. A success sets the count to zero, so three failures
// on either side of one do not add up to six. Forty failures must give exactly 21600000 ms; equal
// steps of 20000 would reach just 37 * 20000 = 740000. The names become parts of test names, so
// they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Events, BackoffSchedule,
    testing::Values(BackoffCase{"three_failures", {F, F, F}, 0}, BackoffCase{"fourth_failure", {F, F, F, F}, 20000},
                    BackoffCase{"fifth_failure", {F, F, F, F, F}, 40000}, BackoffCase{"bad_reply_at_once", {B}, 20000},
                    BackoffCase{"bad_reply_twice", {B, B}, 40000}, BackoffCase{"success_clears", {F, F, F, F, F, S}, 0},
                    BackoffCase{"success_restarts_the_count", {F, F, F, S, F, F, F}, 0},
                    BackoffCase{"capped_at_six_hours", std::vector<int>(40, F), 21600000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostBackoff, NameStaysUnusableForHalfAnHourDespiteSuccesses) {
  ZManualClock clock(5000, 1700000000);
  ZHostBackoff backoff;
  backoff.RecordEvent(kHostEventNameUnusable);
  EXPECT_FALSE(backoff.IsUsable());
  clock.AdvanceMs(1000);
  backoff.RecordEvent(kHostEventSuccess);
  backoff.RecordEvent(kHostEventNameUnusable);  // does not restart the window
  // 5000 + 1000 + 1798999 = 1804999 on the clock, which is 1799999 ms after the first event and so
  // the last millisecond of the window. Had the second event restarted it, the window would run to
  // 1806000 and the check after the next step would fail.
  clock.AdvanceMs(1800000 - 1001);
  EXPECT_FALSE(backoff.IsUsable());
  // On its own this would start a wait of 20000 ms; the end of the window must wipe it as well.
  backoff.RecordEvent(kHostEventBadReply);
  clock.AdvanceMs(1);
  EXPECT_TRUE(backoff.IsUsable());
  EXPECT_EQ(backoff.GetWaitTime(), 0u);  // everything was reset
  EXPECT_EQ(backoff.GetLastTime(), 0u);
}

TEST(HostIPCache, CanSendQueryFollowsTheWait) {
  ZManualClock clock(100000, 1700000000);
  ZHostIPCache hosts("");
  const char* url = "http://query.zqbw.invalid/query2";
  EXPECT_EQ(hosts.CanSendQuery(url), 1);
  hosts.RecordEvent(url, kHostEventBadReply);
  EXPECT_EQ(hosts.CanSendQuery(url), 0);
  EXPECT_EQ(hosts.CanSendQuery("http://query.zqbw.invalid:8080/other"), 0);  // same host key
  EXPECT_EQ(hosts.CanSendQuery("http://cfg.zqbw.invalid/"), 1);
  clock.AdvanceMs(20000);
  EXPECT_EQ(hosts.CanSendQuery(url), 1);
  hosts.RecordEvent(url, kHostEventBadReply);
  hosts.RecordNetStateChange(true);
  EXPECT_EQ(hosts.CanSendQuery(url), 1);
}

// The key is the text after the scheme up to the first colon or, without one, up to the first
// slash. URLs that give the same key share their back-off and their cached address.
struct HostKeyCase {
  const char* url;
  const char* hostText;
};

class HostKeys : public testing::TestWithParam<HostKeyCase> {};

TEST_P(HostKeys, TakeTheStoredHostRule) { EXPECT_EQ(HostTextOfUrl(GetParam().url), GetParam().hostText); }

INSTANTIATE_TEST_SUITE_P(Urls, HostKeys,
                         testing::Values(HostKeyCase{"http://a.example/x", "a.example"},
                                         HostKeyCase{"http://10.1.2.3:8080/x", "10.1.2.3"},
                                         HostKeyCase{"a.example/x", "a.example"},
                                         HostKeyCase{"http://a.example", "a.example"},
                                         // only the first ':' counts, even inside the path
                                         HostKeyCase{"http://a.example/x:y", "a.example/x"}));

TEST(HostIPCache, RemembersOnlyValidAddresses) {
  ZHostIPCache hosts("");
  const char* url = "http://zns.zqbw.invalid/zns";
  std::string ip;
  EXPECT_EQ(hosts.GetCachedIP(url, ip), 0);
  // Each refusal must leave the cache as it was, which the second lookup shows. 1.2.3 is refused
  // here although the URL helpers take it for an address.
  EXPECT_EQ(hosts.RememberIP(url, "0.0.0.0"), 0);
  EXPECT_EQ(hosts.RememberIP(url, "not an address"), 0);
  EXPECT_EQ(hosts.RememberIP(url, "1.2.3"), 0);
  EXPECT_EQ(hosts.RememberIP(url, nullptr), 0);
  EXPECT_EQ(hosts.GetCachedIP(url, ip), 0);
  EXPECT_EQ(hosts.RememberIP(url, "127.0.0.7"), 1);
  ASSERT_EQ(hosts.GetCachedIP("http://zns.zqbw.invalid:81/other", ip), 1);
  EXPECT_EQ(ip, "127.0.0.7");
}

class AddressFile : public testing::Test {
 protected:
  TempDir folder_;
  // Initialised from folder_, so it has to be declared after it.
  std::string path_ = folder_.File("qip.che");
};

TEST_F(AddressFile, AddressesSurviveARestartAndExpire) {
  ZManualClock clock(100000, 1700000000);
  {
    ZHostIPCache hosts(path_);
    ASSERT_TRUE(hosts.loaded());
    EXPECT_EQ(hosts.RememberIP("http://a.zqbw.invalid/", "127.0.0.2"), 1);
    EXPECT_EQ(hosts.Flush(false), 1);
    clock.SetUnixTime(1700000000 + 604800);
    EXPECT_EQ(hosts.RememberIP("http://b.zqbw.invalid/", "127.0.0.3"), 1);
    // Seven days have passed by the date but no time by the millisecond clock: the save interval
    // follows that clock, while the age of an entry follows the date.
    EXPECT_EQ(hosts.Flush(false), 0);  // within 600000 ms of the last good save
    clock.AdvanceMs(600000);
    // Set again after the advance, so that the age is 604800 seconds whether or not AdvanceMs
    // moves the date too.
    clock.SetUnixTime(1700000000 + 604800);  // "a" is exactly seven days old: kept
  }                                          // the destructor saves
  std::string ip;
  {
    ZHostIPCache hosts(path_);
    ASSERT_EQ(hosts.GetCachedIP("http://a.zqbw.invalid/", ip), 1);
    EXPECT_EQ(ip, "127.0.0.2");
    ASSERT_EQ(hosts.GetCachedIP("http://b.zqbw.invalid/", ip), 1);
    EXPECT_EQ(ip, "127.0.0.3");
    clock.SetUnixTime(1700000000 + 604801);
    EXPECT_EQ(hosts.RememberIP("http://c.zqbw.invalid/", "127.0.0.4"), 1);
  }
  ZHostIPCache hosts(path_);
  EXPECT_EQ(hosts.GetCachedIP("http://a.zqbw.invalid/", ip), 0);  // older than seven days
  EXPECT_EQ(hosts.GetCachedIP("http://b.zqbw.invalid/", ip), 1);
}

TEST_F(AddressFile, UnreadableFileLeavesAddressesOffButBackoffOn) {
  std::filesystem::create_directories(path_);  // a folder where the file should be
  ZHostIPCache hosts(path_);
  EXPECT_FALSE(hosts.loaded());
  EXPECT_EQ(hosts.RememberIP("http://a.zqbw.invalid/", "127.0.0.2"), 0);
  EXPECT_EQ(hosts.Flush(true), 0);
  hosts.RecordEvent("http://a.zqbw.invalid/", kHostEventBadReply);
  EXPECT_EQ(hosts.GetWaitTime("http://a.zqbw.invalid/"), 20000u);
}

struct UrlCase {
  const char* url;
  int isHostName;
  const char* replaced;  // with 10.0.0.1; NULL when the rewrite fails
};

class UrlHosts : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlHosts, NameTestAndRewrite) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(IsHostName(c.url), c.isHostName);
  std::string out;
  EXPECT_EQ(ReplaceHostWithIP(c.url, "10.0.0.1", out), c.replaced ? 1 : 0);
  // Comparing a string with a null pointer is undefined, so a failed rewrite is judged by its
  // return value alone.
  if (c.replaced) {
    EXPECT_EQ(out, c.replaced);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlHosts,
    testing::Values(UrlCase{"http://query.zqbw.invalid/query2?a=1", 1, "http://10.0.0.1/query2?a=1"},
                    UrlCase{"http://127.0.0.2:8080/uploadsample", 0, "http://10.0.0.1:8080/uploadsample"},
                    UrlCase{"https://cfg.zqbw.invalid:8443/x", 1, "https://10.0.0.1:8443/x"},
                    UrlCase{"zns.zqbw.invalid/zns", 1, "http://10.0.0.1/zns"},
                    // the short form "1.2.3" is an address to the URL parser, as to inet_addr
                    UrlCase{"http://1.2.3/", 0, "http://10.0.0.1/"}, UrlCase{nullptr, 0, nullptr},
                    UrlCase{"http://", 0, nullptr}, UrlCase{"http://exa mple/", 0, nullptr}));

TEST(LoopbackGuard, KnowsLoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "localhost.example", "10.0.0.1", "127.0.0", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(NetworkRoutes, ParsesTheKernelTable) {
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "garbage line\n";
  const auto routes = ParseProcNetRoute(table);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].destination, 0u);
  EXPECT_EQ(routes[0].gateway, *ParseDottedIPv4("192.0.2.1"));
  EXPECT_EQ(routes[1].mask, *ParseDottedIPv4("255.255.255.0"));
}

TEST(NetworkRoutes, DefaultRouteOrALargeTableMeansUp) {
  // The fields run destination, mask, gateway. A destination and mask of zero match every address,
  // which makes the second one a default route.
  const NetworkRoute local{*ParseDottedIPv4("192.0.2.0"), *ParseDottedIPv4("255.255.255.0"), 0};
  const NetworkRoute defaultRoute{0, 0, *ParseDottedIPv4("192.0.2.1")};
  EXPECT_FALSE(RoutesMeanNetworkUp({}));
  EXPECT_FALSE(RoutesMeanNetworkUp(std::vector<NetworkRoute>(51, local)));
  EXPECT_TRUE(RoutesMeanNetworkUp(std::vector<NetworkRoute>(52, local)));
  EXPECT_TRUE(RoutesMeanNetworkUp({local, defaultRoute}));
}

class NetworkCheck : public testing::Test {
 protected:
  void TearDown() override { unsetenv("ZQBW_TEST_GATEWAY"); }
};

TEST_F(NetworkCheck, UpIsReusedForOneSecondDownNever) {
  // The last result is kept for the whole process, so the clock starts far from the times other
  // tests use and the first check is a real one.
  ZManualClock clock(0x10000000, 1700000000);
  setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
  EXPECT_EQ(GetDefaultGateway(), *ParseDottedIPv4("127.0.0.1"));
  EXPECT_EQ(IsNetworkAvailable(), 1);
  setenv("ZQBW_TEST_GATEWAY", "none", 1);
  clock.AdvanceMs(999);
  EXPECT_EQ(IsNetworkAvailable(), 1);  // reused
  clock.AdvanceMs(1);
  EXPECT_EQ(IsNetworkAvailable(), 0);
  EXPECT_FALSE(GetDefaultGateway().has_value());
  setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
  EXPECT_EQ(IsNetworkAvailable(), 1);  // a down result is checked again at once
}

}  // namespace
