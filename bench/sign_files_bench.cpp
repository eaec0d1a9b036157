// The sign index and the fsg sign file at the sizes the sign servers ship, and the local engine's
// own cost: index lookups per second over 1,000,000 records; loading an fsg of 1,000,000 records
// against reading the same file with read(2); local detections over 2,000 small files with a
// loaded sign file against the file-info fast stage alone. Ratios are reported as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fileinfo/file_info_request.h"
#include "fileinfo/get_file_detected_info.h"
#include "platform/paths.h"
#include "signs/fsg_file_save.h"
#include "signs/fsg_reader.h"
#include "signs/local_bw_detector.h"
#include "signs/sign_index.h"
#include "support/fake_recogniser.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr int kSmallFiles = 2000;

// Removed with everything in it when the program ends.
const TempDir& BenchFolder() {
  // Built on first use, so the folder appears only when a benchmark that writes files runs; those
  // benchmarks share it and keep their file names apart.
  static const TempDir dir;
  return dir;
}

// The seed fixes the records, since the standard defines the sequence of std::mt19937. Braced
// initialisers are evaluated left to right, so each record takes its three draws in a set order:
// the first value, a position from 0 to 15, then the second value. The last field is i + 1, which
// is unique and never 0 for the counts used here.
std::vector<SignRecord> RandomRecords(uint32_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<SignRecord> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    records[i] = SignRecord{static_cast<uint32_t>(random()), 9,    static_cast<uint8_t>(random() % 16), 0,
                            static_cast<uint32_t>(random()), i + 1};
  }
  return records;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One fake file serves all the queries: its signs are set anew before each Match. Those SetSign
// calls lie inside the timed span, so the reported rate includes them, while building the index
// and drawing the queries do not count.
void IndexLookups(benchmark::State& state) {
  const std::vector<SignRecord> records = RandomRecords(kRecords, 1);
  ZSignIndex index;
  uint32_t stored = 0;
  for (const SignRecord& r : records) index.AddRecord(&r, &stored);
  // The files asked about, drawn before the clock starts; every other one misses.
  std::mt19937 random(2);
  std::vector<SignRecord> queries(kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) {
    queries[i] = records[random() % records.size()];
    // Only the second value is inverted, so a query meant to miss still shares its first value and
    // position with a stored record. For example, 0x0000FFFF becomes 0xFFFF0000.
    if (i & 1) queries[i].value2 = ~queries[i].value2;
  }
  FakeRecogniser file(9, {});
  uint64_t lookups = 0;
  uint64_t hits = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const SignRecord& q : queries) {
      file.SetSign(9, q.value1);
      file.SetSign(q.pos2, q.value2);
      bool hit = false;
      SignIndexMatch match{};
      index.Match(&file, &hit, &match);
      hits += hit;
    }
    seconds += Seconds(start);
    lookups += queries.size();
  }
  benchmark::DoNotOptimize(hits);
  // Five iterations of 1,000,000 queries give 5,000,000 lookups; to meet the target they must take
  // at most 0.5 s in total, or 100 ns each.
  state.counters["lookups_per_s"] = static_cast<double>(lookups) / seconds;  // target: at least 1e7
}
BENCHMARK(IndexLookups)->Unit(benchmark::kMillisecond)->Iterations(5);

// The builder gets the records in CompareSignRecord order, so the random records are sorted first.
// The source entry declares kRecords, the same number as the AddRecord calls that follow; keep the
// two equal when changing the size. The caller removes the file.
std::string BuildLargeSignFile() {
  std::vector<SignRecord> records = RandomRecords(kRecords, 3);
  std::sort(records.begin(), records.end(),
            [](const SignRecord& a, const SignRecord& b) { return CompareSignRecord(a, b) < 0; });
  ZFsgBuilder builder;
  const FsgSourceInfo source{0, 0, 0, 0, kRecords};
  builder.Init(&source, 1, nullptr);
  for (const SignRecord& r : records) builder.AddRecord(&r, 0);
  const std::string path = BenchFolder().File("large.fsg");
  SaveFsgFile(builder, FromFsPath(path));
  return path;
}

// The size comes from seeking to the end, which does not disturb the reads because pread takes its
// own offset. A read may return fewer bytes than asked, so the loop goes on from done until the
// buffer is full, and stops early at end of file or on an error. Allocating and zeroing the buffer
// is part of the measured time.
void ReadWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  benchmark::DoNotOptimize(bytes.data());
}

