// AddQueryResults over batches of 255 gray full answers, as a detection call hands them on, in
// items per second, against building the same MD5 queue records alone in the same run
// ("x_record_build": the container's cost per item over the records it must make anyway).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "support/data_container_rig.h"
#include "support/query_records.h"

namespace {

constexpr uint32_t kBatch = 255;
constexpr int kBatches = 200;

// Multiplying by an odd constant is one-to-one in 64 bits, so different n give different first
// halves. The second half stays zero.
std::array<uint8_t, 16> DigestOf(uint32_t n) {
  std::array<uint8_t, 16> key{};
  const uint64_t x = (static_cast<uint64_t>(n) + 1) * 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(x >> (8 * i));
  return key;
}

// Gives the batch digests first to first + 254. The paths depend on i alone, so batches with
// another first repeat them.
void FillBatch(QueryBatch& batch, uint32_t first) {
  for (uint32_t i = 0; i < kBatch; ++i) {
    NetDetectData& record = batch.Add(DigestOf(first + i), u"/data/file" + Utf8ToWide(std::to_string(i)) + u".exe");
    record.result->status = kNetStatusUnknown;
    record.result->resultCode = 0x200D0000;
  }
}

// The baseline: builds records from the same batch 200 times, 51,000 in all, and returns the mean
// time for one. The list keeps them all, so its growth is part of the cost.
double RecordBuildSecondsPerItem(QueryBatch& batch) {
  const auto start = std::chrono::steady_clock::now();
  UploadRecordList records;
  for (int round = 0; round < kBatches; ++round) {
    for (uint32_t i = 0; i < batch.count(); ++i) {
      UploadRecord record(batch[i].displayName(), u"", 0, kUploadDone, 0);
      record.SetMd5(batch[i].FileRecord()->md5);
      record.ComputeKey();
      records.push_back(std::move(record));
    }
  }
  benchmark::DoNotOptimize(records.size());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (kBatches * kBatch);
}

void BM_AddQueryResults(benchmark::State& state) {
  const std::string folder =
      std::filesystem::temp_directory_path().string() + "/data_container_bench_" + std::to_string(getpid());
  setenv("ZQBW_COMMON_APPDATA", folder.c_str(), 1);
  {
    // Nothing in the benchmark moves this clock on, so time stands still for the rig during the
    // run.
    ZManualClock clock(1000000, 1767225600);
    DataContainerRig rig(folder + "/");
    rig.Start();
    IZQBWDataContainer* container = rig.container.get();

    QueryBatch batch;
    FillBatch(batch, 0);
    auto* items = const_cast<NetDetectData**>(batch.List());
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      // Every iteration hands over the same batch with the same digests, and only this call is
      // timed.
      container->AddQueryResults(items, batch.count(), 0, u"bench", nullptr);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perItem = seconds / (static_cast<double>(state.iterations()) * kBatch);
    state.counters["items_per_s"] = 1.0 / perItem;
    state.counters["x_record_build"] = perItem / RecordBuildSecondsPerItem(batch);
    // The container is stopped before the cache, and both before the block ends and destroys the
    // rig.
    container->Stop();
    rig.cache->Stop();
  }
  // The folder goes only after the block above has destroyed the rig that was using it. Errors are
  // ignored because the figures are already reported.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
// Fixed at 200 iterations, so the container gets as many items as the record baseline builds:
// 51,000.
BENCHMARK(BM_AddQueryResults)->Iterations(kBatches);

}  // namespace
