// The process-wide map of creatable classes behind the exported functions.
#pragma once

#include <map>

#include "com/object_factory.h"
#include "platform/guid.h"
#include "zqbw/zqbw.h"

template <typename T>
class ZSingleton;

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

 private:
  template <typename T>
  friend class ZSingleton;
  ZClassMap() = default;

  // Written only during static initialisation, so it is read without a lock.
  std::map<GUID, ClassMapEntry, ClassIdLess> entries_;
};
