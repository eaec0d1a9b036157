/*
 * Keeps a map in memory beside a log of locally changed keys, and reconciles both with a file by
 * comparing the stamp last loaded with the one now on disk. Insert and Set work on the map and the
 * log; Load, ReloadIfChanged and Save also touch the file, taking lock_ first and the file's named
 * mutex second. A reload fills a separate map, lays the logged changes over it and swaps it in.
 * The log is emptied by Load, which discards pending changes, and by a save whose write succeeded.
 */
#include "common/che_cache.h"

#include <new>
#include <optional>

#include "com/call_guard.h"
#include "common/che_file.h"
#include "common/data_paths.h"
#include "common/mutex_holder.h"
#include "platform/hresult.h"

namespace {

// The file's named mutex, held for a whole file operation. Taken after the cache's own lock.
class FileMutexScope {
 public:
  HRESULT Acquire(const WString& fullPath) {
    const HRESULT hr = OpenCacheFileMutex(&holder_, fullPath.c_str());
    if (SUCCEEDED(hr)) lock_.emplace(holder_);
    return hr;
  }

 private:
  ZMutexHolder holder_;
  std::optional<ZNamedMutexLock> lock_;  // released before the holder closes
};

bool ResolveCachePath(WStringView path, WString& full) { return !path.empty() && GetCommonAppDataPath(full, path, {}); }

// Runs body(full path) holding the named mutex of the cache file at path (below the common
// application-data folder): E_INVALIDARG for a path that names no file, or the mutex's failure.
template <typename Body>
HRESULT WithCacheFileMutex(WStringView path, Body&& body) {
  WString full;
  if (!ResolveCachePath(path, full)) return E_INVALIDARG;
  // Lives until body has returned, so that reading the stamp, loading, merging and writing form
  // one step for other processes.
  FileMutexScope fileMutex;
  const HRESULT hr = fileMutex.Acquire(full);
  if (FAILED(hr)) return hr;
  return body(static_cast<const WString&>(full));
}

}  // namespace

bool IsRecordExpired(const CheExpiry& expiry, int64_t recordTime) {
  if (recordTime > expiry.now) return true;
  // Unsigned, so that a hostile time far in the past cannot overflow the difference.
  const uint64_t age = static_cast<uint64_t>(expiry.now) - static_cast<uint64_t>(recordTime);
  // With now 1000 and a maximum age of 600, a record of time 400 has age 600 and stays; one of
  // time 399 has age 601 and is expired.
  return age > expiry.maxAgeSeconds;
}

template <typename Record>
HRESULT ZCheCache<Record>::Load(WStringView path) {
  return GuardCall("ZCheCache::Load", [&] {
    std::lock_guard guard(lock_);
    return WithCacheFileMutex(path, [&](const WString& full) {
      // Cleared before the file is read: a load that fails leaves an empty map. A missing or
      // invalid file ends the same way but returns S_OK.
      entries_.clear();
      changes_.clear();
      stamp_ = 0;
      return LoadCacheFile<Record>(entries_, full, stamp_) == CheLoadResult::kOpenFailed ? E_FAIL : S_OK;
    });
  });
}

template <typename Record>
HRESULT ZCheCache<Record>::ReloadIfChanged(WStringView path) {
  return GuardCall("ZCheCache::ReloadIfChanged", [&] {
    std::lock_guard guard(lock_);
    return WithCacheFileMutex(path, [&](const WString& full) {
      const auto fileStamp = ReadCacheFileStamp(full);
      // A missing file or a short header gives no stamp and is treated like an unchanged file.
      if (!fileStamp || *fileStamp == stamp_) return E_FAIL;
      Entries fresh;
      uint32_t freshStamp = 0;
      const CheLoadResult loaded = LoadCacheFile<Record>(fresh, full, freshStamp);
      if (loaded == CheLoadResult::kOpenFailed) return E_FAIL;
      // The changes not yet saved stay pending: the next save writes them.
      MergeChangesInto(fresh);
      entries_.swap(fresh);
      // If the load found the file invalid, fresh started empty, so the map now holds just the
      // pending inserts and the stamp goes back to 0.
      stamp_ = loaded == CheLoadResult::kLoaded ? freshStamp : 0;
      return S_OK;
    });
  });
}

