// The process-wide map of creatable classes behind the exported functions, and the module's
// live-object count.
#pragma once

#include <atomic>
#include <map>

#include "platform/guid.h"
#include "zqbw/zqbw.h"

template <typename T>
class ZSingleton;

using ClassCreator = HRESULT (*)(REFIID iid, void** out);

struct ClassMapEntry {
  GUID clsid;
  ClassCreator creator;
  const char* progId;  // static storage: hosts keep the pointer while the module is loaded
  int32_t flag;
};

// Unsigned byte-by-byte order of the 16 stored bytes: the order in which hosts enumerate classes.
struct ClassIdLess {
  bool operator()(const GUID& a, const GUID& b) const { return GuidBytesLess(a, b); }
};

class ZClassMap {
 public:
  static ZClassMap& Instance();

  // Inserts the entry unless its class id is present (first registration wins); 1 when present,
  // 0 when inserted.
  int Register(const ClassMapEntry& entry);
  // NTE_NOT_FOUND, out untouched, for a class id that is not registered.
  HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** out) const;
  int Count() const { return static_cast<int>(entries_.size()); }
  // Writes at most maxCount records in class-id order; nothing when maxCount <= 0.
  void GetClassList(ClassInfo* out, int maxCount) const;

  // The live-object count is kept apart from the map so that an object released during process
  // exit, after the map is gone, still counts down instead of reviving or touching the map.
  static void IncrementLiveObjects() noexcept { live_.fetch_add(1); }
  static void DecrementLiveObjects() noexcept { live_.fetch_sub(1); }
  static int32_t LiveObjects() noexcept { return live_.load(); }

 private:
  template <typename T>
  friend class ZSingleton;
  ZClassMap() = default;

  // Written only during static initialisation, so it is read without a lock.
  std::map<GUID, ClassMapEntry, ClassIdLess> entries_;
  static constinit inline std::atomic<int32_t> live_{0};
};
