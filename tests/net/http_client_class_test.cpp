// The exported HTTP client class as a host uses it, the process-wide libcurl state, and transfers
// through real proxies (tinyproxy for HTTP, microsocks for SOCKS5) started on loopback.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/curl_data_manager.h"
#include "net/host_ip_cache.h"
#include "net/http_client.h"
#include "net/http_result.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "support/http_test_server.h"
#include "support/test_proxy.h"
#include "zqbw/izqbw_http_client.h"
#include "zqbw/zqbw.h"

namespace {

// The tests drive the client in two ways: as objects created through the exported factory of the
// built module, which is loaded with dlopen, and through the manager and client classes linked
// into this program. Each test has a loopback server of its own, so its request list starts empty.
// Proxy settings outlive the object that made them, so TearDown clears them through a module
// object and on this program's own manager; without that, a test could send through the proxy of
// the one before it.
constexpr char kProxyPassword[] = "s3cret-pw";

// The module loaded as a host loads it, once for the whole program.
class LoadedModule {
 public:
  // RTLD_NOW makes an unresolved function fail the load here rather than at some later call.
  // RTLD_LOCAL keeps the module's symbols out of the global scope, so its two entry points are
  // looked up through the handle.
  LoadedModule() : handle_(dlopen(ZQBW_MODULE_FILE, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_) {
      create_ = reinterpret_cast<decltype(create_)>(dlsym(handle_, "CreateObjectByClassId"));
      canUnload_ = reinterpret_cast<decltype(canUnload_)>(dlsym(handle_, "CanUnloadNow"));
    }
  }
  // The static is set up once even when threads race for it, and the object is never deleted, so
  // the module stays loaded to the end of the process.
  static const LoadedModule& Get() {
    static const LoadedModule* module = new LoadedModule();
    return *module;
  }
  // Create and CanUnload call their pointers unchecked, so this has to hold first; SetUp asserts
  // it.
  bool ok() const { return create_ && canUnload_; }
  HRESULT Create(const GUID* clsid, const GUID* iid, void** out) const { return create_(clsid, iid, out); }
  HRESULT CanUnload() const { return canUnload_(); }

 private:
  void* handle_;
  HRESULT (*create_)(const GUID*, const GUID*, void**) = nullptr;
  HRESULT (*canUnload_)() = nullptr;
};

class HttpClientClass : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Everything this program logs is kept, so that the test can show what never is.
    // One file per process: ctest runs the cases of this program side by side.
    logPath_ = PathJoin(GetModuleFolder(), Utf8ToWide("http-class-test-" + std::to_string(getpid()) + ".log"));
    // Process ids come round again, so a file left by an earlier run could bear the same name.
    std::filesystem::remove(ToFsPath(logPath_));
    GetLogger(LOG_NORMAL, logPath_.c_str());
  }
  void SetUp() override {
    // With this gateway the network check reports up, even on a machine without a network.
    setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
    ASSERT_TRUE(module_.ok()) << dlerror();
  }
  void TearDown() override {
    if (ZRefPtr<IZQBWHttpClient> client = Create()) client->SetNetProxyInfo(0, nullptr, 0, nullptr, nullptr);
    Curl_Data_Manager::Instance().ClearProxy();
    unsetenv("ZQBW_TEST_GATEWAY");
  }

  ZRefPtr<IZQBWHttpClient> Create(const IID& iid = IID_IZQBWHttpClient) {
    ZRefPtr<IZQBWHttpClient> client;
    EXPECT_EQ(module_.Create(&CLSID_ZQBWHttpClientImpl, &iid, client.put_void()), S_OK);
    return client;
  }
  // Copies the bytes by length, so zero bytes survive, and gives an empty string when there is no
  // answer.
  static std::string Body(IZQBWHttpClient* client) {
    const uint8_t* data = client->GetResponseData();
    return data ? std::string(reinterpret_cast<const char*>(data), client->GetResponseSize()) : std::string();
  }
  static std::string LogText() {
    std::ifstream in(ToFsPath(logPath_));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  uint32_t Get(IZQBWHttpClient* client, const std::string& path = "/") {
    return client->DoRequest(Utf8ToWide(server_.Url(path)).c_str(), 0, 3000, -1, nullptr);
  }

  static inline WString logPath_;
  const LoadedModule& module_ = LoadedModule::Get();
  HttpTestServer server_;
};

