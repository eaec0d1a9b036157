/*
 * Turns a map into a file of fixed-size records and back, with one CRC over the body serving both
 * as the test of validity and as the stamp. Verifying and loading share a single scan, which reads
 * in batches and carries the CRC from one batch to the next. Writing streams the records into a
 * temporary file behind a gap for the header, fills in the header once the CRC is known, then
 * syncs, closes and renames. These steps depend on the caller holding the file's mutex.
 */
#include "common/che_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/crc32.h"
#include "platform/file_api.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

bool ParseHeader(ByteView bytes, CheHeader& header) {
  ByteCursor in(bytes);
  header.version = in.U32();
  header.crc = in.U32();
  header.count = in.U32();
  header.reserved = in.U32();
  return in.ok();
}

// The offsets must follow the field order in which ParseHeader reads.
std::array<uint8_t, kCheHeaderSize> SerializeHeader(const CheHeader& header) {
  std::array<uint8_t, kCheHeaderSize> out{};
  StoreU32(out.data(), header.version);
  StoreU32(out.data() + 4, header.crc);
  StoreU32(out.data() + 8, header.count);
  StoreU32(out.data() + 12, header.reserved);
  return out;
}

// The two failures must stay apart: LoadCacheFile deletes a file that is kInvalid, whereas a
// passing read error has to leave it in place.
enum class ScanResult { kValid, kInvalid, kReadFailed };

// One pass over an open file: the header, the CRC of the body and, when entries is given, the
// counted records that the body holds whole.
template <typename Record>
ScanResult ScanCacheFile(int fd, CheHeader& header, CheEntries<Record>* entries) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return ScanResult::kReadFailed;
  // A header without a body is not enough: 16 bytes are invalid, 17 go on to the CRC test.
  if (st.st_size <= static_cast<off_t>(kCheHeaderSize)) return ScanResult::kInvalid;
  uint8_t headerBytes[kCheHeaderSize];
  const ssize_t got = ReadFullyAt(fd, headerBytes, sizeof headerBytes, 0);
  if (got < 0) return ScanResult::kReadFailed;
  if (!ParseHeader(ByteView(headerBytes, static_cast<size_t>(got)), header)) return ScanResult::kInvalid;

  // Whole records per read, so that none straddles two batches. With 24-byte records a batch is
  // 170 * 24 = 4080 bytes; a full 4096 would cut the next record after 16 bytes.
  constexpr size_t kBatchBytes = CheRecordsPerBuffer<Record>() * Record::kSize;
  uint8_t buffer[kBatchBytes];
  uint32_t crc = 0;
  uint64_t offset = kCheHeaderSize;
  // Limits what is stored, not what is summed. With a count of 3 and a body of 60 bytes, two
  // 24-byte records are stored and the last 12 bytes enter the CRC alone.
  uint64_t recordsLeft = header.count;
  for (;;) {
    const ssize_t n = ReadFullyAt(fd, buffer, kBatchBytes, offset);
    if (n < 0) return ScanResult::kReadFailed;
    // Reached when the body is an exact multiple of the batch size, as the last full batch does
    // not reveal the end.
    if (n == 0) break;
    crc = Crc32(buffer, static_cast<size_t>(n), crc);
    offset += static_cast<uint64_t>(n);
    if (!entries) continue;
    ByteCursor in(ByteView(buffer, static_cast<size_t>(n)));
    while (recordsLeft > 0 && in.remaining() >= Record::kSize) {
      typename Record::Key key{};
      CheValue value{};
      Record::Read(in, key, value);
      // Files are written in ascending key order, so the hint at the end makes insertion cheap. A
      // key out of order still lands in its place.
      entries->emplace_hint(entries->end(), key, value);
      --recordsLeft;
    }
    // A batch that the file could not fill was the last one.
    if (static_cast<size_t>(n) < kBatchBytes) break;
  }
  return crc == header.crc ? ScanResult::kValid : ScanResult::kInvalid;
}

}  // namespace

std::optional<uint32_t> ReadCacheFileStamp(WStringView path) {
  ZUniqueFd fd;
  if (OpenFileForReading(ToFsPath(path), fd) != 0) return std::nullopt;
  // The header alone is read; a file with a damaged body still yields a stamp.
  uint8_t headerBytes[kCheHeaderSize];
  if (ReadFullyAt(fd.get(), headerBytes, sizeof headerBytes, 0) != static_cast<ssize_t>(kCheHeaderSize)) {
    return std::nullopt;
  }
  CheHeader header;
  if (!ParseHeader(ByteView(headerBytes, sizeof headerBytes), header)) return std::nullopt;
  return header.crc;
}

