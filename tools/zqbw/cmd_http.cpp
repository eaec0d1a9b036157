// zqbw http get URL / zqbw http post URL FILE: one request through the module's exported HTTP
// client class. The first output line is "0x%08X <body bytes>"; --body prints the answer after it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "net/http_result.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "zqbw/izqbw_http_client.h"
#include "zqbw/zqbw.h"

namespace {

// Serves both the usage message and the registration, so it starts at the subcommand and has no
// newline.
constexpr char kUsage[] =
    "http get|post URL [FILE] [--timeout MS] [--proxy http|socks5://[USER[:PASS]@]HOST:PORT] [--body]";
constexpr int kDefaultTimeoutMs = 30000;

struct HttpOptions {
  std::string method, url, file;
  int timeoutMs = kDefaultTimeoutMs;
  std::string proxy;
  bool printBody = false;
};

struct ProxySetting {
  bool socks = false;
  std::string user, password, host;
  int port = 0;
};

// Options may stand before, between or after the positional words. The result may be partly filled
// when this returns false, so callers must not use it then.
bool ParseOptions(const ToolArgs& args, HttpOptions& out) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--body") {
      out.printBody = true;
    } else if (arg == "--timeout" && hasValue) {
      out.timeoutMs = std::atoi(args[++i].c_str());
    } else if (arg == "--proxy" && hasValue) {
      out.proxy = args[++i];
    } else if (arg.rfind("--", 0) == 0) {
      // Also catches --timeout and --proxy as the last argument: without a value they fail the
      // tests above and end here instead of being taken for a URL or file.
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 2) return false;
  out.method = positional[0];
  out.url = positional[1];
  if (out.method == "post" && positional.size() == 3) out.file = positional[2];
  // The counts are exact, so "get" with a FILE is refused as well as "post" without one.
  return (out.method == "get" && positional.size() == 2) || (out.method == "post" && positional.size() == 3);
}

// TYPE://[USER[:PASS]@]HOST:PORT with TYPE http or socks5.
bool ParseProxy(const std::string& text, ProxySetting& out) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return false;
  const std::string type = text.substr(0, scheme);
  if (type != "http" && type != "socks5") return false;
  out.socks = type == "socks5";
  std::string rest = text.substr(scheme + 3);
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    const size_t colon = credentials.find(':');
    out.user = credentials.substr(0, colon);
    if (colon != std::string::npos) out.password = credentials.substr(colon + 1);
    rest = rest.substr(at + 1);
  }
  // The last colon is used, so a bracketed IPv6 host keeps its own: "[::1]:8080" splits into
  // "[::1]" and 8080.
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  out.host = rest.substr(0, colon);
  out.port = std::atoi(rest.substr(colon + 1).c_str());
  // Also refuses a port without digits, for which atoi returns 0.
  return out.port > 0 && out.port < 65536;
}

// Returns the exit code so that a caller can print and leave in one statement.
int Fail(const char* message) {
  std::fprintf(stderr, "zqbw http: %s\n", message);
  return 2;
}

// Sets the proxy and adds the upload file before DoRequest, as both are state of the client and
// not arguments of the request. Exit code 1 means the request itself failed; 2 means it was never
// sent.
int RunRequest(IZQBWHttpClient* client, const HttpOptions& options) {
  if (!options.proxy.empty()) {
    ProxySetting proxy;
    if (!ParseProxy(options.proxy, proxy)) return Fail("bad --proxy value");
    // Named variables, because the pointers passed in the next statement must stay valid during
    // that call.
    const WString host = Utf8ToWide(proxy.host), user = Utf8ToWide(proxy.user), password = Utf8ToWide(proxy.password);
    // Without a user both credentials are passed as null, so a password given alone is dropped.
    client->SetNetProxyInfo(proxy.socks ? 1 : 0, host.c_str(), proxy.port, proxy.user.empty() ? nullptr : user.c_str(),
                            proxy.user.empty() ? nullptr : password.c_str());
  }
  const bool post = options.method == "post";
  if (post) {
    const int added = client->AddFile(FromFsPath(options.file).c_str());
    if (added != 0) {
      std::fprintf(stderr, "zqbw http: cannot add %s (%d)\n", options.file.c_str(), added);
      return 2;
    }
  }
  const uint32_t result =
      client->DoRequest(Utf8ToWide(options.url).c_str(), post ? 1 : 0, options.timeoutMs, -1, nullptr);
  std::printf("0x%08X %u\n", result, client->GetResponseSize());
  if (options.printBody && client->GetResponseData()) {
    std::fwrite(client->GetResponseData(), 1, client->GetResponseSize(), stdout);
  }
  // Pushes the buffered result out before the error text, so the two keep their order when both
  // streams go to one place.
  std::fflush(stdout);
  if (result != 0) std::fprintf(stderr, "zqbw http: %s\n", DescribeHttpResult(result).c_str());
  if (!options.proxy.empty()) client->SetNetProxyInfo(0, nullptr, 0, nullptr, nullptr);
  return result == 0 ? 0 : 1;
}

int RunHttp(const ToolArgs& args) {
  HttpOptions options;
  if (!ParseOptions(args, options)) {
    std::fprintf(stderr, "usage: zqbw %s\n", kUsage);
    return 2;
  }
  // Holds the client until this function returns; RunRequest only borrows the pointer.
  ZRefPtr<IZQBWHttpClient> client;
  if (CreateObjectByClassId(&CLSID_ZQBWHttpClientImpl, &IID_IZQBWHttpClient, client.put_void()) != 0 || !client) {
    return Fail("the module has no HTTP client class");
  }
  return RunRequest(client.get(), options);
}

}  // namespace

ZQBW_TOOL_COMMAND("http", kUsage, RunHttp);
