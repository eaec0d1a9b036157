// Verdict lookups in a result cache of 100,000 MD5s, as detection threads make them, against a
// bare ordered-map search of the same keys in the same run ("x_bare_map": the cache's cost per
// lookup over the map's).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "signs/result_cache_impl.h"
#include "support/fake_component_site.h"
#include "support/fake_config.h"
#include "support/fake_data_container.h"
#include "zqbw/net_detect.h"

namespace {

constexpr uint32_t kCached = 100000;
constexpr int64_t kNow = 1767225600;

// Multiplying n + 1 by an odd constant modulo 2^64 gives each n its own x, so no two keys are
// equal. For n = 1, x wraps to 0x3C6EF372FE94F82A and the key starts with byte 0x2A. Bytes 8 to 11
// hold n and the last four stay zero.
std::vector<Md5Key> SpreadKeys(uint32_t count) {
  std::vector<Md5Key> keys(count);
  for (uint32_t n = 0; n < count; ++n) {
    uint8_t bytes[16] = {};
    const uint64_t x = (static_cast<uint64_t>(n) + 1) * 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(x >> (8 * i));
    StoreU32(bytes + 8, n);
    keys[n] = Md5Key(bytes);
  }
  return keys;
}

// The order of setup matters: the folder is made, config points at it, and site holds config and
// container before Init hands the site to the cache. The process id in the name keeps concurrent
// runs out of each other's folder.
struct BenchCache {
  BenchCache()
      : folder(std::filesystem::temp_directory_path().string() + "/result_cache_bench_" + std::to_string(getpid()) +
               "/") {
    std::filesystem::create_directories(folder + "temp");
    config.UseDataFolder(Utf8ToWide(folder));
    site.Add(IID_IZQbwdtCfg, &config);
    site.Add(IID_IZQBWDataContainer, &container);
    CreateAndQuery<ZQBWResultCacheImpl>(IID_IZQBWResultCache, cache.put_void());
    cache->Init(&site);
  }
  // The cache is stopped and its reference dropped while the folder still exists; left to member
  // destruction, that would happen only after remove_all. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~BenchCache() {
    cache->Stop();
    cache.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  FakeConfig config;
  FakeDataContainer container;
  FakeComponentSite site;
  ZRefPtr<IZQBWResultCache> cache;
};

double BareMapSecondsPerLookup(const std::vector<Md5Key>& keys) {
  std::map<Md5Key, CheValue, Md5KeyLess> map;
  for (const Md5Key& key : keys) map.emplace(key, CheValue{});
  const auto start = std::chrono::steady_clock::now();
  uint64_t hits = 0;
  // 20 rounds over 100,000 keys make 2,000,000 searches, as many as the cache benchmark's fixed
  // iteration count, in the same key order.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    for (const Md5Key& key : keys) hits += map.count(key);
  }
  benchmark::DoNotOptimize(hits);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (kRounds * keys.size());
}

void BM_CachedVerdictLookup(benchmark::State& state) {
  // Declared before bench, so it is destroyed only after the cache has been stopped.
  ZManualClock clock(1000000, kNow);
  BenchCache bench;
  const std::vector<Md5Key> keys = SpreadKeys(kCached);
  for (const Md5Key& key : keys) bench.cache->SetCachedResult(key.bytes, kNow, 0, ZQBW_RESULT_KIND_WHITE);
  NetDetectResult result{};
  uint8_t found = 0;
  size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bench.cache->GetCachedResult(keys[next].bytes, &result, &found);
    benchmark::DoNotOptimize(result.status);
    if (++next == keys.size()) next = 0;
  }
  const double perLookup =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  state.counters["lookups_per_s"] = 1.0 / perLookup;
  // The map is built and searched here, after perLookup is fixed, so its cost stays out of the
  // cache's figure.
  state.counters["x_bare_map"] = perLookup / BareMapSecondsPerLookup(keys);
}
BENCHMARK(BM_CachedVerdictLookup)->Iterations(2000000);

}  // namespace
