// ZLocalResultCache: when the cloud's white and black answers were seen, by SignID, so that the
// local engine honours them only for their validity. Ticks are the wrapping millisecond up-time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ZLocalResultCache {
 public:
  void SetValidity(uint32_t whiteMs, uint32_t blackMs) {
    whiteValidity_ = whiteMs;
    blackValidity_ = blackMs;
  }

  // Valid entries answer true; an expired entry is removed.
  bool LookupWhite(uint32_t signId, uint32_t now);
  bool LookupBlack(uint32_t signId, uint32_t now, std::string* name);
  // A new entry is stamped now; an existing one only once it has expired. A black entry keeps
  // its first name.
  void AddWhite(uint32_t signId, uint32_t now);
  void AddBlack(uint32_t signId, const char* name, uint32_t now);

 private:
  struct BlackEntry {
    uint32_t tick;
    std::string name;
  };
  uint32_t whiteValidity_ = 0;
  uint32_t blackValidity_ = 0;
  std::map<uint32_t, uint32_t> white_;
  std::map<uint32_t, BlackEntry> black_;
};
