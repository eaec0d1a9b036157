// Which process a pid names: a pid plus the process's start time, so a pid the kernel reused for a
// newer process is not mistaken for the old one.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct ProcessIdentity {
  pid_t pid;
  uint64_t startTime;  // clock ticks after boot, as /proc gives it
};

ProcessIdentity CurrentProcessIdentity();
// False when the process has ended (a zombie counts as ended) or its pid now names another process.
bool IsProcessAlive(const ProcessIdentity& process);