void LoadAgainstRead(benchmark::State& state) {
  const std::string path = BuildLargeSignFile();
  const WString widePath = FromFsPath(path);
  // One untimed round first: the process's first touch of a 12 MB block would otherwise be paid
  // by whichever side runs first, and the read side then reuses the pages the loader freed.
  OpenFsgFile(widePath.c_str()).reset();
  ReadWhole(path);
  double load = 0;
  double read = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ZRefPtr<ZFsgReader> reader = OpenFsgFile(widePath.c_str());
    load += Seconds(start);
    benchmark::DoNotOptimize(reader.get());
    // Released between the two timed spans, so freeing the loaded data is charged to neither side
    // and its memory is available again before ReadWhole allocates.
    reader.reset();
    start = std::chrono::steady_clock::now();
    ReadWhole(path);
    read += Seconds(start);
  }
  // A ratio of summed times, so one slow round weighs by its length: 30 ms of loading against 20
  // ms of reading gives 1.5.
  state.counters["load_vs_read"] = load / read;  // aim: at most 1.5
  state.counters["load_ms"] = 1000 * load / static_cast<double>(state.iterations());
  std::remove(path.c_str());
}
BENCHMARK(LoadAgainstRead)->Unit(benchmark::kMillisecond)->Iterations(10);

void DetectionsAgainstFastStage(benchmark::State& state) {
  std::vector<std::string> files;
  for (int i = 0; i < kSmallFiles; ++i) {
    PeImageSpec spec = DefaultPeSpec();
    spec.patternSeed = static_cast<uint32_t>(i + 1);
    // Odd files are PE images, each with its own pattern seed; even ones are plain bytes, 1000 to
    // 2998 long. The fill byte repeats every 256 files, but the length still differs: files 0 and
    // 256 are both all zeros, with 1000 and 1256 bytes.
    const std::vector<uint8_t> bytes = i % 2 ? BuildPeImage(spec) : std::vector<uint8_t>(1000 + i, uint8_t(i));
    files.push_back(BenchFolder().File("small" + std::to_string(i)));
    std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<SignRecord> records = RandomRecords(100000, 4);
  std::sort(records.begin(), records.end(),
            [](const SignRecord& a, const SignRecord& b) { return CompareSignRecord(a, b) < 0; });
  ZFsgBuilder builder;
  const FsgSourceInfo source{0, 0, 0, 0, 100000};
  builder.Init(&source, 1, nullptr);
  for (const SignRecord& r : records) builder.AddRecord(&r, 0);
  const std::string signFile = BenchFolder().File("signs.fsg");
  SaveFsgFile(builder, FromFsPath(signFile));

  // The engine is initialised before the sign file is appended, and both happen before the clock
  // starts, so loading the 100,000 records does not count as detection time. The separate
  // computation object lets the second pass run the file-info stage without the engine.
  ZRefPtr<ZQLocalBWDetectorImpl> engine(new ZQLocalBWDetectorImpl());
  engine->Init(nullptr);
  engine->AppendSignFile(kSignFileTypeFsg, FromFsPath(signFile).c_str());
  ZRefPtr<ZQGetFileDetectedInfoImpl> computation(new ZQGetFileDetectedInfoImpl());
  computation->Init(nullptr);
  std::vector<WString> widePaths;
  for (const std::string& f : files) widePaths.push_back(FromFsPath(f));

  double detect = 0;
  double fast = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const WString& path : widePaths) {
      // A fresh zeroed result for each file keeps one detection's output from showing in the next;
      // its size field is set before the call, as is the request's.
      LocalDetectResult result{};
      result.size = sizeof result;
      LocalDetectRequest request{sizeof request, nullptr, path.c_str(), &result, nullptr};
      engine->Detect(&request);
      benchmark::DoNotOptimize(result.status);
    }
    detect += Seconds(start);
    start = std::chrono::steady_clock::now();
    // The same paths in the same order as the detection pass, so the two sums differ by the work
    // done per file and not by the choice of files.
    for (const WString& path : widePaths) {
      FileInfoRequest request = DefaultFileInfoRequest(kRequestSignsOnly);
      request.path = path.c_str();
      FileDetectedInfo info{};
      info.size = sizeof info;
      computation->GetInfo(&request, &info);
      benchmark::DoNotOptimize(info.sign[0]);
    }
    fast += Seconds(start);
  }
  engine->UnInit();
  // Both sums cover 2,000 files in each of 5 iterations, so the rate is 10,000 detections over the
  // total seconds. The file count cancels out of the ratio below, where 1.10 means that detection
  // takes a tenth longer than the fast stage alone.
  state.counters["detections_per_s"] = kSmallFiles * static_cast<double>(state.iterations()) / detect;
  state.counters["detect_vs_fast_stage"] = detect / fast;  // target: at most 1.10
}
BENCHMARK(DetectionsAgainstFastStage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
