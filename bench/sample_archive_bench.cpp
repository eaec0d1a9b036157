// Writing a sample archive of 100 files of 256 KiB each, stored and compressed, against `zip -P`
// (traditional encryption, -0 stored or its default level) over the same files in the same run.
// The counter "archive_to_zip" is our time over zip's; the aim is at most 1.2 stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "cloud/sample_archive.h"
#include "common/zqwin32_file.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFiles = 100;
constexpr size_t kFileSize = 256 << 10;
constexpr char kKey[] = "Zq7mB2xR9pL4tW6n";

// Half random, half text-like, so that compression has work of both kinds.
std::vector<char> SampleContent(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<char> bytes(kFileSize);
  for (size_t i = 0; i < kFileSize; ++i) {
    bytes[i] = i < kFileSize / 2 ? static_cast<char>(random()) : static_cast<char>('a' + (i * 7 + seed) % 26);
  }
  return bytes;
}

void ArchiveToZipTool(benchmark::State& state) {
  const bool compress = state.range(0) != 0;
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("file" + std::to_string(i) + ".bin");
    const auto bytes = SampleContent(static_cast<unsigned>(i));
    std::ofstream(dir.File(names.back()), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, tool{};
  for (auto _ : state) {
    const std::string ourPath = dir.File("ours.zip"), toolPath = dir.File("tool.zip");
    const auto t0 = Clock::now();
    {
      std::vector<ZRefPtr<IZQFile>> files;
      ZSampleArchive archive;
      archive.Create(ourPath, kKey, compress);
      for (const std::string& name : names) {
        files.emplace_back(new ZQWin32File());
        files.back()->Open(Utf8ToWide(dir.File(name)).c_str(), 0);
        archive.AddFile("0@0_" + name, files.back().get(), kFileSize);
      }
      archive.AddText("desc.json", "{}\n");
      if (!archive.Close()) state.SkipWithError("the archive could not be written");
    }
    const auto t1 = Clock::now();
    std::vector<std::string> argv = {"zip", "-q", "-X", compress ? "-6" : "-0", "-P", kKey, toolPath};
    argv.insert(argv.end(), names.begin(), names.end());
    if (RunProgram(argv, {}, dir.path()).status != 0) state.SkipWithError("zip failed");
    const auto t2 = Clock::now();
    ours += t1 - t0;
    tool += t2 - t1;
    std::filesystem::remove(ourPath);
    std::filesystem::remove(toolPath);
  }
  state.counters["archive_to_zip"] = static_cast<double>(ours.count()) / static_cast<double>(tool.count());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileSize));
}

BENCHMARK(ArchiveToZipTool)->ArgName("compressed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
