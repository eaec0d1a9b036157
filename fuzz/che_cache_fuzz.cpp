// Arbitrary bytes as a ".che" file: verification and loading of both record kinds never read
// outside the file, load only whole counted records, and what loads saves back to a valid file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/che_cache.h"
#include "common/che_file.h"
#include "platform/logger.h"
#include "platform/hresult.h"

namespace {

std::string WorkFile(const char* name) {
  const char* folder = std::getenv("ZQBW_COMMON_APPDATA");
  return std::string(folder ? folder : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  if (size && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
}

template <typename Record>
void Check(const std::string& path, const uint8_t* data, size_t size) {
  WriteInput(path, data, size);
  const WString widePath = Utf8ToWide(path);
  CheHeader header;
  const bool valid = VerifyCacheFile<Record>(widePath, header);

  ZCheCache<Record> cache;
  if (cache.Load(widePath) != S_OK) std::abort();
  const size_t wholeRecords = size > kCheHeaderSize ? (size - kCheHeaderSize) / Record::kSize : 0;
  if (!valid && (cache.size() != 0 || access(path.c_str(), F_OK) == 0)) std::abort();
  if (valid && (cache.size() > header.count || cache.size() > wholeRecords)) std::abort();
  if (!valid) return;

  // What loaded writes back as a valid file holding the same entries.
  typename Record::Key firstKey{};
  cache.Set(firstKey, CheValue{}, true);
  if (cache.Save(widePath, false, nullptr) != S_OK) std::abort();
  if (!VerifyCacheFile<Record>(widePath, header)) std::abort();
  ZCheCache<Record> reloaded;
  if (reloaded.Load(widePath) != S_OK || reloaded.size() != cache.size()) std::abort();
  unlink(path.c_str());
}

}  // namespace

// Every invalid input would add a log line; the log is not under test here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetLogger(kLogOff);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path24 = WorkFile("fuzz24.che");
  static const std::string path32 = WorkFile("fuzz32.che");
  Check<CheRecord24>(path24, data, size);
  Check<CheRecord32>(path32, data, size);
  return 0;
}
