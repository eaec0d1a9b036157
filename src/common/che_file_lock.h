// Holds the named mutex of one cache file for the length of a whole file operation, so that
// every process loading the module serialises its reads and writes of that file.
#pragma once

#include <memory>

#include "platform/wide_string.h"
#include "zqbw/base.h"

class ZCheFileLock {
 public:
  ZCheFileLock();
  ~ZCheFileLock();
  ZCheFileLock(const ZCheFileLock&) = delete;
  ZCheFileLock& operator=(const ZCheFileLock&) = delete;

  // Opens the mutex of the file at fullPath and waits for it without time limit. 0, or the
  // mutex's creation error.
  HRESULT Acquire(WStringView fullPath);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
