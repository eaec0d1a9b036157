/*
 * Brings a zipped list from a URL to an unpacked file on disk. ZQDownloadFile runs the tries and
 * gives each its own archive file, UnZipSignFile creates the output file and decides whether it
 * survives, and CopyFirstEntry moves the bytes. The work files belong to scope-bound ZTempFile
 * objects, so each early return cleans up, and just the finished output is released to the caller.
 */
#include "signs/sign_file_download.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

#include "common/temp_file.h"
#include "net/http_client.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/unique_temp_file.h"

namespace {

constexpr char kWorkFilePrefix[] = "fsf";
constexpr int kDownloadTimeoutMs = 180000;
constexpr int kDownloadTries = 2;

struct ZipCloser {
  // The archive is opened read-only, so there is nothing to write back and discarding is enough to
  // close it.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Streams entry 0 into fd, refusing more than maxBytes; libzip checks the entry's CRC at its end.
bool CopyFirstEntry(zip_t* archive, const char* password, uint64_t maxBytes, int fd) {
  if (zip_get_num_entries(archive, 0) < 1) return false;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // This is an early refusal from the declared size, which may be absent or wrong; the loop below
  // still counts the real bytes.
  if (zip_stat_index(archive, 0, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size > maxBytes) return false;
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(password ? zip_fopen_index_encrypted(archive, 0, 0, password)
                                                            : zip_fopen_index(archive, 0, 0));
  if (!entry) return false;
  uint8_t buffer[65536];
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    // The limit is tested before the write, and total doubles as the file offset. With maxBytes
    // 100000, a first read of 65536 passes, and a second of 34465 would reach 100001 and is
    // refused unwritten.
    if (total + static_cast<uint64_t>(n) > maxBytes || !WriteFullyAt(fd, buffer, static_cast<size_t>(n), total))
      return false;
    total += static_cast<uint64_t>(n);
  }
}

}  // namespace

bool UnZipSignFile(WStringView zipPath, WStringView folder, uint64_t maxBytes, const char* password, WString& outPath) {
  if (access(ToFsPath(zipPath).c_str(), F_OK) != 0) return false;
  // Declared before the archive and the descriptor, so it is destroyed after both are closed.
  ZTempFile out(CreateUniqueTempFile(folder, Utf8ToWide(kWorkFilePrefix)));
  if (out.path().empty()) return false;
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(ToFsPath(zipPath).c_str(), ZIP_RDONLY, &error));
  if (!archive) return false;
  ZUniqueFd fd(open(ToFsPath(out.path()).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  // Close is checked too, because a write error can surface only there; outPath is set only after
  // it succeeds.
  if (!fd.valid() || !CopyFirstEntry(archive.get(), password, maxBytes, fd.get()) || !fd.Close()) return false;
  outPath = out.path();
  out.Keep();
  return true;
}

HRESULT ZQDownloadFile(ZHttpClient& client, WStringView url, WStringView folder, uint32_t maxBytes,
                       const char* password, WString& outPath) {
  const std::string urlText = WideToUtf8(url);
  client.SetMaxResponseSize(maxBytes);
  for (int attempt = 0; attempt < kDownloadTries; ++attempt) {
    ZTempFile archive(CreateUniqueTempFile(folder, Utf8ToWide(kWorkFilePrefix)));
    if (archive.path().empty()) break;
    client.Reset();
    const WString target(url);
    const HttpResult result = client.DoRequest(kDownloadTimeoutMs, target.c_str(), 0, -1, archive.path().c_str(), 0);
    LogPrint(GetLogger(), LOG_NORMAL, "ZQBWFastSignFalser::[ZQDownloadFile]", " Download SignFile :%s, Result:%d",
             urlText.c_str(), static_cast<int>(result));
    if (result != kHttpOk) continue;
    // An archive that arrives but fails to unpack also uses up a try, and the loop then downloads
    // it afresh into a new file.
    const bool unzipped = UnZipSignFile(archive.path(), folder, maxBytes, password, outPath);
    LogPrint(GetLogger(), LOG_NORMAL, "ZQBWFastSignFalser::[ZQDownloadFile]", " UnZipSignFile SignFile :%s, Result:%d",
             ToFsPath(archive.path()).c_str(), unzipped ? 1 : 0);
    if (unzipped) return S_OK;
  }
  LogPrint(GetLogger(), LOG_ERROR, "ZQBWFastSignFalser::[ZQDownloadFile]", " PrepareSignFile Failed : URL: %s",
           urlText.c_str());
  return E_FAIL;
}