template <typename Record>
bool VerifyCacheFile(WStringView path, CheHeader& header) {
  // The null map makes the scan compute the CRC without storing records. Unlike a load, this
  // leaves an invalid file on disk.
  ZUniqueFd fd;
  return OpenFileForReading(ToFsPath(path), fd) == 0 &&
         ScanCacheFile<Record>(fd.get(), header, nullptr) == ScanResult::kValid;
}

template <typename Record>
CheLoadResult LoadCacheFile(CheEntries<Record>& entries, WStringView path, uint32_t& stamp) {
  const std::string fsPath = ToFsPath(path);
  ZUniqueFd fd;
  if (const int error = OpenFileForReading(fsPath, fd)) {
    return error == ENOENT ? CheLoadResult::kMissing : CheLoadResult::kOpenFailed;
  }
  CheHeader header;
  // Records are stored before the CRC is known, so they go into a map that can be thrown away.
  CheEntries<Record> loaded;
  switch (ScanCacheFile<Record>(fd.get(), header, &loaded)) {
    case ScanResult::kReadFailed:
      return CheLoadResult::kOpenFailed;
    case ScanResult::kInvalid:
      fd.Close();
      // The unlink goes by path; the caller's mutex keeps another writer from renaming a good file
      // into place since the scan.
      unlink(fsPath.c_str());
      LogPrint(GetLogger(), LOG_WARNING, nullptr, "ZCheCache::Load invalid cache file %s deleted", fsPath.c_str());
      return CheLoadResult::kDeletedInvalid;
    case ScanResult::kValid:
      break;
  }
  if (entries.empty()) {
    entries.swap(loaded);
  } else {
    entries.insert(loaded.begin(), loaded.end());
  }
  stamp = header.crc;
  return CheLoadResult::kLoaded;
}

template <typename Record>
bool WriteCacheFile(const CheEntries<Record>& entries, WStringView path) {
  // The header's count has 32 bits.
  if (entries.size() > UINT32_MAX) return false;
  const std::string target = ToFsPath(path);
  const std::string temp = target + ".tmp";
  // A temporary file left by a writer that died is stale: whoever writes holds the file's mutex.
  unlink(temp.c_str());
  // O_EXCL fails if something still stands at that name, so the records always start in a new,
  // empty file.
  ZUniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return false;

  const int out = fd.get();
  uint8_t buffer[kCheBufferSize];
  size_t used = 0;
  uint64_t offset = kCheHeaderSize;
  uint32_t crc = 0;
  bool ok = true;
  // After a failed write ok stays false and later writes are skipped, while the loop runs on to
  // its end.
  auto flush = [&] {
    if (used == 0) return;
    crc = Crc32(buffer, used, crc);
    ok = ok && WriteFullyAt(out, buffer, used, offset);
    offset += used;
    used = 0;
  };
  for (const auto& [key, value] : entries) {
    // For 24-byte records the 171st would need 4104 bytes, so 170 are flushed first; 32-byte
    // records fill the buffer exactly with 128.
    if (used + Record::kSize > sizeof buffer) flush();
    Record::Write(buffer + used, key, value);
    used += Record::kSize;
  }
  flush();
  CheHeader header;
  header.version = kCheVersion;
  header.crc = crc;
  header.count = static_cast<uint32_t>(entries.size());
  const auto headerBytes = SerializeHeader(header);
  ok = ok && WriteFullyAt(out, headerBytes.data(), headerBytes.size(), 0);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  ok = ok && fdatasync(out) == 0;
  // Close stands first so that it runs after an earlier failure too, and its own failure counts.
  ok = fd.Close() && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0 && SyncFolderOf(target);
  if (!ok) {
    // Taken before unlink, which may overwrite errno.
    const int error = errno;
    unlink(temp.c_str());
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZCheCache::Save writing %s failed (errno %d)", target.c_str(), error);
  }
  return ok;
}

template bool VerifyCacheFile<CheRecord24>(WStringView, CheHeader&);
template bool VerifyCacheFile<CheRecord32>(WStringView, CheHeader&);
template CheLoadResult LoadCacheFile<CheRecord24>(CheEntries<CheRecord24>&, WStringView, uint32_t&);
template CheLoadResult LoadCacheFile<CheRecord32>(CheEntries<CheRecord32>&, WStringView, uint32_t&);
template bool WriteCacheFile<CheRecord24>(const CheEntries<CheRecord24>&, WStringView);
template bool WriteCacheFile<CheRecord32>(const CheEntries<CheRecord32>&, WStringView);
