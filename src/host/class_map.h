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
  const char* progId;
  int32_t flag;
};

struct ClassIdLess {
  bool operator()(const GUID& a, const GUID& b) const { return GuidBytesLess(a, b); }
};

class ZClassMap {
 public:
  static ZClassMap& Instance();

  // Inserts the entry unless its class id is present (first registration wins); 1 when present.
  int Register(const ClassMapEntry& entry);
  HRESULT CreateInstance(const GUID& clsid, REFIID iid, void** out) const;
  int Count() const { return static_cast<int>(entries_.size()); }
  void GetClassList(ClassInfo* out, int maxCount) const;

  void IncrementLiveObjects() { live_.fetch_add(1); }
  void DecrementLiveObjects() { live_.fetch_sub(1); }
  int32_t LiveObjects() const { return live_.load(); }

 private:
  template <typename T>
  friend class ZSingleton;
  ZClassMap() = default;
  // Written only during static initialisation, so it is read without a lock.
  std::map<GUID, ClassMapEntry, ClassIdLess> entries_;
  std::atomic<int32_t> live_{0};
};
