// Load, save and merging save of a digest-keyed cache of 100,000 records. Each figure comes with
// its ratio to plain file I/O of the same bytes measured in the same run ("x_plain_io"), so that
// results compare across machines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/che_cache.h"
#include "platform/byte_reader.h"
#include "platform/wide_string.h"

namespace {

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kMergedChanges = 1000;

std::string BenchFolder() {
  const std::string folder =
      std::filesystem::temp_directory_path().string() + "/che_cache_bench_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  return folder;
}

Md5Key KeyOf(uint32_t n, uint32_t salt = 0) {
  uint8_t bytes[16] = {};
  // Spread the keys over the whole key space, as digests are.
  uint64_t x = (static_cast<uint64_t>(n) << 32 | salt) * 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(x >> (8 * i));
  StoreU32(bytes + 8, n);
  StoreU32(bytes + 12, salt);
  return Md5Key(bytes);
}

CheValue ValueOf(int64_t time) {
  CheValue value{};
  SetCheValueTime(value, time);
  return value;
}

void Fill(ZCheCache32& cache, uint32_t count, uint32_t salt) {
  for (uint32_t n = 0; n < count; ++n) cache.Insert(KeyOf(n, salt), ValueOf(n));
}

// Seconds per plain read, or plain write-flush-rename, of the file's bytes.
double PlainIoSeconds(const std::string& path, bool write) {
  std::vector<char> bytes(std::filesystem::file_size(path));
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRepeats = 10;
  for (int i = 0; i < kRepeats; ++i) {
    if (write) {
      const std::string temp = path + ".plain";
      const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) > 0) fdatasync(fd);
      close(fd);
      std::rename(temp.c_str(), (path + ".plain2").c_str());
    } else {
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd >= 0 && read(fd, bytes.data(), bytes.size()) < 0) bytes[0] = 0;
      close(fd);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRepeats;
}

// Times one operation for the manual clock of the benchmark and adds it to total.
template <typename Fn>
void TimeIteration(benchmark::State& state, double& total, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetIterationTime(seconds);
  total += seconds;
}

void ReportRates(benchmark::State& state, double recordsPerIteration, double plainSeconds, double measuredSeconds) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["records_per_s"] = benchmark::Counter(recordsPerIteration * iterations, benchmark::Counter::kIsRate);
  state.counters["x_plain_io"] = plainSeconds > 0 && iterations > 0 ? measuredSeconds / iterations / plainSeconds : 0;
}

void BM_CheLoad(benchmark::State& state) {
  const std::string path = BenchFolder() + "/load.che";
  {
    ZCheCache32 cache;
    Fill(cache, kRecords, 0);
    cache.Save(Utf8ToWide(path), false, nullptr);
  }
  const double plain = PlainIoSeconds(path, false);
  double measured = 0;
  for (auto _ : state) {
    ZCheCache32 cache;
    TimeIteration(state, measured, [&] { cache.Load(Utf8ToWide(path)); });
    benchmark::DoNotOptimize(cache.size());
  }
  ReportRates(state, kRecords, plain, measured);
}

void BM_CheSave(benchmark::State& state) {
  const std::string path = BenchFolder() + "/save.che";
  ZCheCache32 cache;
  Fill(cache, kRecords, 0);
  cache.Save(Utf8ToWide(path), false, nullptr);
  const double plain = PlainIoSeconds(path, true);
  double measured = 0;
  int64_t round = 0;
  for (auto _ : state) {
    cache.Insert(KeyOf(0), ValueOf(++round));
    TimeIteration(state, measured, [&] { cache.Save(Utf8ToWide(path), false, nullptr); });
  }
  ReportRates(state, kRecords, plain, measured);
}

// Another process rewrote the file: the save reloads it, replays 1,000 own changes and writes.
void BM_CheSaveMerging(benchmark::State& state) {
  const std::string path = BenchFolder() + "/merge.che";
  const WString widePath = Utf8ToWide(path);
  ZCheCache32 other;
  Fill(other, kRecords, 0);
  other.Save(widePath, false, nullptr);
  const double plain = PlainIoSeconds(path, false) + PlainIoSeconds(path, true);
  ZCheCache32 own;
  own.Load(widePath);
  double measured = 0;
  uint32_t round = 0;
  for (auto _ : state) {
    // The other writer never loads the merged keys, so the file keeps its size.
    ++round;
    other.Insert(KeyOf(1), ValueOf(round));
    other.Save(widePath, false, nullptr);
    for (uint32_t n = 0; n < kMergedChanges; ++n) own.Insert(KeyOf(n, round), ValueOf(n));
    TimeIteration(state, measured, [&] { own.Save(widePath, true, nullptr); });
  }
  ReportRates(state, kRecords + kMergedChanges, plain, measured);
}

BENCHMARK(BM_CheLoad)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CheSave)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CheSaveMerging)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
