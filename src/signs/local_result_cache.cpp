/*
 * Stamps sign ids with the tick at which their answer was seen and honours them while that stamp
 * is younger than the validity. There is no locking here; the detector calls it under its list
 * lock.
 */
#include "signs/local_result_cache.h"

namespace {
constexpr char kUnnamedVirus[] = "invalid_virus_name";
}

bool ZLocalResultCache::LookupWhite(uint32_t signId, uint32_t now) {
  const auto it = white_.find(signId);
  if (it == white_.end()) return false;
  // Unsigned subtraction survives the wrap: stamped at 0xFFFFFF00 and asked at 0x100, the age is
  // 0x200, 512 ms.
  if (now - it->second < whiteValidity_) return true;
  white_.erase(it);
  return false;
}

bool ZLocalResultCache::LookupBlack(uint32_t signId, uint32_t now, std::string* name) {
  const auto it = black_.find(signId);
  if (it == black_.end()) return false;
  if (now >= it->second.tick && now - it->second.tick < blackValidity_) {
    *name = it->second.name;
    return true;
  }
  black_.erase(it);
  return false;
}

void ZLocalResultCache::AddWhite(uint32_t signId, uint32_t now) {
  const auto [it, inserted] = white_.emplace(signId, now);
  if (!inserted && now - it->second >= whiteValidity_) it->second = now;
}

void ZLocalResultCache::AddBlack(uint32_t signId, const char* name, uint32_t now) {
  const auto [it, inserted] = black_.emplace(signId, BlackEntry{now, name ? name : kUnnamedVirus});
  if (!inserted && now - it->second.tick >= blackValidity_) it->second.tick = now;
}
