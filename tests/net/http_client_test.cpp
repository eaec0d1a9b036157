// Result codes of the HTTP client against scripted answers, the response cap, the download file,
// the progress sink, the host back-off, the IP fallback and the loopback guard.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "net/http_result.h"
#include "net/http_test_support.h"
#include "net/url_host.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

// Runs a ZHttpClient from the shared fixture against a loopback server that gives scripted
// answers, and checks the result code for each way a request can end. The client and the tests
// share hosts_: the client records there how a host fared and consults it before a request, while
// tests plant failures or addresses in it and read back what a transfer left. Where waits matter,
// a ZManualClock holds time still. The proxy is process-wide, so a test that sets one clears it
// before it ends.
struct ScriptedCase {
  const char* name;
  HttpTestReply reply;
  // When on, the answer must carry a content tag that fits its length, and that length must be
  // within the cap; otherwise it is refused with no body kept. A wrong reason phrase fails too,
  // but is reported with the body already taken in, which is why that case expects 3 bytes.
  bool verify;
  uint32_t maxResponse;
  int timeoutMs;
  HttpResult expected;
  // Counts what the client kept even when the request failed: a timeout after 10 bytes leaves 10,
  // and a body one byte past a cap of 10 also leaves 10.
  size_t expectedBodyBytes;
};

HttpTestReply WithTag(HttpTestReply reply, uint32_t tag) {
  reply.contentTag = tag;
  return reply;
}

HttpTestReply StallAfter(std::string body, size_t bytes) {
  HttpTestReply reply;
  reply.body = std::move(body);
  reply.stallAfterBodyBytes = bytes;
  return reply;
}

HttpTestReply Reset() {
  HttpTestReply reply;
  reply.reset = true;
  return reply;
}

// Pieces show that the cap counts the whole body and not each piece: 8 + 8 = 16 fit under 20, and
// of the next 8 just 4 are kept.
HttpTestReply Slow(std::string body, size_t piece) {
  HttpTestReply reply;
  reply.body = std::move(body);
  reply.slowPieceBytes = piece;
  return reply;
}

constexpr uint32_t kCap = ZHttpClient::kDefaultMaxResponseSize;

class ScriptedAnswers : public HttpClientFixture, public testing::WithParamInterface<ScriptedCase> {};

TEST_P(ScriptedAnswers, GiveTheirResultCode) {
  const ScriptedCase& c = GetParam();
  server_.SetReply(c.reply);
  client_.SetVerifyResponse(c.verify);
  client_.SetMaxResponseSize(c.maxResponse);
  const HttpResult result = client_.DoRequestUtf8(c.timeoutMs, server_.Url("/q").c_str(), 0, -1, nullptr, 0);
  EXPECT_EQ(result, c.expected) << std::hex << result;
  EXPECT_EQ(client_.GetResponseSize(), c.expectedBodyBytes);
  EXPECT_STREQ(client_.GetServerIP(), "127.0.0.1");
}

