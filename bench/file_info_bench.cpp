// Full file-info computation against OpenSSL MD5 alone over the same bytes, and `zqbw info` over
// a folder of small files against md5sum over the same files. Ratios are reported as counters.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fileinfo/file_info_request.h"
#include "fileinfo/get_file_detected_info.h"
#include "platform/wide_string.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kLargeSize = 64u << 20;

// Removed with everything in it when the program ends.
const std::string& BenchFolder() {
  static const TempDir dir;
  return dir.path();
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = BenchFolder() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Makes 64 MiB of scattered bytes. With pe set, a small image replaces the start and the rest
// follows as data behind it, so the size is the same either way.
std::vector<uint8_t> LargeBytes(bool pe) {
  std::vector<uint8_t> bytes(kLargeSize);
  // Takes bits 24 to 31 of the product, which jump between neighbours: 0 gives 0x00, 1 gives 0x9E
  // and 2 gives 0x3C.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  if (pe) {
    const auto image = BuildPeImage(DefaultPeSpec());
    std::copy(image.begin(), image.end(), bytes.begin());
  }
  return bytes;
}

double SecondsOf(void (*body)(const std::string&), const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  body(path);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each call makes its own computation object, so no state in that object carries over from one
// iteration to the next.
void ComputeFull(const std::string& path) {
  ZRefPtr<ZQGetFileDetectedInfoImpl> computation(new ZQGetFileDetectedInfoImpl());
  computation->Init(nullptr);
  // The request holds only a pointer into this string, so it has to live until GetInfoEx returns.
  const WString wide = Utf8ToWide(path);
  FileInfoRequest request = DefaultFileInfoRequest(kRequestEverything);
  request.path = wide.c_str();
  request.force = 1;
  ZRefPtr<IZQFileInfo> info;
  HRESULT result = 0;
  computation->GetInfoEx(&request, info.put(), &result);
  benchmark::DoNotOptimize(result);
}

void Md5Only(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 16);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // A short last block makes read fail although it delivered bytes, so gcount decides. A 64 MiB
  // file gives 1024 full blocks, and the next read gets 0 and ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(in.gcount()));
  unsigned char digest[16];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
  benchmark::DoNotOptimize(digest);
}

// Argument 0 measures the ZIP archive and 1 the PE image. Both sides read the same file in turn,
// so their times can be divided directly.
void FullComputationAgainstMd5(benchmark::State& state) {
  const bool pe = state.range(0) != 0;
  std::string path = WriteFile(pe ? "large.exe" : "large.bin", LargeBytes(pe));
  if (!pe) {
    // A stored ZIP archive: a kind that gets whole-file digests (with force).
    const std::string zip = BenchFolder() + "/large.zip";
    // Option -0 stores without compressing, so the archive stays at about 64 MiB, and -j leaves
    // the folder out of the entry name.
    std::system(("zip -q -0 -j '" + zip + "' '" + path + "'").c_str());
    std::remove(path.c_str());
    path = zip;
  }
  double computation = 0, md5 = 0;
  for (auto _ : state) {
    computation += SecondsOf(ComputeFull, path);
    md5 += SecondsOf(Md5Only, path);
  }
  // The bytes are equal, so speeds compare as inverse times: 1.0 s for MD5 and 1.25 s for the
  // computation give 0.8.
  state.counters["throughput_vs_md5"] = md5 / computation;  // target: at least 0.7
  state.counters["computation_s"] = computation / static_cast<double>(state.iterations());
  state.counters["md5_s"] = md5 / static_cast<double>(state.iterations());
  state.SetLabel(pe ? "64 MiB PE image" : "64 MiB non-PE file");
  std::remove(path.c_str());
}
BENCHMARK(FullComputationAgainstMd5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Compares whole commands, so process start and the walk over the folder count on both sides.
void InfoCommandAgainstMd5sum(benchmark::State& state) {
  const std::string folder = BenchFolder() + "/small";
  // The folder has to exist before the loop, since an ofstream creates files but no folders.
  std::system(("mkdir -p '" + folder + "'").c_str());
  const auto pe = BuildPeImage(DefaultPeSpec());
  for (int i = 0; i < 2000; ++i) {
    // Every third file is the same PE image, 667 in all. The others hold one repeated byte and
    // differ in length, from 1001 to 2999 bytes.
    std::vector<uint8_t> bytes = i % 3 == 0 ? pe : std::vector<uint8_t>(1000 + i, static_cast<uint8_t>(i));
    WriteFile("small/f" + std::to_string(i), bytes);
  }
  const std::string info = std::string("'") + ZQBW_TOOL_FILE + "' info '" + folder + "' > /dev/null";
  // Names are passed with NUL separators, so no character in a path can split it. The output is
  // discarded, as for the info command.
  const std::string md5sum = "find '" + folder + "' -type f -print0 | xargs -0 md5sum > /dev/null";
  double infoSeconds = 0, md5sumSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The shell that system starts is part of both times, so it weighs equally on the two sums.
    std::system(info.c_str());
    infoSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    std::system(md5sum.c_str());
    md5sumSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["wall_time_vs_md5sum"] = infoSeconds / md5sumSeconds;
  std::system(("rm -rf '" + folder + "'").c_str());
}
BENCHMARK(InfoCommandAgainstMd5sum)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
