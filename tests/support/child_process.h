// Child processes for tests of behaviour across processes. A child is this same test program
// started again (fork and exec) with the name of a child routine in its environment: the routine
// runs instead of the tests and its return value is the child's exit code. Parent and child talk
// through two pipes, one line per message.
//
//   ZQBW_CHILD_ROUTINE(HoldLock) {   // args: what the parent passed to Start
//     ...take the lock...
//     SendToParent("held");
//     return ReadFromParent(10000) ? 0 : 1;
//   }
//   ChildProcess child;
//   ASSERT_TRUE(child.Start("HoldLock", {path}));
//   ASSERT_TRUE(child.Expect("held", 10000));
//   child.Kill();
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using ChildRoutine = int (*)(const std::vector<std::string>& args);

// Registers routine under name; used through ZQBW_CHILD_ROUTINE.
bool RegisterChildRoutine(const char* name, ChildRoutine routine);

#define ZQBW_CHILD_ROUTINE(name)                                        \
  static int ChildRoutine_##name(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool kChildRoutineRegistered_##name =   \
      RegisterChildRoutine(#name, ChildRoutine_##name);                 \
  static int ChildRoutine_##name([[maybe_unused]] const std::vector<std::string>& args)

// In a child: one line to the parent (without the newline), and the next line from it, waiting at
// most timeoutMs. Both fail outside a child.
bool SendToParent(const std::string& line);
std::optional<std::string> ReadFromParent(uint32_t timeoutMs);

// One child process. The destructor kills (SIGKILL) and reaps a child that still runs, so a failed
// test leaves nothing behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts routine in a new process of this program. extraEnvironment holds "NAME=value" entries
  // added to (or replacing in) the child's environment.
  bool Start(const std::string& routine, const std::vector<std::string>& args = {},
             const std::vector<std::string>& extraEnvironment = {});

  bool Send(const std::string& line);
  std::optional<std::string> Read(uint32_t timeoutMs);
  // Reads the next line and tells whether it is `line`.
  bool Expect(const std::string& line, uint32_t timeoutMs);

  // Waits up to timeoutMs for the child to end; true when it has ended (and was reaped).
  bool WaitForExit(uint32_t timeoutMs);
  // SIGKILL, then reaps the child.
  void Kill();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !ended_; }
  // After the child ended: its exit code, or -1 when a signal ended it.
  int exit_code() const { return exitCode_; }
  // After the child ended: the signal that ended it, or 0.
  int term_signal() const { return termSignal_; }

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;  // bytes read from the child after the last complete line
};

// Two started children run their contended part at the same moment: once both have sent ready,
// both are told "go". True when both then ended with exit code 0 within timeoutMs each.
bool RunTogether(ChildProcess& a, ChildProcess& b, const std::string& ready, uint32_t timeoutMs);