// The low half of a result names the cause. For a refused status it is the HTTP code: 0x012C is
// 300, 0x012D is 301, 0x0194 is 404, while 204 counts as success. 0x0017 is 23, libcurl's number
// for a write error, and here also stands for a failed check. The tag is the body length XORed
// with a constant, so 3 ^ 0x7A3C91E5 is right for abc and leaves the reason phrase as the one
// thing wrong. With the check on, a length of 10 passes a cap of 10 and fails a cap of 9.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptedAnswers,
    testing::Values(
        ScriptedCase{"ok_tagged_and_checked", HttpTestReply::Tagged("answer"), true, kCap, 2000, kHttpOk, 6},
        ScriptedCase{"no_content_unchecked", HttpTestReply::Status(204, "No Content"), false, kCap, 2000, kHttpOk, 0},
        ScriptedCase{"moved", HttpTestReply::Status(301, "Moved Permanently", "x"), false, kCap, 2000, 0xFFFF012D, 1},
        ScriptedCase{"not_found", HttpTestReply::Status(404, "Not Found", "nope"), false, kCap, 2000, 0xFFFF0194, 4},
        ScriptedCase{"bad_content_tag", WithTag(HttpTestReply::Tagged("answer"), 12345), true, kCap, 2000, 0xFFFF0017,
                     0},
        ScriptedCase{"no_content_tag_checked", HttpTestReply::Status(200, "OK", "answer"), true, kCap, 2000, 0xFFFF0017,
                     0},
        ScriptedCase{"tagged_length_above_cap", HttpTestReply::Tagged("0123456789"), true, 9, 2000, 0xFFFF0017, 0},
        ScriptedCase{"tagged_length_at_cap", HttpTestReply::Tagged("0123456789"), true, 10, 2000, kHttpOk, 10},
        ScriptedCase{"multiple_choices", HttpTestReply::Status(300, "Multiple Choices", "x"), false, kCap, 2000,
                     0xFFFF012C, 1},
        ScriptedCase{"wrong_reason_checked", WithTag(HttpTestReply::Status(200, "Fine", "abc"), 3 ^ 0x7A3C91E5), true,
                     kCap, 2000, 0xFFFF0017, 3},
        ScriptedCase{"wrong_reason_unchecked", HttpTestReply::Status(200, "Fine", "abc"), false, kCap, 2000, kHttpOk,
                     3},
        ScriptedCase{"body_exactly_at_cap", HttpTestReply::Status(200, "OK", "0123456789"), false, 10, 2000, kHttpOk,
                     10},
        ScriptedCase{"body_past_cap", HttpTestReply::Status(200, "OK", "0123456789A"), false, 10, 2000,
                     MakeHttpResult(kCurlWriteError), 10},
        ScriptedCase{"slow_body_past_cap", Slow(std::string(64, 'b'), 8), false, 20, 2000,
                     MakeHttpResult(kCurlWriteError), 20},
        ScriptedCase{"stall_after_body_bytes", StallAfter(std::string(100, 'z'), 10), false, kCap, 300,
                     MakeHttpResult(kHttpTimeoutAfterBody), 10},
        ScriptedCase{"stall_before_body", StallAfter(std::string(100, 'z'), 0), false, kCap, 300,
                     MakeHttpResult(kCurlTimeout), 0},
        ScriptedCase{"reset_instead_of_answer", Reset(), false, kCap, 2000, MakeHttpResult(56, ECONNRESET), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientFixture, ClosedPortIsCouldNotConnectWithTheSystemError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
  EXPECT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0),
            MakeHttpResult(kCurlCouldNotConnect, ECONNREFUSED));
}

// A listener that takes no more connections: SYNs beyond its backlog are dropped, so connecting
// times out.
class FullListener {
 public:
  FullListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // bind was given port 0, so the system chose one; the address now holds it, which the fillers
    // also need to connect.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 0);
    for (int& filler : fillers_) {
      // Non-blocking, because a connect that the full queue leaves unanswered would otherwise hold
      // up the constructor. The sockets stay open until the destructor, so the queue stays full
      // for as long as the listener exists.
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~FullListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
  int fillers_[4] = {};
};

TEST_F(HttpClientFixture, TimeoutBeforeConnectingIsCouldNotConnect) {
  FullListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  // libcurl itself ends this with its timeout code; as no connection was made, the client reports
  // a connect failure instead. That sets it apart from stall_before_body, where the server was
  // reached. Just the low half is compared, which leaves out any system error.
  EXPECT_EQ(HttpResultLow(client_.DoRequestUtf8(300, url.c_str(), 0, -1, nullptr, 0)), kCurlCouldNotConnect);
}

TEST_F(HttpClientFixture, NullUrlsAndNoNetwork) {
  EXPECT_EQ(client_.DoRequestUtf8(1000, nullptr, 0, -1, nullptr, 0), kHttpNullUtf8Url);
  EXPECT_EQ(client_.DoRequest(1000, nullptr, 0, -1, nullptr, 0), 2u);
  ZManualClock clock(0x40000000, 1700000000);  // far from the last network check, so it runs again
  setenv("ZQBW_TEST_GATEWAY", "none", 1);
  EXPECT_EQ(client_.DoRequestUtf8(1000, server_.Url().c_str(), 0, -1, nullptr, 0), 0xFFFF03EEu);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(hosts_.GetLastFailedTime(server_.Url().c_str()), 0u);  // no host event
}

class CountingSink : public IZHttpProgressCallback {
 public:
  int OnSendData(int percent, double, double remaining, void* userData) override {
    EXPECT_EQ(userData, this);
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    EXPECT_GE(remaining, 0.0);
    ++sendCalls;
    return sendAnswer;
  }
  int OnRecvData(int bytes, void* userData) override {
    EXPECT_EQ(userData, this);
    received += bytes;
    return recvAnswer;
  }
  int IsCancelled(void*) override { return cancelled; }

