// Verifying the embedded signature of a signed 32 MiB PE image against hashing the same file with
// SHA-256 alone: the image hash dominates, so the ratio shows what the rest of the check costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image_source.h"
#include "platform/trust_openssl.h"
#include "platform/trust_provider.h"
#include "support/subprocess_runner.h"

namespace {

namespace fs = std::filesystem;

// A folder removed when the program ends.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// The fixture script makes a fresh CA and the signed image in a folder of its own.
fs::path MakeSignedImage() {
  static const ScratchFolder folder{[] {
    const fs::path out = fs::temp_directory_path() / ("zqbw-authenticode-bench-" + std::to_string(getpid()));
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "tests/fileinfo/signature_fixtures.sh";
    // Its standard output is the script's progress, not wanted here.
    return RunProgram({"/bin/bash", script.string(), out.string(), "bench"}).status == 0 ? out : fs::path();
  }()};
  return folder.path;
}

bool Sha256Whole(const std::string& path) {
  ZFileImageSource file;
  if (file.Open(Utf8ToWide(path)) != 0) return false;
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<uint8_t> chunk(1u << 20);
  for (uint64_t at = 0; at < file.Size();) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), file.Size() - at));
    if (!file.ReadAt(at, chunk.data(), length)) return false;
    EVP_DigestUpdate(context.get(), chunk.data(), length);
    at += length;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  benchmark::DoNotOptimize(digest);
  return true;
}

void BM_VerifyEmbeddedVsSha256(benchmark::State& state) {
  const fs::path folder = MakeSignedImage();
  if (folder.empty()) {
    state.SkipWithError("signature fixtures could not be made");
    return;
  }
  const std::string image = (folder / "big-signed.exe").string();
  const TrustSettings settings{Utf8ToWide((folder / "codesign-roots.pem").string()), u"", u""};
  using Clock = std::chrono::steady_clock;
  Clock::duration hashing{}, verifying{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!Sha256Whole(image)) state.SkipWithError("image unreadable");
    const auto hashed = Clock::now();
    const TrustState verdict = VerifyEmbeddedFile(Utf8ToWide(image), settings);
    const auto verified = Clock::now();
    if (verdict.outcome != TrustOutcome::kTrusted) state.SkipWithError("image did not verify");
    hashing += hashed - start;
    verifying += verified - hashed;
  }
  const double hashSeconds = std::chrono::duration<double>(hashing).count();
  const double verifySeconds = std::chrono::duration<double>(verifying).count();
  state.counters["sha256_ms"] = benchmark::Counter(hashSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["verify_ms"] = benchmark::Counter(verifySeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["verify_over_sha256"] = hashSeconds > 0 ? verifySeconds / hashSeconds : 0;
}
BENCHMARK(BM_VerifyEmbeddedVsSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
