// Arbitrary bytes as an fsg sign file: LoadFsgFile refuses or loads without reading outside the
// file, and every lookup on what loaded (buckets, sign ids, kinds, version, the engine's match)
// stays inside the image.
//
// A whole file is mostly its 256 KiB bucket table, so the input describes one compactly: a flag
// byte, the 120 header bytes, a list of bucket-start overrides and the entry bytes. The flags can
// make the size field and the CRC agree with the file, so that the checks behind them are reached.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/crc32.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "signs/fsg_format.h"
#include "signs/fsg_reader.h"
#include "signs/local_bw_detector.h"
#include "support/fake_recogniser.h"

namespace {

constexpr uint8_t kFixSize = 0x1;
constexpr uint8_t kFixCrc = 0x2;

std::string WorkFile() {
  const char* folder = std::getenv("ZQBW_COMMON_APPDATA");
  return std::string(folder ? folder : "/tmp") + "/fuzz." + std::to_string(getpid()) + ".fsg";
}

std::vector<uint8_t> ExpandInput(const uint8_t* data, size_t size) {
  ByteCursor in(ByteView(data, size));
  const uint8_t flags = in.U8();
  std::vector<uint8_t> file(kFsgEntryTableOffset, 0);
  for (uint32_t i = 0; i < kFsgBucketTableOffset && in.ok(); ++i) file[i] = in.U8();
  const uint8_t overrides = in.U8();
  for (uint32_t i = 0; i < overrides && in.ok(); ++i) {
    const uint16_t bucket = in.U16();
    const uint32_t start = in.U32();
    // The start of this bucket and of every later one, as a file's starts are runs of one value.
    for (uint32_t b = bucket; in.ok() && b < kFsgBucketCount; ++b) {
      StoreU32(file.data() + kFsgBucketTableOffset + 4u * b, start);
    }
  }
  const uint64_t rest = in.ok() ? in.remaining() : 0;
  file.insert(file.end(), data + (size - rest), data + size);
  if (flags & kFixSize) StoreU32(file.data() + offsetof(FsgFileHeader, size), static_cast<uint32_t>(file.size() - 32));
  if (flags & kFixCrc) {
    uint32_t bodySize = 0;
    ByteView(file).ReadU32(offsetof(FsgFileHeader, size), bodySize);
    if (bodySize <= file.size() - 32)
      StoreU32(file.data() + offsetof(FsgFileHeader, crc), Crc32(file.data() + 32, bodySize));
  }
  return file;
}

void Walk(ZFsgReader* reader) {
  uint32_t value = 0;
  reader->GetVersion(&value);
  reader->GetReserved1(&value);
  reader->GetReserved2(&value);
  uint32_t count = 0;
  if (reader->GetCount(&count) != S_OK) std::abort();
  uint8_t kinds[16 * 16];
  int32_t kindCount = 0;
  if (reader->GetKinds(kinds, &kindCount) != S_OK || kindCount > 16) std::abort();
  uint64_t seen = 0;
  uint32_t key = 0;
  for (bool more = true; more; more = SUCCEEDED(reader->NextBucket(key, &key))) {
    const FsgEntry* entries = nullptr;
    uint32_t n = 0;
    uint32_t start = 0;
    if (reader->GetBucket(key, &entries, &n, &start) != S_OK) std::abort();
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t signId = 0;
      if (reader->GetSignId(start + i, &signId) != S_OK) std::abort();
      value ^= entries[i].value2 ^ entries[i].low16 ^ signId;
    }
    seen += n;
  }
  if (seen > count) std::abort();
  if (count) {
    // Match a value taken from the entries, and the first entry of the last bucket.
    const ZFsgReader::Bucket last = reader->BucketOf(0xFFFF0000);
    std::array<uint32_t, 16> signs{};
    signs.fill(value);
    FakeRecogniser file(9, signs);
    LocalDetectResult result{};
    MatchFsgReader(reader, &file, result);
    if (last.count) file.SetSign(9, 0xFFFF0000u | last.entries[0].low16);
    MatchFsgReader(reader, &file, result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = WorkFile();
  const std::vector<uint8_t> file = ExpandInput(data, size);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  if (std::fwrite(file.data(), 1, file.size(), out) != file.size()) std::abort();
  std::fclose(out);
  const WString widePath = FromFsPath(path);
  ZRefPtr<IZFsgReader> loaded;
  const HRESULT hr = LoadFsgFile(widePath.c_str(), loaded.put());
  if (SUCCEEDED(hr) != static_cast<bool>(loaded)) std::abort();
  if (loaded) Walk(static_cast<ZFsgReader*>(loaded.get()));
  return 0;
}