  int sendCalls = 0;
  int received = 0;
  int sendAnswer = 1;
  int recvAnswer = 1;
  int cancelled = 0;
};

struct SinkCase {
  const char* name;
  int sendAnswer, recvAnswer, cancelled;
  HttpResult expected;
};

class SinkAnswers : public HttpClientFixture, public testing::WithParamInterface<SinkCase> {};

TEST_P(SinkAnswers, StopOrFollowTheTransfer) {
  const SinkCase& c = GetParam();
  CountingSink sink;
  sink.sendAnswer = c.sendAnswer;
  sink.recvAnswer = c.recvAnswer;
  sink.cancelled = c.cancelled;
  client_.SetProgressCallback(&sink, &sink);
  server_.SetReply(HttpTestReply::Status(200, "OK", std::string(3000, 'r')));
  // The temporary string ends with this statement, before the request is sent.
  ASSERT_EQ(client_.AddFileData("f", std::string(5000, 'u').data(), 5000), 0);
  EXPECT_EQ(client_.DoRequestUtf8(2000, server_.Url().c_str(), 1, -1, nullptr, 0), c.expected);
  // A stopped transfer may end after any number of calls, so the counts are checked for the
  // complete one alone.
  if (c.expected == kHttpOk) {
    EXPECT_GT(sink.sendCalls, 0);
    EXPECT_EQ(sink.received, 3000);
  }
}

// Cancelling or refusing the upload gives libcurl's abort code. Refusing received bytes counts as
// a failed write instead, so a caller that stops a download this way sees the same code as for a
// body past the cap.
INSTANTIATE_TEST_SUITE_P(Sinks, SinkAnswers,
                         testing::Values(SinkCase{"goes_on", 1, 1, 0, kHttpOk},
                                         SinkCase{"cancelled", 1, 1, 1, MakeHttpResult(kCurlAbortedByCallback)},
                                         SinkCase{"refuses_upload", 0, 1, 0, MakeHttpResult(kCurlAbortedByCallback)},
                                         SinkCase{"refuses_download", 1, 0, 0, MakeHttpResult(kCurlWriteError)}),
                         [](const auto& info) { return std::string(info.param.name); });

class DownloadFile : public HttpClientFixture {
 protected:
  std::string Contents() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempDir folder_;
  std::string path_ = folder_.File("download.bin");
};

TEST_F(DownloadFile, ShorterDownloadLeavesNoStaleBytes) {
  // The temporary stream closes at the end of the statement, so all 100 bytes are in the file
  // before the request. The 5 bytes of the answer must replace them, not just overwrite the first
  // 5.
  std::ofstream(path_, std::ios::binary) << std::string(100, 'X');
  server_.SetReply(HttpTestReply::Status(200, "OK", "fresh"));
  ASSERT_EQ(client_.DoRequestUtf8(2000, server_.Url().c_str(), 0, -1, path_.c_str(), 0), kHttpOk);
  EXPECT_EQ(Contents(), "fresh");
  EXPECT_EQ(client_.GetResponseSize(), 0u);  // the answer went to the file
}

TEST_F(DownloadFile, CapAppliesToTheFile) {
  server_.SetReply(HttpTestReply::Status(200, "OK", std::string(50, 'd')));
  client_.SetMaxResponseSize(20);
  EXPECT_EQ(client_.DoRequestUtf8(2000, server_.Url().c_str(), 0, -1, path_.c_str(), 0),
            MakeHttpResult(kCurlWriteError));
  // The part that fits stays on disk after the failure, so a file left behind is no sign of a
  // complete download.
  EXPECT_EQ(Contents(), std::string(20, 'd'));
}

TEST_F(DownloadFile, UncreatableFileIsItsOwnCode) {
  EXPECT_EQ(client_.DoRequestUtf8(2000, server_.Url().c_str(), 0, -1, "/nonexistent/zqbw/out.bin", 0),
            MakeHttpResult(kHttpDownloadFileFailed));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClientFixture, HostInBackoffIsRefusedUnlessForced) {
  ZManualClock clock(500000, 1700000000);
  const std::string url = server_.Url("/b");
  for (int i = 0; i < 4; ++i) hosts_.RecordEvent(url.c_str(), kHostEventTransferFailed);
  ASSERT_EQ(hosts_.GetWaitTime(url.c_str()), 20000u);

  EXPECT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), MakeHttpResult(kHttpHostBackedOff));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(hosts_.GetWaitTime(url.c_str()), 20000u);  // a refused request records nothing

  // The last argument forces the request through the wait. Its success clears the failures, so the
  // next part has to plant them again.
  EXPECT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 1), kHttpOk);
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(hosts_.GetWaitTime(url.c_str()), 0u);

  // The wait runs out by itself too.
  for (int i = 0; i < 4; ++i) hosts_.RecordEvent(url.c_str(), kHostEventTransferFailed);
  clock.AdvanceMs(19999);
  EXPECT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), MakeHttpResult(kHttpHostBackedOff));
  // The clock now stands at exactly 500000 + 20000, and the wait ends at that millisecond, not one
  // later.
  clock.AdvanceMs(1);
  EXPECT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), kHttpOk);
}

