// Cost of the kernel-object layer, as a ratio to a std::mutex lock and unlock measured in the same
// run: the uncontended named mutex (the guard of every shared-file operation), the per-operation
// open and close of a cache file's mutex, an unnamed mutex and an event set-and-wait.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>

#include "common/mutex_holder.h"
#include "platform/event.h"
#include "platform/named_mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

// Named objects live below the common application-data folder: keep them out of the system's.
void UseScratchAppData() {
  static const bool once = [] {
    char folder[] = "/tmp/zqbw-bench-XXXXXX";
    if (!std::getenv("ZQBW_COMMON_APPDATA") && mkdtemp(folder)) setenv("ZQBW_COMMON_APPDATA", folder, 1);
    return true;
  }();
  (void)once;
}

double StdMutexNsPerPair() {
  static const double ns = [] {
    constexpr int kRounds = 2000000;
    std::mutex mutex;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      mutex.lock();
      benchmark::ClobberMemory();
      mutex.unlock();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
  }();
  return ns;
}

template <typename Operation>
void MeasureAgainstStdMutex(benchmark::State& state, Operation operation) {
  const double baseline = StdMutexNsPerPair();
  int64_t rounds = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    operation();
    ++rounds;
  }
  const double ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / std::max<int64_t>(rounds, 1);
  state.counters["ratio_to_std_mutex"] = ns / baseline;
}

void BM_NamedMutexWaitRelease(benchmark::State& state) {
  UseScratchAppData();
  ZHandle mutex(CreateMutexW(nullptr, 0, u"Global\\zqbw-bench-named"));
  MeasureAgainstStdMutex(state, [&] {
    WaitForSingleObject(mutex.get(), INFINITE);
    ReleaseMutex(mutex.get());
  });
}
BENCHMARK(BM_NamedMutexWaitRelease);

void BM_CacheFileMutexOpenLockClose(benchmark::State& state) {
  UseScratchAppData();
  MeasureAgainstStdMutex(state, [] {
    ZMutexHolder holder;
    OpenCacheFileMutex(&holder, u"/bench/cache/file.che");
    ZNamedMutexLock lock(holder);
  });
}
BENCHMARK(BM_CacheFileMutexOpenLockClose);

void BM_UnnamedMutexWaitRelease(benchmark::State& state) {
  ZHandle mutex(CreateMutexW(nullptr, 0, nullptr));
  MeasureAgainstStdMutex(state, [&] {
    WaitForSingleObject(mutex.get(), INFINITE);
    ReleaseMutex(mutex.get());
  });
}
BENCHMARK(BM_UnnamedMutexWaitRelease);

void BM_EventSetWait(benchmark::State& state) {
  ZHandle event(CreateEventW(nullptr, 0, 0, nullptr));
  MeasureAgainstStdMutex(state, [&] {
    SetEvent(event.get());
    WaitForSingleObject(event.get(), 0);
  });
}
BENCHMARK(BM_EventSetWait);

}  // namespace
