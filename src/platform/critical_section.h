// Recursive critical sections: the owning thread may enter again; each Enter needs its Leave.
#pragma once

#include <mutex>
#include <optional>

#include "zqbw/base.h"

struct CRITICAL_SECTION {
  std::optional<std::recursive_mutex> lock;  // empty before Initialize and after Delete
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
// Entering or leaving a section that is not initialised does nothing.
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// A critical section initialised for its lifetime.
class ZCriticalSection {
 public:
  ZCriticalSection() { InitializeCriticalSection(&section_); }
  ~ZCriticalSection() { DeleteCriticalSection(&section_); }
  ZCriticalSection(const ZCriticalSection&) = delete;
  ZCriticalSection& operator=(const ZCriticalSection&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  bool TryEnter() { return TryEnterCriticalSection(&section_) != 0; }
  void Leave() { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION* native() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Holds a critical section for a scope.
class ZCriticalSectionLock {
 public:
  explicit ZCriticalSectionLock(ZCriticalSection& section) : section_(section) { section_.Enter(); }
  ~ZCriticalSectionLock() { section_.Leave(); }
  ZCriticalSectionLock(const ZCriticalSectionLock&) = delete;
  ZCriticalSectionLock& operator=(const ZCriticalSectionLock&) = delete;

 private:
  ZCriticalSection& section_;
};
