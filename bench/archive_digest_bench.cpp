// Cost of the ZIP and RAR sign values (the digest over the directory or the file headers) of
// archives of 1000 entries of 1 KiB, 1 MiB or 4000 KiB each (about the largest that 32-bit ZIP
// offsets reach). Only headers are read, so bytes read per file and time stay flat as the entries
// grow; the counters give both as ratios against the 1 KiB archive of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fileinfo/rar_feature.h"
#include "fileinfo/zip_feature.h"
#include "platform/byte_reader.h"
#include "platform/hresult.h"

namespace {

// Both limits on the count come from the ZIP layout: the end record holds it in 16 bits, and 1000
// entries of 4000 KiB stay below 4 GiB.
constexpr uint32_t kEntries = 1000;

// A file of any size without the memory: header bytes where they were placed, filler elsewhere.
class SparseFile final : public IZQFile {
 public:
  // Regions must not overlap, because ReadAt steps back over one region at most. A second call
  // with the same offset replaces the bytes there. The size is taken before the move, which leaves
  // the argument without its bytes.
  void Place(uint64_t offset, std::vector<uint8_t> bytes) {
    size_ = std::max(size_, offset + bytes.size());
    regions_[offset] = std::move(bytes);
  }
  void Extend(uint64_t size) { size_ = std::max(size_, size); }
  uint64_t size() const { return size_; }
  uint64_t bytesRead() const { return bytesRead_; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (std::memcmp(&iid, &IID_IZQFile, sizeof(GUID)) != 0 && std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) != 0) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IZQFile*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }  // owned by the benchmark
  // Nothing here destroys the object, so it has to outlive whatever holds a pointer to it.
  // DigestArchive keeps it on the stack and releases the feature before it goes out of scope.
  uint32_t Release() override { return 1; }
  HRESULT Open(const WCHAR*, uint32_t) override { return S_OK; }
  HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
  HRESULT Write(const void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Seek(int32_t, int32_t, uint32_t, uint64_t*) override { return E_NOTIMPL; }
  HRESULT GetPosition(uint64_t*) override { return E_NOTIMPL; }
  HRESULT SetSize(uint32_t, int32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetSize(uint64_t* size) override {
    *size = size_;
    return S_OK;
  }
  HRESULT Flush() override { return S_OK; }
  // A read that crosses the end is cut short, and one that starts at or past the end gives S_OK
  // with *got = 0. The pointer got is written unconditionally, so it must not be null.
  HRESULT ReadAt(uint32_t low, int32_t high, void* buf, uint32_t len, uint32_t* got) override {
    // The two halves form one 64-bit offset: high 1 and low 0x10 give 0x100000010.
    const uint64_t at = (uint64_t(uint32_t(high)) << 32) | low;
    const uint64_t n = at < size_ ? std::min<uint64_t>(len, size_ - at) : 0;
    auto* out = static_cast<uint8_t*>(buf);
    // The filler goes in first and the placed regions are copied over it, so gaps between headers
    // need no handling of their own.
    std::memset(out, 0x5C, n);
    // Regions overlapping [at, at + n).
    auto it = regions_.upper_bound(at);
    // upper_bound finds the first region that starts after at, but the one before it may still
    // reach into the range. With regions at 0 and 1072, a read at 40 lands on 1072 and must step
    // back to 0.
    if (it != regions_.begin()) --it;
    for (; it != regions_.end() && it->first < at + n; ++it) {
      const uint64_t from = std::max(at, it->first);
      const uint64_t to = std::min(at + n, it->first + it->second.size());
      // The region stepped back to may end before at. For a region of 20 bytes at 0 and a read at
      // 60, from is 60 and to is 20, so nothing is copied.
      if (from < to) std::memcpy(out + (from - at), it->second.data() + (from - it->first), to - from);
    }
    // Counts bytes delivered, not bytes asked for, so a read cut short at the end adds only what
    // it returned.
    bytesRead_ += n;
    *got = static_cast<uint32_t>(n);
    return S_OK;
  }
  HRESULT GetFileName(WCHAR*, uint32_t*) override { return E_FAIL; }

 private:
  std::map<uint64_t, std::vector<uint8_t>> regions_;
  uint64_t size_ = 0;
  uint64_t bytesRead_ = 0;
};

std::string EntryName(uint32_t i) { return "folder/entry-" + std::to_string(i) + ".bin"; }

// Stored entries of entrySize bytes each: local headers, data, central directory, end record.
void BuildZip(SparseFile& file, uint32_t entrySize) {
  std::vector<uint8_t> directory;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const std::string name = EntryName(i);
    std::vector<uint8_t> local;
    AppendU32(local, 0x04034B50);
    AppendU16(local, 10);
    AppendU16(local, 0);
    AppendU16(local, 0);
    AppendU32(local, 0x52CF6000);
    AppendU32(local, 0x1000 + i);
    AppendU32(local, entrySize);
    AppendU32(local, entrySize);
    AppendU16(local, static_cast<uint16_t>(name.size()));
    AppendU16(local, 0);
    local.insert(local.end(), name.begin(), name.end());
    AppendU32(directory, 0x02014B50);
    AppendU16(directory, 0x031E);
    // The 26 bytes after the local signature, from the needed version to the extra field length,
    // stand in the same order in a central directory record, so they are copied. This must come
    // before local is moved into the file.
    directory.insert(directory.end(), local.begin() + 4, local.begin() + 30);
    AppendU16(directory, 0);  // comment length
    AppendU16(directory, 0);
    AppendU16(directory, 0);
    AppendU32(directory, 0x81A40000);
    AppendU32(directory, static_cast<uint32_t>(offset));
    directory.insert(directory.end(), name.begin(), name.end());
    const uint64_t localSize = local.size();
    file.Place(offset, std::move(local));
    // The entry data is skipped, not stored. With 1 KiB entries, the first header takes 30 + 18
    // bytes for folder/entry-0.bin, so the second one starts at 48 + 1024 = 1072.
    offset += localSize + entrySize;
  }
  std::vector<uint8_t> end;
  AppendU32(end, 0x06054B50);
  AppendU32(end, 0);
  AppendU16(end, kEntries);
  AppendU16(end, kEntries);
  AppendU32(end, static_cast<uint32_t>(directory.size()));
  // The directory offset must fit 32 bits. At 4000 KiB per entry it is 4,096,000,000 bytes of data
  // plus 49,890 of local headers, below 4,294,967,296; entries of 4200 KiB would already wrap.
  AppendU32(end, static_cast<uint32_t>(offset));
  AppendU16(end, 0);
  // Read before the move, since the end record has to start right behind the directory.
  const uint64_t directorySize = directory.size();
  file.Place(offset, std::move(directory));
  file.Place(offset + directorySize, std::move(end));
}

// Marker, main header, then file headers each followed by entrySize packed bytes, and the end.
void BuildRar(SparseFile& file, uint32_t entrySize) {
  // The marker takes 7 bytes and the main header 13, the size it states in its own size field, so
  // the first file header starts at 20.
  std::vector<uint8_t> start = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
  uint64_t offset = start.size();
  file.Place(0, std::move(start));
  for (uint32_t i = 0; i < kEntries; ++i) {
    const std::string name = EntryName(i);
    std::vector<uint8_t> header = {0, 0, 0x74};
    AppendU16(header, 0x8000);
    // The header size covers the 32 fixed bytes written here plus the name: 50 for
    // folder/entry-0.bin. A field added or dropped has to change the 32 as well.
    AppendU16(header, static_cast<uint16_t>(32 + name.size()));
    AppendU32(header, entrySize);
    AppendU32(header, entrySize);
    header.push_back(2);
    AppendU32(header, 0x1000 + i);
    AppendU32(header, 0x52CF6000);
    header.push_back(29);
    header.push_back(0x30);
    AppendU16(header, static_cast<uint16_t>(name.size()));
    AppendU32(header, 0x20);
    header.insert(header.end(), name.begin(), name.end());
    const uint64_t headerSize = header.size();
    file.Place(offset, std::move(header));
    // The packed data is left as a gap. With 1 KiB entries the second header starts at 20 + 50 +
    // 1024 = 1094.
    offset += headerSize + entrySize;
  }
  file.Place(offset, {0, 0, 0x7B, 0, 0x40, 7, 0});
}

// Figures of the 1 KiB run, kept between benchmark calls so that the runs with larger entries can
// divide by them.
struct Baseline {
  double secondsPerFile = 0;
  double bytesPerFile = 0;
};

// Builds the archive once, then has a single Feature object open it, compute the value and close
// it in each iteration. The elapsed time is also taken by hand, because the ratios need it inside
// the function.
template <typename Feature>
void DigestArchive(benchmark::State& state, void (*build)(SparseFile&, uint32_t), Baseline& baseline) {
  // The argument is in KiB: 4000 becomes 4,096,000 bytes.
  const uint32_t entrySize = static_cast<uint32_t>(state.range(0)) << 10;
  SparseFile file;
  build(file, entrySize);
  Feature* feature = new Feature();
  uint64_t files = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint32_t value = 0;
    if (FAILED(feature->Open(&file)) || FAILED(feature->GetValue(9, &value))) {
      state.SkipWithError("the archive was refused");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
    benchmark::DoNotOptimize(value);
    feature->Close();
    ++files;
  }
  feature->Release();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // When the first open or value fails there is nothing to average, and the divisions below would
  // be by zero.
  if (files == 0) return;
  const double secondsPerFile = seconds / double(files);
  const double bytesPerFile = double(file.bytesRead()) / double(files);
  // The library may call the function several times while it settles the iteration count. Each 1
  // KiB call overwrites the baseline, so the last one stands, and its own ratios are 1.
  if (state.range(0) == 1) baseline = {secondsPerFile, bytesPerFile};
  state.counters["archive_MiB"] = double(file.size()) / (1 << 20);
  state.counters["bytes_read_per_file"] = bytesPerFile;
  state.counters["bytes_read_vs_1KiB"] = bytesPerFile / baseline.bytesPerFile;
  state.counters["time_vs_1KiB"] = secondsPerFile / baseline.secondsPerFile;
}

// One baseline per format, since ZIP and RAR headers differ in size and must not be compared with
// each other.
Baseline g_zipBaseline;
Baseline g_rarBaseline;

void BM_ZipDigest(benchmark::State& state) { DigestArchive<ZZipFeature>(state, BuildZip, g_zipBaseline); }
void BM_RarDigest(benchmark::State& state) { DigestArchive<ZRarFeature>(state, BuildRar, g_rarBaseline); }

}  // namespace

// The 1 KiB archive runs first: it is the baseline of the ratios.
BENCHMARK(BM_ZipDigest)->Arg(1)->Arg(1024)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RarDigest)->Arg(1)->Arg(1024)->Arg(4000)->Unit(benchmark::kMicrosecond);
