/*
 * Opens the file of a queued item, keeps byte-inverted copies of such files and trims the folder
 * that holds them. FindFileByCreators yields a stream, CopyToScrambledTemp reads a stream into a
 * new temp file, and GetFileObjectPath finds a name for the item. CleanSampleFolder works apart
 * from these, from what the disk shows, so no list of copies is kept in memory. The first three
 * report failure as an empty pointer or string.
 */
#include "logic/sample_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "cloud/zqfile_open.h"
#include "common/inverted_file.h"
#include "common/temp_file.h"
#include "platform/file_times.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/unique_temp_file.h"

namespace {

constexpr char16_t kSamplePrefix[] = u"zvf";
constexpr uint32_t kCopyBlock = 4096;

int64_t CreationSeconds(const std::string& path) {
  FILETIME created{};
  // An unreadable time counts as the far future, so CleanSampleFolder keeps the file instead of
  // treating it as old.
  if (!GetFileTimesOfPath(path.c_str(), &created, nullptr, nullptr)) return INT64_MAX;
  const uint64_t ticks = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return static_cast<int64_t>((ticks - kFileTimeOfUnixEpoch) / 10000000);
}

}  // namespace

ZRefPtr<IZQFile> FindFileByCreators(const NetDetectFileItem* item, IZQBWGlobalCallbackSet* callbacks) {
  if (!item || !callbacks) return {};
  std::vector<IUnknown*> creators;
  if (FAILED(callbacks->GetCallbacks(kGlobalCallbackFileCreators, &creators))) return {};
  ZRefPtr<IZQFile> found;
  for (IUnknown* object : creators) {
    // The registry hands each object with a reference for us.
    const auto held = ZRefPtr<IUnknown>::Adopt(object);
    // No break here: the remaining objects must still be adopted, or their references would leak.
    if (found) continue;
    ZRefPtr<IZQfileCreator> creator;
    if (SUCCEEDED(held->QueryInterface(IID_IZQfileCreator, creator.put_void())))
      found = DoGetZQFile(item, creator.get(), false);
  }
  return found;
}

WString CopyToScrambledTemp(IZQFile* source, WStringView folder) {
  if (!source) return {};
  ZTempFile copy(CreateUniqueTempFile(folder, kSamplePrefix));
  if (copy.path().empty()) return {};
  ZUniqueFd out(open(ToFsPath(copy.path()).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!out.valid() || FAILED(source->Seek(0, 0, ZQFILE_BEGIN, nullptr))) return {};
  uint8_t block[kCopyBlock];
  uint64_t written = 0;
  for (;;) {
    uint32_t got = 0;
    // A count above the block size would make InvertBytes run past the buffer, so it ends the
    // copy.
    if (FAILED(source->Read(block, sizeof block, &got)) || got > sizeof block) return {};
    if (got == 0) break;
    InvertBytes(block, got);
    if (!WriteFullyAt(out.get(), block, got, written)) return {};
    written += got;
  }
  // Closing can still report a write error, so the file is kept only after Close succeeds.
  if (!out.Close()) return {};
  copy.Keep();
  return copy.path();
}

WString GetFileObjectPath(const NetDetectFileItem* item) {
  if (!item) return {};
  if (item->path && *item->path) return item->path;
  if (!item->file) return {};
  uint32_t length = 0;
  item->file->GetFileName(nullptr, &length);
  if (length == 0) return {};
  // The extra zeroed element leaves room for the terminator: a length of 5 gives 6 elements.
  std::vector<WCHAR> name(length + 1, 0);
  uint32_t room = length + 1;
  if (FAILED(item->file->GetFileName(name.data(), &room))) return {};
  return WString(name.data());
}

SampleFolderUsage CleanSampleFolder(WStringView folder, int64_t now) {
  SampleFolderUsage usage;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ToFsPath(folder), error)) {
    std::error_code entryError;
    // is_regular_file follows links, so a link to a plain file passes it and needs the second
    // test.
    if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError)) continue;
    const std::string path = entry.path().string();
    const int64_t created = CreationSeconds(path);
    // A file aged exactly 604800 seconds goes and one aged 604799 stays; a creation time after now
    // also stays.
    if (created <= now && now - created >= kSampleCopyMaxAgeSeconds) {
      if (std::filesystem::remove(entry.path(), entryError)) ++usage.filesRemoved;
      continue;
    }
    const uint64_t size = entry.file_size(entryError);
    if (!entryError) usage.bytesKept += size;
  }
  return usage;
}