TEST_F(HttpClientFixture, FailuresAreRecordedPerHost) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
  // Each request must record exactly one failure: four give 20000 ms, and a fifth record would
  // give 40000. None of the four is refused by the back-off itself, since three failures start no
  // wait.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(HttpResultLow(client_.DoRequestUtf8(500, closed.c_str(), 0, -1, nullptr, 0)), 7);
  EXPECT_EQ(hosts_.GetWaitTime(closed.c_str()), 20000u);
}

// A name that stops resolving to a working address is retried on its last good address.
TEST_F(HttpClientFixture, HostNameFallsBackToItsLastGoodAddress) {
  ZManualClock clock(100000, 1700000000);
  const std::string port = std::to_string(server_.port());
  const std::string url = "http://localhost:" + port + "/n";
  client_.SetResolveOverrides({"localhost:" + port + ":127.0.0.1"});
  ASSERT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), kHttpOk);
  std::string ip;
  ASSERT_EQ(hosts_.GetCachedIP(url.c_str(), ip), 1);  // remembered from the good transfer
  EXPECT_EQ(ip, "127.0.0.1");

  // Now the name points where nothing listens.
  client_.SetResolveOverrides({"localhost:" + port + ":127.0.0.9"});
  // Two attempts in one call: the name leads to an address where the connect fails, so the client
  // repeats the request with the remembered address in the URL, and the caller sees just the
  // success.
  ASSERT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), kHttpOk);
  ASSERT_TRUE(server_.WaitForRequests(2));
  // The address in the Host header shows that the URL itself was rewritten, not just the name
  // resolved otherwise.
  EXPECT_NE(server_.Requests()[1].find("Host: 127.0.0.1:" + port + "\r\n"), std::string::npos);
  EXPECT_FALSE(hosts_.IsHostUsable(url.c_str()));

  // While the name is unusable the address is used at once, with no failed attempt first.
  EXPECT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), kHttpOk);
  EXPECT_EQ(hosts_.GetLastFailedTime(url.c_str()), 100000u);  // the one failure of the fallback run
  EXPECT_EQ(server_.Requests().size(), 3u);

  clock.AdvanceMs(1800000);
  EXPECT_TRUE(hosts_.IsHostUsable(url.c_str()));
}

