/*
 * Keeps a std::recursive_mutex in an optional for each critical section: Initialize creates it,
 * Delete destroys it, and the other calls check for it first, TryEnter returning 0 when it is
 * absent.
 */
#include "platform/critical_section.h"

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  if (section) section->lock.emplace();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (section) section->lock.reset();
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  if (section && section->lock) section->lock->lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return section && section->lock && section->lock->try_lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  if (section && section->lock) section->lock->unlock();
}
