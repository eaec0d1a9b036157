// Md5OfStream against a one-shot MD5 of the same bytes in memory: the cost of reading a stream in
// 8192-byte pieces through its interface.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <vector>

#include "common/md5_stream.h"
#include "platform/ref_ptr.h"
#include "support/memory_file.h"

namespace {

// Both digests run back to back in each iteration, with t1 ending one span and starting the other.
// The spans are summed separately, so the ratio compares totals taken under the same load.
void Md5OfStreamToOneShot(benchmark::State& state) {
  const std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5A);
  const auto file = ZRefPtr<IZQFile>::Adopt(new MemoryFile(bytes));
  using Clock = std::chrono::steady_clock;
  Clock::duration stream{}, oneShot{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digestLen, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
    const auto t1 = Clock::now();
    char text[33];
    benchmark::DoNotOptimize(Md5OfStream(text, file.get()));
    const auto t2 = Clock::now();
    oneShot += t1 - t0;
    stream += t2 - t1;
  }
  state.counters["stream_to_one_shot"] = static_cast<double>(stream.count()) / static_cast<double>(oneShot.count());
  // An iteration's time covers both digests but its bytes count once, so bytes per second
  // describes the pair, not the stream reader alone.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// In 8192-byte pieces, 64 << 10 is 65,536 bytes or 8 pieces, and 4 << 20 is 4,194,304 bytes or 512
// pieces.
BENCHMARK(Md5OfStreamToOneShot)->Arg(64 << 10)->Arg(4 << 20);

}  // namespace
