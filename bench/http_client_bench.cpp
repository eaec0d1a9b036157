// 1,000 small GETs through ZHttpClient against the loopback server, and the same GETs with a bare
// libcurl easy handle, in one run. Both open a new connection per request (the client forbids
// reuse), so the ratio shows what the client's own work costs: "ratio" is bare time / client time
// (1.0 = no overhead; the target is at least 0.9).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "net/curl_data_manager.h"
#include "net/host_ip_cache.h"
#include "net/http_client.h"
#include "support/http_test_server.h"

namespace {

constexpr int kRequests = 1000;
using Clock = std::chrono::steady_clock;

size_t KeepBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::vector<char>*>(out);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

bool BareGet(const std::string& url) {
  std::vector<char> body;
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &KeepBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const bool ok = curl_easy_perform(easy) == CURLE_OK;
  curl_easy_cleanup(easy);
  return ok && body.size() == 64;
}

void BM_SmallGets(benchmark::State& state) {
  setenv("ZQBW_LOOPBACK_ONLY", "1", 1);
  ZCurlUser curl;
  HttpTestServer server;
  server.SetReply(HttpTestReply::Status(200, "OK", std::string(64, 'a')));
  const std::string url = server.Url("/small");
  ZHostIPCache hosts("");
  double clientSeconds = 0, bareSeconds = 0;
  int failures = 0;
  for (auto _ : state) {
    // Interleaved, so that load from other programs on the machine falls on both alike.
    for (int i = 0; i < kRequests; ++i) {
      const auto t0 = Clock::now();
      ZHttpClient client(&hosts);
      if (client.DoRequestUtf8(5000, url.c_str(), 0, -1, nullptr, 0) != kHttpOk || client.GetResponseSize() != 64) {
        ++failures;
      }
      const auto t1 = Clock::now();
      failures += BareGet(url) ? 0 : 1;
      const auto t2 = Clock::now();
      clientSeconds += std::chrono::duration<double>(t1 - t0).count();
      bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  state.counters["client_ms_per_1000"] = clientSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["bare_ms_per_1000"] = bareSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = clientSeconds > 0 ? bareSeconds / clientSeconds : 0;
  state.counters["failures"] = failures;
  if (failures) state.SkipWithError("some requests failed");
}

BENCHMARK(BM_SmallGets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
