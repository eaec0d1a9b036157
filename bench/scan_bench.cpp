// zqbw scan over a tree of 2,000 files with a sign file of 100,000 records and a loopback cloud
// that answers at once, against md5sum over the same files in the same run ("x_md5sum": the
// scan's time over md5sum's). "scan_peak_kib" is the scan's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/pe_builder.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"
#include "support/test_cloud.h"

namespace {

constexpr int kFiles = 2000;
constexpr int kSignRecords = 100000;

struct ScanTree {
  ScanTree() {
    std::filesystem::create_directory(dir.File("tree"));
    for (int i = 0; i < kFiles; ++i) {
      PeImageSpec spec = DefaultPeSpec();
      spec.patternSeed = static_cast<uint32_t>(i + 1);
      const std::vector<uint8_t> image = BuildPeImage(spec);
      const std::string path = dir.File("tree/f" + std::to_string(100000 + i) + ".exe");
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
      files.push_back(path);
    }
    std::ofstream list(dir.File("signs.txt"));
    for (uint32_t i = 0; i < kSignRecords; ++i) {
      const uint32_t value = (i + 1) * 2654435761u;
      list << value << " 9 " << (i % 15 + 1) << " " << (value ^ 0x5A5A5A5Au) << " " << (i + 1) << "\n";
    }
    list.close();
    RunProgram({ZQBW_TOOL_FILE, "fsg", "build", dir.File("signs.txt"), dir.File("bench.fsg")});
  }
  TempDir dir;
  std::vector<std::string> files;
};

// Peak resident memory of the children waited for so far, in KiB.
long ChildrenPeakKib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

void ScanToMd5sum(benchmark::State& state) {
  static ScanTree tree;
  TestCloud cloud;  // every file gray, answered at once
  std::vector<std::string> md5sum = {"md5sum"};
  md5sum.insert(md5sum.end(), tree.files.begin(), tree.files.end());
  const std::vector<std::string> scan = {
      ZQBW_TOOL_FILE, "scan",      "--sign",       tree.dir.File("bench.fsg"), "--url",
      cloud.Url(),    "--channel", "test-channel", tree.dir.File("tree")};
  using Clock = std::chrono::steady_clock;
  Clock::duration scanTime{}, md5Time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(RunProgram(md5sum).status);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(RunProgram(scan).status);
    const auto t2 = Clock::now();
    md5Time += t1 - t0;
    scanTime += t2 - t1;
  }
  state.counters["x_md5sum"] = static_cast<double>(scanTime.count()) / static_cast<double>(md5Time.count());
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations() /
                                                     std::chrono::duration<double>(scanTime).count());
  state.counters["scan_peak_kib"] = static_cast<double>(ChildrenPeakKib());
}

BENCHMARK(ScanToMd5sum)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