TEST_F(HttpClientClass, IsCreatedPerCallAndAnswersItsInterfaces) {
  ASSERT_EQ(module_.CanUnload(), S_OK);
  ZRefPtr<IZQBWHttpClient> a = Create();
  ZRefPtr<IZQBWHttpClient> b = Create(IID_IZQBWHttpClientAlt);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(module_.CanUnload(), S_FALSE);
  ZRefPtr<IUnknown> unknown;
  // Asking for IUnknown must give one and the same pointer for an object, the COM rule for telling
  // objects apart.
  EXPECT_EQ(a->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(a.get()));
  // Starts as a non-null value so that the test can see the failed query clear it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(a->QueryInterface(MakeGuid("1E0F961C-8077-45FF-828C-DE3779E242EB"), &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // This is a second reference to the first object, so resetting a and b alone would leave the
  // module in use.
  unknown.reset();
  a.reset();
  b.reset();
  EXPECT_EQ(module_.CanUnload(), S_OK);

  // A creation that fails on the interface id must leave no object counted, or the module could
  // not report itself unloadable again.
  IZQBWHttpClient* none = nullptr;
  const IID wrong = MakeGuid("00000000-0000-0000-0000-0000000000AA");
  EXPECT_EQ(module_.Create(&CLSID_ZQBWHttpClientImpl, &wrong, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(module_.CanUnload(), S_OK);
}

TEST_F(HttpClientClass, ForwardsBodiesAndAnswers) {
  server_.SetReply(HttpTestReply::Status(200, "OK", "pong"));
  ZRefPtr<IZQBWHttpClient> client = Create();
  EXPECT_EQ(client->SetProgressCallback(nullptr, this), 0);  // no sink: transfers still run to the end
  ASSERT_EQ(client->AddField("c", "1"), 0);
  ASSERT_EQ(client->AddIntField("n", 7), 0);
  ASSERT_EQ(client->AddFileData("q", "abc", 3), 0);
  EXPECT_EQ(client->DoRequest(Utf8ToWide(server_.Url("/p")).c_str(), 1, 3000, -1, nullptr), 0u);
  EXPECT_EQ(Body(client.get()), "pong");
  EXPECT_STREQ(client->GetServerIP(), "127.0.0.1");
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_NE(server_.Requests()[0].find("filename=\"q\""), std::string::npos);
  client->Reset();
  // Reset has dropped the form parts. A raw body and form fields exclude each other, so the field
  // after it is refused.
  EXPECT_EQ(client->SetRawBody("raw", 3), 0);
  EXPECT_EQ(client->AddField("c", "1"), -1);
  EXPECT_EQ(client->DoRequest(nullptr, 1, 3000, -1, nullptr), 2u);
}

class CancellingSink : public IZHttpProgressCallback {
 public:
  int OnSendData(int, double, double, void* userData) override { return Seen(userData); }
  int OnRecvData(int, void* userData) override { return Seen(userData); }
  int IsCancelled(void* userData) override {
    // The return value is dropped: passed on, its 1 would cancel the transfer.
    Seen(userData);
    return cancel;
  }
  int Seen(void* userData) {
    ++calls;
    // Once false it stays false, so one wrong pointer among many calls is not lost.
    rightUserData = rightUserData && userData == this;
    return 1;
  }
  int cancel = 0;
  int calls = 0;
  bool rightUserData = true;
};

TEST_F(HttpClientClass, HostSinkFollowsAndCancelsTransfers) {
  server_.SetReply(HttpTestReply::Status(200, "OK", "x"));
  ZRefPtr<IZQBWHttpClient> client = Create();
  CancellingSink sink;
  ASSERT_EQ(client->SetProgressCallback(&sink, &sink), 0);
  ASSERT_EQ(client->AddFileData("q", "abc", 3), 0);
  EXPECT_EQ(client->DoRequest(Utf8ToWide(server_.Url()).c_str(), 1, 3000, -1, nullptr), 0u);
  EXPECT_GT(sink.calls, 0);
  EXPECT_TRUE(sink.rightUserData);
  sink.cancel = 1;
  EXPECT_EQ(client->DoRequest(Utf8ToWide(server_.Url()).c_str(), 1, 3000, -1, nullptr),
            MakeHttpResult(kCurlAbortedByCallback));
}

TEST_F(HttpClientClass, TwoObjectsOnTwoThreadsTransferIndependently) {
  server_.SetReply(HttpTestReply::Status(200, "OK", std::string(20000, 's')));
  // Starts as failure, so a thread that gets no client is noticed. Each thread writes just its own
  // elements, and they are read after the joins, so no lock is needed.
  uint32_t results[2] = {1, 1};
  std::string bodies[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      ZRefPtr<IZQBWHttpClient> client = Create();
      if (!client) return;
      for (int round = 0; round < 5 && results[i] != 0xBAD; ++round) {
        results[i] = Get(client.get(), "/t" + std::to_string(i));
        // Ends the rounds at the first failure; a later good round would otherwise hide it.
        if (results[i] != 0) results[i] = 0xBAD;
      }
      bodies[i] = Body(client.get());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i], 0u);
    EXPECT_EQ(bodies[i], std::string(20000, 's'));
  }
}

