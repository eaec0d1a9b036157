// A map persisted in a ".che" file that every process loading the module shares. Each process
// changes its map in memory and records the keys it changed; a save reloads the file when
// another process rewrote it, replays the own changes onto it, drops expired entries and
// rewrites the whole file under the file's named mutex.
#pragma once

#include <map>
#include <mutex>

#include "common/che_format.h"
#include "platform/wide_string.h"
#include "zqbw/base.h"

struct CheExpiry {
  int64_t now = 0;
  uint32_t maxAgeSeconds = 0;
};

// True when the record lies in the future or is older than the maximum age.
bool IsRecordExpired(const CheExpiry& expiry, int64_t recordTime);

enum class CheChange : uint8_t { kInserted = 1, kModified = 3 };

template <typename Record>
class ZCheCache {
 public:
  using Key = typename Record::Key;

  ZCheCache() = default;
  ZCheCache(const ZCheCache&) = delete;
  ZCheCache& operator=(const ZCheCache&) = delete;

  // Paths that begin with '/' are used as they stand; a bare file name goes below the data
  // folder (an empty path: E_INVALIDARG). 0 when the file was loaded, absent, or invalid (and
  // deleted); E_FAIL when it could not be read; the mutex's error when it could not be made.
  HRESULT Load(WStringView path);
  // When the file's stamp differs from the one last loaded: reloads it and replays the changes
  // not yet saved onto it (0). Otherwise E_FAIL, and nothing changes.
  HRESULT ReloadIfChanged(WStringView path);
  HRESULT Find(const Key& key, CheValue& value) const;
  HRESULT Insert(const Key& key, const CheValue& value);
  // Overwrites an existing entry; an absent one is inserted only when allowInsert, else E_FAIL.
  HRESULT Set(const Key& key, const CheValue& value, bool allowInsert);
  // Empties the entries; the change log stays.
  HRESULT Clear();
  // S_FALSE without touching the file when nothing changed; 0 when the file was written; E_FAIL
  // when the write failed (the file keeps its old content and the changes stay pending).
  HRESULT Save(WStringView path, bool reloadIfChanged, const CheExpiry* expiry);

  size_t size() const;
  size_t pendingChanges() const;
  uint32_t stamp() const;

 private:
  using Entries = CheEntries<Record>;
  using ChangeLog = std::map<Key, CheChange, typename Record::Less>;

  void RecordInsert(const Key& key, const CheValue& value);
  // Replays the change log onto fresh: inserted keys take the own value, modified keys only
  // overwrite entries fresh already has.
  void MergeChangesInto(Entries& fresh) const;

  mutable std::mutex lock_;
  Entries entries_;
  ChangeLog changes_;
  uint32_t stamp_ = 0;
};

using ZCheCache24 = ZCheCache<CheRecord24>;
using ZCheCache32 = ZCheCache<CheRecord32>;
