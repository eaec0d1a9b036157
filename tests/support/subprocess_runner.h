// Real child processes for tests: a function run in a forked child, a program run with its
// standard output captured, and the fork/exec/wait steps both of them (and ChildProcess) are made
// of.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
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

// Runs argv[0] (looked up in PATH when it has no '/') with extra NAME=VALUE environment entries,
// in workingDir when it is not empty, and returns its standard output; standard error goes to the
// test's.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         const std::string& workingDir = {});

// How to start a program in a new process.
struct ProgramLaunch {
  std::vector<std::string> argv;      // argv[0] is looked up in PATH when it has no '/'
  std::vector<std::string> extraEnv;  // NAME=VALUE entries added to (or replacing in) the environment
  std::string workingDir;             // empty: the parent's
  int stdoutFd = -1;                  // becomes the child's standard output when not -1
  std::vector<int> inheritedFds;      // close-on-exec descriptors the program keeps
};
// Forks and executes the program (exit code 127 when it cannot be executed): its pid, or -1.
pid_t LaunchProgram(const ProgramLaunch& launch);

// How a child ended.
struct ChildExit {
  int exitCode = -1;   // -1 when a signal ended it
  int termSignal = 0;  // 0 when it exited
  // The exit code, or 128 + the signal.
  int status() const { return termSignal ? 128 + termSignal : exitCode; }
};
// Reaps pid, waiting for it when block is set; nothing when it still runs or cannot be waited for.
std::optional<ChildExit> ReapChild(pid_t pid, bool block);