template <typename Record>
HRESULT ZCheCache<Record>::Find(const Key& key, CheValue& value) const {
  std::lock_guard guard(lock_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return E_FAIL;
  // Copied out under the lock, so the caller keeps no reference into a map that a reload may swap
  // away.
  value = it->second;
  return S_OK;
}

template <typename Record>
HRESULT ZCheCache<Record>::Insert(const Key& key, const CheValue& value) {
  return GuardCall("ZCheCache::Insert", [&] {
    std::lock_guard guard(lock_);
    RecordInsert(key, value);
    return S_OK;
  });
}

template <typename Record>
HRESULT ZCheCache<Record>::Set(const Key& key, const CheValue& value, bool allowInsert) {
  return GuardCall("ZCheCache::Set", [&] {
    std::lock_guard guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
      if (!allowInsert) return E_FAIL;
      RecordInsert(key, value);
      return S_OK;
    }
    it->second = value;
    // A key inserted since the last save stays an insert: the merge must not lose it.
    changes_.emplace(key, CheChange::kModified);
    return S_OK;
  });
}

template <typename Record>
HRESULT ZCheCache<Record>::Clear() {
  std::lock_guard guard(lock_);
  // Logged keys lose their entries here; MergeChangesInto passes over such keys.
  entries_.clear();
  return S_OK;
}

template <typename Record>
HRESULT ZCheCache<Record>::Save(WStringView path, bool reloadIfChanged, const CheExpiry* expiry) {
  return GuardCall("ZCheCache::Save", [&] {
    std::lock_guard guard(lock_);
    // Expiry alone does not cause a write: without a logged change, old records stay where they
    // are.
    if (changes_.empty()) return S_FALSE;
    return WithCacheFileMutex(path, [&](const WString& full) {
      if (reloadIfChanged) {
        const auto fileStamp = ReadCacheFileStamp(full);
        Entries fresh;
        uint32_t freshStamp = 0;
        // The stamps are compared first, so an unchanged file is not read in full. If the load
        // does not succeed, entries_ is written as it stands.
        if (fileStamp && *fileStamp != stamp_ &&
            LoadCacheFile<Record>(fresh, full, freshStamp) == CheLoadResult::kLoaded) {
          MergeChangesInto(fresh);
          entries_.swap(fresh);
        }
      }
      // Runs after the merge, so that old records just taken over from the file are dropped too.
      if (expiry)
        std::erase_if(entries_,
                      [&](const auto& entry) { return IsRecordExpired(*expiry, CheValueTime(entry.second)); });
      if (!WriteCacheFile<Record>(entries_, full)) return E_FAIL;
      changes_.clear();
      return S_OK;
    });
  });
}

template <typename Record>
size_t ZCheCache<Record>::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

template <typename Record>
size_t ZCheCache<Record>::pendingChanges() const {
  std::lock_guard guard(lock_);
  return changes_.size();
}

template <typename Record>
uint32_t ZCheCache<Record>::stamp() const {
  std::lock_guard guard(lock_);
  return stamp_;
}

template <typename Record>
void ZCheCache<Record>::RecordInsert(const Key& key, const CheValue& value) {
  // Callers hold lock_. Overwriting an earlier kModified with kInserted makes the merge put the
  // key back even when the file no longer has it.
  entries_.insert_or_assign(key, value);
  changes_.insert_or_assign(key, CheChange::kInserted);
}

template <typename Record>
void ZCheCache<Record>::MergeChangesInto(Entries& fresh) const {
  // With 5 inserted and 7 modified here, a fresh map of 7 and 9 ends with the own 5, the own 7 and
  // the file's 9. Had fresh lacked 7, it would stay absent: another process removed it.
  for (const auto& [key, change] : changes_) {
    const auto own = entries_.find(key);
    if (own == entries_.end()) continue;
    if (change == CheChange::kInserted) {
      fresh.insert_or_assign(key, own->second);
    } else if (const auto it = fresh.find(key); it != fresh.end()) {
      it->second = own->second;
    }
  }
}

// The member bodies live in this source file, so a further record type needs its own line here to
// link.
template class ZCheCache<CheRecord24>;
template class ZCheCache<CheRecord32>;
