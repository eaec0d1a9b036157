/*
 * Keeps creators by class id in one process-wide map, which registrations fill and the exported
 * functions read.
 */
#include "host/class_map.h"

#include "com/singleton.h"
#include "platform/hresult.h"

ZClassMap& ZClassMap::Instance() { return *ZSingleton<ZClassMap>::Instance(); }

// emplace leaves an existing entry alone, and its flag becomes the return value.
int ZClassMap::Register(const ClassMapEntry& entry) { return entries_.emplace(entry.clsid, entry).second ? 0 : 1; }

HRESULT ZClassMap::CreateInstance(REFCLSID clsid, REFIID iid, void** out) const {
  const auto it = entries_.find(clsid);
  if (it == entries_.end()) return NTE_NOT_FOUND;
  return it->second.creator(iid, out);
}

void ZClassMap::GetClassList(ClassInfo* out, int maxCount) const {
  int written = 0;
  // Testing written first stops the loop at once for a zero or negative maxCount.
  for (auto it = entries_.begin(); it != entries_.end() && written < maxCount; ++it, ++written) {
    out[written] = ClassInfo{it->second.clsid, it->second.progId, it->second.flag};
  }
}