TEST_F(HttpClientClass, LibcurlStateIsCounted) {
  Curl_Data_Manager manager;
  ASSERT_EQ(manager.Init(), 0);
  ASSERT_EQ(manager.Init(), 0);
  EXPECT_NE(manager.share(), nullptr);
  EXPECT_EQ(manager.UnInit(), 0);
  EXPECT_NE(manager.share(), nullptr);  // one user is left
  EXPECT_EQ(manager.UnInit(), 0);
  EXPECT_EQ(manager.share(), nullptr);
  EXPECT_EQ(manager.UnInit(), 0);  // unmatched: the count stays at zero
  EXPECT_EQ(manager.UserCount(), 0);
  ASSERT_EQ(manager.Init(), 0);  // so the next Init sets libcurl up again and its UnInit cleans up
  EXPECT_NE(manager.share(), nullptr);
  EXPECT_EQ(manager.UnInit(), 0);
  EXPECT_EQ(manager.share(), nullptr);
}

// The proxy is process-wide: one object sets it, every object's transfers use it.
TEST_F(HttpClientClass, EmptyOrNullProxyAddressSwitchesTheProxyOff) {
  ZRefPtr<IZQBWHttpClient> setter = Create();
  ZRefPtr<IZQBWHttpClient> client = Create();
  // Nothing listens here, so a failed connect shows that the proxy is in use and an answer shows
  // that it is not. The port is passed again when switching off, so the address alone must decide.
  const uint16_t deadPort = UnusedLoopbackPort();
  for (const char16_t* off : {u"", static_cast<const char16_t*>(nullptr)}) {
    for (int socks : {0, 1}) {
      EXPECT_EQ(setter->SetNetProxyInfo(socks, u"127.0.0.1", deadPort, nullptr, nullptr), S_OK);
      EXPECT_EQ(HttpResultLow(Get(client.get())), kCurlCouldNotConnect);
      EXPECT_EQ(setter->SetNetProxyInfo(socks, off, deadPort, nullptr, nullptr), S_OK);
      EXPECT_EQ(Get(client.get()), 0u);
    }
  }
  Curl_Data_Manager manager;
  manager.SetProxy(u"127.0.0.1", 8080, nullptr, nullptr, CURLPROXY_HTTP);
  EXPECT_EQ(manager.ProxyAddress(), "127.0.0.1");
  manager.SetProxy(u"", 8080, nullptr, nullptr, CURLPROXY_HTTP);
  EXPECT_EQ(manager.ProxyAddress(), "");
}

struct ProxyCase {
  const char* name;
  bool socks;
  const char* user;          // configured on the proxy; "" for none
  const char16_t* sentUser;  // given to SetNetProxyInfo
  const char16_t* sentPassword;
  bool expectOk;
};

