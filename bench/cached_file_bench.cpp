// The cached stream against plain read(2) of the same file from the page cache: sequential reads
// in 4096-byte requests, and random 4 KiB reads over a working set that fits the cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "common/zqfile_creator.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"

namespace {

// A multiple of the 1 MiB chunk in WriteTestFile, which writes whole chunks only.
constexpr size_t kFileSize = 256u << 20;
constexpr uint32_t kRequest = 4096;
constexpr uint64_t kWorkingSet = 2u << 20;  // 512 blocks; the default cache holds 1024
// 65,536 reads over 512 blocks start in each block about 128 times on average.
constexpr int kRandomReads = 1 << 16;

using Clock = std::chrono::steady_clock;

// The 256 MiB file, written once per run and read once so that it sits in the page cache.
std::string WriteTestFile() {
  std::string name = "/tmp/zqbw-cached-file-bench-" + std::to_string(getpid()) + ".bin";
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<uint8_t> chunk(1 << 20);
  // The first term repeats every 256 bytes; the second adds one per 512 bytes, so neighbouring
  // 512-byte stretches differ. Byte 0 is 0 and byte 512 is 1.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  for (size_t done = 0; done < kFileSize; done += chunk.size()) {
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
  }
  close(fd);
  return name;
}

// Removed when the program ends.
struct BenchFile {
  std::string path;
  ~BenchFile() { unlink(path.c_str()); }
};

// The first caller writes the file and later ones share it. Call it before starting a clock, or
// the write is timed too.
const std::string& TestFile() {
  static const BenchFile file{WriteTestFile()};
  return file.path;
}

// Makes a new stream on each call and returns an empty pointer if creating or opening it fails.
ZRefPtr<IZQFile> OpenCached() {
  ZRefPtr<IZQFile> file;
  ZRefPtr<IZQfileCreator> creator(new ZQfileCreator());
  if (creator->CreateInstance(0, file.put(), 0) != 0) return {};
  if (file->Open(Utf8ToWide(TestFile()).c_str(), 0) != 0) return {};
  return file;
}

double SecondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds to read the whole file with read(2) in 4096-byte requests.
double RawSequentialPass(std::vector<uint8_t>& buf) {
  const auto start = Clock::now();
  // Opening and closing are inside the timed part, as they are in the cached pass, so the two
  // totals cover the same steps.
  const int fd = open(TestFile().c_str(), O_RDONLY | O_CLOEXEC);
  while (read(fd, buf.data(), kRequest) > 0) benchmark::DoNotOptimize(buf.data());
  close(fd);
  return SecondsOf(Clock::now() - start);
}

double CachedSequentialPass(std::vector<uint8_t>& buf) {
  const auto start = Clock::now();
  ZRefPtr<IZQFile> file = OpenCached();
  uint32_t got = 0;
  while (file && file->Read(buf.data(), kRequest, &got) == 0 && got > 0) benchmark::DoNotOptimize(buf.data());
  // Released before the clock is read, so that giving up the stream counts here just as close does
  // in the raw pass.
  file.reset();
  return SecondsOf(Clock::now() - start);
}

void BM_SequentialRead(benchmark::State& state) {
  std::vector<uint8_t> buf(kRequest);
  RawSequentialPass(buf);  // page cache warm-up
  double raw = 0, cached = 0;
  for (auto _ : state) {
    // The two passes alternate within an iteration, so a change in machine load during the run
    // touches both sums.
    raw += RawSequentialPass(buf);
    cached += CachedSequentialPass(buf);
  }
  const double bytes = static_cast<double>(kFileSize) * static_cast<double>(state.iterations());
  state.counters["raw_MiB_per_s"] = bytes / raw / (1 << 20);
  state.counters["cached_MiB_per_s"] = bytes / cached / (1 << 20);
  // Both passes read the same bytes, so the inverse ratio of times is the ratio of speeds: 0.05 s
  // raw and 0.1 s cached give 0.5.
  state.counters["cached_to_raw_ratio"] = raw / cached;
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->MinTime(2);

std::vector<uint64_t> RandomOffsets() {
  // The fixed seed gives the same offsets in every run.
  std::mt19937_64 rng(42);
  // The upper bound is inclusive: the last possible read starts at 2,093,056 and ends exactly at 2
  // MiB. Offsets are not aligned, so most reads touch two blocks; one at 5000 needs blocks 1 and
  // 2.
  std::uniform_int_distribution<uint64_t> pick(0, kWorkingSet - kRequest);
  std::vector<uint64_t> offsets(kRandomReads);
  for (auto& o : offsets) o = pick(rng);
  return offsets;
}

void BM_RandomReadsInWorkingSet(benchmark::State& state) {
  const std::vector<uint64_t> offsets = RandomOffsets();
  std::vector<uint8_t> buf(kRequest);
  ZRefPtr<IZQFile> file = OpenCached();
  // The high half of the offset can be 0 because the working set ends at 2 MiB. This untimed pass
  // uses the very offsets measured below, so it touches every block they need.
  for (uint64_t o : offsets) file->ReadAt(static_cast<uint32_t>(o), 0, buf.data(), kRequest, nullptr);  // fill
  const int fd = open(TestFile().c_str(), O_RDONLY | O_CLOEXEC);
  double raw = 0, cached = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    // The same offsets in the same order as the cached loop, which leaves the read path as the
    // difference between the two times.
    for (uint64_t o : offsets) benchmark::DoNotOptimize(pread(fd, buf.data(), kRequest, static_cast<off_t>(o)));
    raw += SecondsOf(Clock::now() - start);
    start = Clock::now();
    for (uint64_t o : offsets) file->ReadAt(static_cast<uint32_t>(o), 0, buf.data(), kRequest, nullptr);
    cached += SecondsOf(Clock::now() - start);
  }
  close(fd);
  const double reads = static_cast<double>(kRandomReads) * static_cast<double>(state.iterations());
  state.counters["hits_per_s"] = reads / cached;
  state.counters["pread_per_s"] = reads / raw;
  state.counters["cached_to_pread_ratio"] = raw / cached;
}
BENCHMARK(BM_RandomReadsInWorkingSet)->Unit(benchmark::kMillisecond);

}  // namespace