TEST_F(HttpClientFixture, NameInBackoffStillFallsBackToItsLastGoodAddress) {
  ZManualClock clock(100000, 1700000000);
  const std::string port = std::to_string(server_.port());
  const std::string url = "http://localhost:" + port + "/b";
  ASSERT_EQ(hosts_.RememberIP(url.c_str(), "127.0.0.1"), 1);
  for (int i = 0; i < 4; ++i) hosts_.RecordEvent(url.c_str(), kHostEventTransferFailed);
  ASSERT_EQ(hosts_.GetWaitTime(url.c_str()), 20000u);

  EXPECT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), kHttpOk);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_NE(server_.Requests()[0].find("Host: 127.0.0.1:" + port + "\r\n"), std::string::npos);
  EXPECT_EQ(hosts_.GetWaitTime(url.c_str()), 20000u);  // the refused first try recorded nothing
  EXPECT_FALSE(hosts_.IsHostUsable(url.c_str()));      // the address worked where the name did not
}

TEST_F(HttpClientFixture, NameWithoutCachedAddressFailsPlainly) {
  const std::string port = std::to_string(server_.port());
  const std::string url = "http://localhost:" + port + "/n";
  client_.SetResolveOverrides({"localhost:" + port + ":127.0.0.9"});
  EXPECT_EQ(HttpResultLow(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0)), kCurlCouldNotConnect);
  EXPECT_TRUE(server_.Requests().empty());
  // A name is marked unusable when its address worked where the name failed; with no address to
  // try, the failure proves nothing against the name.
  EXPECT_TRUE(hosts_.IsHostUsable(url.c_str()));
}

// With ZQBW_LOOPBACK_ONLY=1 nothing leaves 127.0.0.0/8, not even a name lookup.
TEST_F(HttpClientFixture, LoopbackGuardRefusesOtherHosts) {
  // Stops the test when the guard is off, since the requests below could then leave the machine.
  ASSERT_TRUE(IsLoopbackOnlyMode());
  for (const char* url : {"http://192.0.2.1/", "http://query.zqbw.invalid/query2", "https://[2001:db8::1]/"}) {
    EXPECT_EQ(client_.DoRequestUtf8(1000, url, 0, -1, nullptr, 0), MakeHttpResult(kHttpOutsideLoopback)) << url;
    EXPECT_EQ(hosts_.GetLastFailedTime(url), 0u);
  }
  // The IP fallback is guarded too: a cached outside address is never used.
  const std::string port = std::to_string(server_.port());
  const std::string url = "http://localhost:" + port + "/";
  // The cache itself accepts an outside address, so the client has to refuse it at the moment of
  // use.
  ASSERT_EQ(hosts_.RememberIP(url.c_str(), "192.0.2.1"), 1);
  client_.SetResolveOverrides({"localhost:" + port + ":127.0.0.9"});
  EXPECT_EQ(HttpResultLow(client_.DoRequestUtf8(1000, url.c_str(), 0, -1, nullptr, 0)), kHttpOutsideLoopback);
  // So is a proxy.
  Curl_Data_Manager::Instance().SetProxy(u"192.0.2.1", 3128, nullptr, nullptr, CURLPROXY_HTTP);
  // The URL is on loopback, but the connection would go to the proxy, so the proxy's address is
  // judged as well.
  EXPECT_EQ(client_.DoRequestUtf8(1000, server_.Url().c_str(), 0, -1, nullptr, 0),
            MakeHttpResult(kHttpOutsideLoopback));
  // A failed EXPECT does not leave the test, so this line is still reached and later tests do not
  // inherit the proxy.
  Curl_Data_Manager::Instance().ClearProxy();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClientFixture, ResetKeepsTheCheckAndTheCap) {
  server_.SetReply(HttpTestReply::Status(200, "OK", "0123456789"));
  client_.SetVerifyResponse(true);
  client_.SetMaxResponseSize(5);
  ASSERT_EQ(client_.AddField("c", "v"), 0);
  client_.Reset();
  EXPECT_EQ(client_.DoRequestUtf8(2000, server_.Url().c_str(), 1, -1, nullptr, 0), 0xFFFF0017u);
  // The field is gone and just the closing line of the multipart body remains, while the check
  // switched on before the reset still refuses the untagged answer.
  EXPECT_EQ(BodyOf(OnlyRequest()), "---TandemFoxglow---\r\n");
}