class ThroughProxy : public HttpClientClass, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ThroughProxy, ReachesTheServerOnlyWithTheRightUser) {
  const ProxyCase& c = GetParam();
  std::unique_ptr<TestProxy> proxy =
      c.socks ? TestProxy::StartMicrosocks(c.user, kProxyPassword) : TestProxy::StartTinyproxy(c.user, kProxyPassword);
  ASSERT_TRUE(proxy) << "the proxy did not start";
  server_.SetReply(HttpTestReply::Status(200, "OK", "via proxy"));
  ZRefPtr<IZQBWHttpClient> client = Create();
  ASSERT_EQ(client->SetNetProxyInfo(c.socks, u"127.0.0.1", proxy->port(), c.sentUser, c.sentPassword), S_OK);
  const uint32_t result = Get(client.get(), "/proxied");
  if (c.expectOk) {
    EXPECT_EQ(result, 0u) << std::hex << result << "\n" << proxy->Log();
    EXPECT_EQ(Body(client.get()), "via proxy");
    ASSERT_EQ(server_.Requests().size(), 1u);
    // A SOCKS proxy is told just an address and a port, so its log cannot show the path.
    if (!c.socks) {
      EXPECT_NE(proxy->Log().find("/proxied"), std::string::npos) << proxy->Log();
    }
  } else {
    EXPECT_NE(result, 0u);
    EXPECT_TRUE(server_.Requests().empty());
    // A SOCKS refusal comes in the handshake, before any HTTP, so there is no status to compare.
    // The low halves 0x0191 and 0x0197 are 401 and 407.
    if (!c.socks) {  // the proxy's refusal (tinyproxy answers 401 rather than 407)
      EXPECT_TRUE(result == 0xFFFF0191u || result == 0xFFFF0197u) << std::hex << result;
    }
  }
}

// The proxy user is logged with the proxy settings; its password never is.
TEST_F(HttpClientClass, ProxyPasswordIsNeverLogged) {
  std::unique_ptr<TestProxy> proxy = TestProxy::StartTinyproxy("zqbwuser", kProxyPassword);
  ASSERT_TRUE(proxy) << "the proxy did not start";
  // The classes linked into the program are used here, since LogText reads the file of this
  // program's logger. Declared first, this object is destroyed after the client.
  ZCurlUser curl;
  ZHostIPCache hosts("");
  ZHttpClient client(&hosts);
  // The wide literals have to match the proxy's user and kProxyPassword, or the request would be
  // refused.
  Curl_Data_Manager::Instance().SetProxy(u"127.0.0.1", proxy->port(), u"zqbwuser", u"s3cret-pw", CURLPROXY_HTTP);
  EXPECT_EQ(client.DoRequestUtf8(3000, server_.Url("/logged").c_str(), 0, -1, nullptr, 0), 0u);
  const std::string log = LogText();
  // Looked for before the password: the missing password means something only when the proxy
  // settings did reach the log.
  EXPECT_NE(log.find("zqbwuser"), std::string::npos) << log;
  EXPECT_EQ(log.find(kProxyPassword), std::string::npos);
}

// With a user configured, both kinds of proxy must refuse a wrong password, and the HTTP one must
// also refuse a request that names no user. The cases without a configured user send none.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughProxy,
    testing::Values(ProxyCase{"http", false, "", nullptr, nullptr, true},
                    ProxyCase{"http_user", false, "zqbwuser", u"zqbwuser", u"s3cret-pw", true},
                    ProxyCase{"http_wrong_password", false, "zqbwuser", u"zqbwuser", u"wrong", false},
                    ProxyCase{"http_user_missing", false, "zqbwuser", nullptr, nullptr, false},
                    ProxyCase{"socks5", true, "", nullptr, nullptr, true},
                    ProxyCase{"socks5_user", true, "zqbwuser", u"zqbwuser", u"s3cret-pw", true},
                    ProxyCase{"socks5_wrong_password", true, "zqbwuser", u"zqbwuser", u"wrong", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
