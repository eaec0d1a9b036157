// The three times of a file, in FILETIME units (100 ns since 1601-01-01 UTC) as callers convert
// them. Linux records a birth time only on some file systems; where it is missing, the creation
// time is the last status change, the closest time the file system keeps.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

constexpr uint64_t kFileTimeOfUnixEpoch = 116444736000000000ULL;

FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

// Opens the file for reading and reads its times. False (GetLastError set) when it cannot be
// opened or is a folder; NULL outs are skipped.
BOOL GetFileTimesOfPath(const char* path, FILETIME* creation, FILETIME* access, FILETIME* write);
