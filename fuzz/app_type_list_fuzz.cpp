// Arbitrary bytes as the three outside forms of the application-type update: the configuration
// document, a list file and a list archive. Parsing stays inside the bytes, a parsed list holds
// exactly the whole records, and an archive yields at most the size limit.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/byte_reader.h"
#include "platform/paths.h"
#include "signs/app_type_list.h"
#include "signs/sign_file_download.h"

namespace {

constexpr uint64_t kEntryLimit = 1 << 16;

void CheckArchive(const uint8_t* data, size_t size) {
  const std::string folder = WideToUtf8(GetCommonAppDataFolder()) + "/app_type_list_fuzz";
  std::filesystem::create_directories(folder);
  const std::string zipPath = folder + "/input.zip";
  const int fd = open(zipPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!written) return;
  WString entry;
  if (UnZipSignFile(Utf8ToWide(zipPath), Utf8ToWide(folder), kEntryLimit, nullptr, entry)) {
    std::error_code error;
    if (std::filesystem::file_size(WideToUtf8(entry), error) > kEntryLimit) std::abort();
    std::filesystem::remove(WideToUtf8(entry), error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t currentVersion = 0;
  ByteView(data, size).ReadU32(0, currentVersion);
  AppTypeListPlan plan;
  const HRESULT parsed =
      ParseAppTypeConfig(std::string_view(reinterpret_cast<const char*>(data), size), currentVersion, plan);
  if (parsed == 0 && currentVersion >= plan.version && !plan.urls.empty()) std::abort();

  std::vector<AppTypeRecord> records;
  if (ParseAppTypeList(data, size, records) == 0 && records.size() * kAppTypeRecordSize != size) std::abort();

  CheckArchive(data, size);
  return 0;
}