// Sets environment variables for one test and puts back what was there.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    Remember(name);
    setenv(name, value, 1);
  }
  void Unset(const char* name) {
    Remember(name);
    unsetenv(name);
  }
  // Values go back in the order they were saved, so each name is to be changed once per object.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    const char* old = getenv(name);
    // Copied at once, because setenv may invalidate what getenv returned. An unset variable is
    // kept apart from an empty one, so that it ends up unset again.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without a proxy set by the host a transfer is direct, whatever proxy the environment names, and
// the host's address is remembered from it.
TEST_F(HttpClientFixture, EnvironmentProxiesAreNotUsed) {
  HttpTestServer environmentProxy;
  ScopedEnvironment environment;
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    environment.Set(name, environmentProxy.Url().c_str());
  }
  // An exception list that covers localhost would keep libcurl off the proxy and let the test pass
  // for the wrong reason.
  for (const char* name : {"no_proxy", "NO_PROXY"}) environment.Unset(name);
  const std::string port = std::to_string(server_.port());
  const std::string url = "http://localhost:" + port + "/direct";
  client_.SetResolveOverrides({"localhost:" + port + ":127.0.0.1"});
  ASSERT_EQ(client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0), kHttpOk);
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_TRUE(environmentProxy.Requests().empty());
  std::string ip;
  EXPECT_EQ(hosts_.GetCachedIP(url.c_str(), ip), 1);
}

// Through a proxy the peer's address is the proxy's: it is never remembered as the host's.
TEST_F(HttpClientFixture, AnswerThroughAProxyLeavesNoAddressForTheHost) {
  HttpTestServer proxy;  // answers the proxied request itself
  Curl_Data_Manager::Instance().SetProxy(u"127.0.0.1", proxy.port(), nullptr, nullptr, CURLPROXY_HTTP);
  const std::string url = "http://localhost:" + std::to_string(server_.port()) + "/proxied";
  const HttpResult result = client_.DoRequestUtf8(2000, url.c_str(), 0, -1, nullptr, 0);
  // Cleared before the ASSERT lines, which leave the test at once on failure and would pass the
  // proxy on to later tests.
  Curl_Data_Manager::Instance().ClearProxy();
  ASSERT_EQ(result, kHttpOk);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_NE(proxy.Requests()[0].find("GET " + url), std::string::npos);
  std::string ip;
  EXPECT_EQ(hosts_.GetCachedIP(url.c_str(), ip), 0);
}

// The low half decides the wording: 0x0194 is 404 and so reads as a status, while 7 is a libcurl
// code. A system error is added when the result holds one, here ECONNREFUSED, which is 111 on
// Linux.
TEST(HttpResultText, NamesEachKindOfCode) {
  EXPECT_EQ(DescribeHttpResult(kHttpOk), "ok");
  EXPECT_EQ(DescribeHttpResult(MakeHttpResult(kHttpHostBackedOff)), "host in back-off");
  EXPECT_EQ(DescribeHttpResult(0xFFFF0194), "HTTP status 404");
  EXPECT_EQ(DescribeHttpResult(MakeHttpResult(kCurlCouldNotConnect, ECONNREFUSED)),
            "libcurl error 7: Couldn't connect to server, system error 111");
}

}  // namespace
