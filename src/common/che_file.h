// Reading and writing whole ".che" files. Callers hold the file's named mutex around each call:
// the writer's temporary file has a fixed name beside the target.
#pragma once

#include <optional>

#include "common/che_format.h"
#include "platform/wide_string.h"

enum class CheLoadResult {
  kLoaded,
  kMissing,         // no file at the path
  kDeletedInvalid,  // the file failed verification and was deleted
  kOpenFailed,      // the file exists but could not be opened or read
};

// The stamp of a file: its header CRC, from exactly 16 readable header bytes.
std::optional<uint32_t> ReadCacheFileStamp(WStringView path);

// A file is valid when it is larger than the header and the CRC-32 of every byte after the
// header, to the end of the file, equals the header's CRC. Version, count and reserved are not
// tested.
template <typename Record>
bool VerifyCacheFile(WStringView path, CheHeader& header);

// Loads the counted records that the file holds whole (fewer when the count overstates the file)
// into entries; for a key stored twice the first record wins, and keys already in entries stay.
// An invalid file is deleted and leaves entries unchanged.
template <typename Record>
CheLoadResult LoadCacheFile(CheEntries<Record>& entries, WStringView path, uint32_t& stamp);

// Rewrites the whole file: the records go to a temporary file in the same folder, which is
// flushed and then renamed over the target, so readers see the old file or the new one and a
// failure leaves the old file as it was. False on any failure.
template <typename Record>
bool WriteCacheFile(const CheEntries<Record>& entries, WStringView path);

inline bool VerifyCacheFile24(WStringView path, CheHeader& header) {
  return VerifyCacheFile<CheRecord24>(path, header);
}
inline bool VerifyCacheFile32(WStringView path, CheHeader& header) {
  return VerifyCacheFile<CheRecord32>(path, header);
}
inline CheLoadResult LoadCacheFile24(CheEntries<CheRecord24>& entries, WStringView path, uint32_t& stamp) {
  return LoadCacheFile<CheRecord24>(entries, path, stamp);
}
inline CheLoadResult LoadCacheFile32(CheEntries<CheRecord32>& entries, WStringView path, uint32_t& stamp) {
  return LoadCacheFile<CheRecord32>(entries, path, stamp);
}
inline bool WriteCacheFile24(const CheEntries<CheRecord24>& entries, WStringView path) {
  return WriteCacheFile<CheRecord24>(entries, path);
}
inline bool WriteCacheFile32(const CheEntries<CheRecord32>& entries, WStringView path) {
  return WriteCacheFile<CheRecord32>(entries, path);
}
