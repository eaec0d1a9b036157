// Cost of the fast sign values (mask 0x7FFF: every sign but the whole-file one) of PE images of
// 1 MiB, 64 MiB and 256 MiB. Each value reads one region, so bytes read per file and time must
// stay flat as the image grows; the counters give both as ratios against the 1 MiB image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "fileinfo/pe_feature.h"
#include "platform/byte_reader.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"

namespace {

constexpr uint32_t kFastSignMask = 0x7FFF;
constexpr uint32_t kHeaderBytes = 0x400;

// An image of any size without the memory: real headers, then bytes computed from their offset.
class SyntheticImageFile final : public IZQFile {
 public:
  explicit SyntheticImageFile(uint64_t size) : size_(size), headers_(BuildHeaders(size)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (std::memcmp(&iid, &IID_IZQFile, sizeof(GUID)) != 0 && std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) != 0) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IZQFile*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // owned by the benchmark
  HRESULT Open(const WCHAR*, uint32_t) override { return S_OK; }
  HRESULT Read(void* buf, uint32_t len, uint32_t* got) override {
    const uint64_t n = position_ < size_ ? std::min<uint64_t>(len, size_ - position_) : 0;
    auto* out = static_cast<uint8_t*>(buf);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t at = position_ + i;
      out[i] = at < headers_.size() ? headers_[at] : static_cast<uint8_t>((at * 0x9E3779B1u) >> 24);
    }
    position_ += n;
    bytesRead_ += n;
    if (got) *got = static_cast<uint32_t>(n);
    return S_OK;
  }
  HRESULT Write(const void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) override {
    const int64_t distance = static_cast<int64_t>((uint64_t{static_cast<uint32_t>(high)} << 32) | uint32_t(low));
    const int64_t base = origin == ZQFILE_BEGIN ? 0 : origin == ZQFILE_CURRENT ? int64_t(position_) : int64_t(size_);
    if (base + distance < 0) return E_FAIL;
    position_ = static_cast<uint64_t>(base + distance);
    if (newPos) *newPos = position_;
    return S_OK;
  }
  HRESULT GetPosition(uint64_t* pos) override {
    *pos = position_;
    return S_OK;
  }
  HRESULT SetSize(uint32_t, int32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetSize(uint64_t* size) override {
    *size = size_;
    return S_OK;
  }
  HRESULT Flush() override { return S_OK; }
  HRESULT ReadAt(uint32_t low, int32_t high, void* buf, uint32_t len, uint32_t* got) override {
    if (FAILED(Seek(static_cast<int32_t>(low), high, ZQFILE_BEGIN, nullptr))) return E_FAIL;
    return Read(buf, len, got);
  }
  HRESULT GetFileName(WCHAR*, uint32_t*) override { return E_FAIL; }

  uint64_t bytesRead() const { return bytesRead_; }

 private:
  // Three sections sharing the image, the last one ending 64 KiB before the end (an overlay).
  static std::vector<uint8_t> BuildHeaders(uint64_t size) {
    std::vector<uint8_t> h;
    for (uint32_t i = 0; i < kHeaderBytes; ++i) h.push_back(static_cast<uint8_t>(i * 7 + 3));
    auto put16 = [&h](size_t at, uint16_t v) { h[at] = uint8_t(v), h[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&h](size_t at, uint32_t v) { StoreU32(h.data() + at, v); };
    std::fill(h.begin() + 0x80, h.begin() + 0x80 + 248 + 3 * 40, 0);
    put16(0, 0x5A4D);
    put32(60, 0x80);
    put32(0x80, 0x00004550);
    put16(0x84, 0x14C);
    put16(0x86, 3);
    put16(0x94, 224);
    put16(0x96, 0x0102);
    put16(0x98, 0x10B);
    put32(0x80 + 40, 0x1010);  // entry
    put32(0x80 + 56, 0x1000);
    put32(0x80 + 60, 0x200);
    put32(0x80 + 84, kHeaderBytes);
    put16(0x80 + 92, 2);
    put32(0x80 + 116, 16);
    const uint32_t raw = static_cast<uint32_t>((size - kHeaderBytes - 0x10000) / 3) & ~0x1FFu;
    const uint32_t span = (raw + 0xFFF) & ~0xFFFu;  // sections follow each other in memory
    put32(0x80 + 120 + 8, 0x1000 + span + 0x20);    // imports in the second section
    put32(0x80 + 120 + 12, 0x28);
    const char* names[3] = {".text", ".rdata", ".data"};
    for (uint32_t i = 0; i < 3; ++i) {
      const size_t at = 0x80 + 248 + 40 * i;
      std::memcpy(h.data() + at, names[i], std::strlen(names[i]));
      put32(at + 8, raw);                      // VirtualSize
      put32(at + 12, 0x1000 + span * i);       // VirtualAddress
      put32(at + 16, raw);                     // SizeOfRawData
      put32(at + 20, kHeaderBytes + raw * i);  // PointerToRawData
      put32(at + 36, i == 0 ? 0x60000020 : 0xC0000040);
    }
    return h;
  }

  uint64_t size_;
  std::vector<uint8_t> headers_;
  uint64_t position_ = 0;
  uint64_t bytesRead_ = 0;
  uint32_t refs_ = 1;
};

struct Baseline {
  double secondsPerFile = 0;
  double bytesPerFile = 0;
};
Baseline g_baseline;  // the 1 MiB image, registered first

void BM_FastSignValues(benchmark::State& state) {
  const uint64_t size = uint64_t(state.range(0)) << 20;
  SyntheticImageFile file(size);
  ZPEFeature feature;
  uint64_t files = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (FAILED(feature.Open(&file))) {
      state.SkipWithError("the synthetic image was refused");
      return;
    }
    for (uint32_t sign = 0; sign < 16; ++sign) {
      uint32_t value = 0;
      if (kFastSignMask & (1u << sign)) feature.GetValue(sign, &value);
      benchmark::DoNotOptimize(value);
    }
    feature.Close();
    ++files;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (files == 0) return;
  const double secondsPerFile = seconds / double(files);
  const double bytesPerFile = double(file.bytesRead()) / double(files);
  // Ratios against the 1 MiB image of the same run: both stay near 1 when the cost does not grow
  // with the size of the image.
  if (state.range(0) == 1) g_baseline = {secondsPerFile, bytesPerFile};
  state.counters["bytes_read_per_file"] = bytesPerFile;
  state.counters["bytes_read_vs_1MiB"] = bytesPerFile / g_baseline.bytesPerFile;
  state.counters["time_vs_1MiB"] = secondsPerFile / g_baseline.secondsPerFile;
}

}  // namespace

BENCHMARK(BM_FastSignValues)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
