// Real child processes for tests: a function run in a forked child, or a program run with its
// standard output captured.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ChildOutcome {
  pid_t pid = -1;
  // The exit code, 128 + the signal when the child was killed, -1 when it could not be started.
  int status = -1;
};

// Forks; the child runs body and ends with std::exit(its result), so exit-time handlers run as at
// the end of any process (125 when body throws). The parent waits for it.
ChildOutcome RunInChild(const std::function<int()>& body);

struct ProgramResult {
  int status = -1;  // as ChildOutcome::status
  std::string output;
};

// Runs argv[0] (looked up in PATH when it has no '/') with extra NAME=VALUE environment entries
// and returns its standard output; standard error goes to the test's.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
