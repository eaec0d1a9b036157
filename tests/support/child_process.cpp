/*
 * Starts this test program again as a child process and exchanges text lines with it. Start passes
 * the routine name, the arguments and the pipe descriptor numbers through the environment. In the
 * child, ChildDispatch looks the name up in a table filled during static initialisation, runs the
 * routine and ends the process with its result. Both sides use the same WriteLine and ReadLine,
 * and bytes read beyond one line are kept for the next call. In the parent, Reap records how the
 * child ended, and both waiting and killing go through it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "support/subprocess_runner.h"

namespace {

constexpr char kRoutineVariable[] = "ZQBW_CHILD_ROUTINE";
constexpr char kArgCountVariable[] = "ZQBW_CHILD_ARGC";
constexpr char kArgVariablePrefix[] = "ZQBW_CHILD_ARG_";
constexpr char kToParentVariable[] = "ZQBW_CHILD_TO_PARENT_FD";
constexpr char kFromParentVariable[] = "ZQBW_CHILD_FROM_PARENT_FD";
constexpr int kExitUnknownRoutine = 120;

using Clock = std::chrono::steady_clock;

// The table is a local static because routines register during the static initialisation of other
// source files, which may run before this file's own.
std::map<std::string, ChildRoutine>& Routines() {
  static std::map<std::string, ChildRoutine> routines;
  return routines;
}

int EnvironmentFd(const char* name) {
  // Outside a child the variable is not set, and the resulting -1 makes WriteLine and ReadLine
  // fail at once.
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : -1;
}

bool WriteLine(int fd, const std::string& line) {
  if (fd < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The next line from fd into pending (which keeps what follows it), waiting at most timeoutMs.
std::optional<std::string> ReadLine(int fd, std::string& pending, uint32_t timeoutMs) {
  if (fd < 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Pending text is looked at before the clock, so a line that has already arrived is returned
    // even with a timeout of 0.
    const size_t newline = pending.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return line;
    }
    // The time left is measured against a fixed deadline, so interrupted calls and partial lines
    // do not prolong the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd waitFor{fd, POLLIN, 0};
    const int ready = poll(&waitFor, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // the other side closed its end
    pending.append(buffer, static_cast<size_t>(n));
  }
}

std::string& ParentPending() {
  static std::string pending;
  return pending;
}

// Runs the routine named in the environment before any test, and ends the process with its result.
class ChildDispatch : public testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv(kRoutineVariable);
    if (!name) return;
    std::vector<std::string> args;
    const int count = std::atoi(std::getenv(kArgCountVariable) ? std::getenv(kArgCountVariable) : "0");
    for (int i = 0; i < count; ++i) {
      const char* value = std::getenv((kArgVariablePrefix + std::to_string(i)).c_str());
      args.emplace_back(value ? value : "");
    }
    auto it = Routines().find(name);
    const int code = it == Routines().end() ? kExitUnknownRoutine : it->second(args);
    // _exit does not flush stdio buffers, so output of the routine would be lost without this. It
    // also skips static destructors and the tests.
    std::fflush(nullptr);
    _exit(code);
  }
};

[[maybe_unused]] testing::Environment* const kDispatch = testing::AddGlobalTestEnvironment(new ChildDispatch);

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool RegisterChildRoutine(const char* name, ChildRoutine routine) {
  Routines()[name] = routine;
  return true;
}

bool SendToParent(const std::string& line) { return WriteLine(EnvironmentFd(kToParentVariable), line); }

std::optional<std::string> ReadFromParent(uint32_t timeoutMs) {
  return ReadLine(EnvironmentFd(kFromParentVariable), ParentPending(), timeoutMs);
}

ChildProcess::~ChildProcess() {
  Kill();
  CloseFd(toChild_);
  CloseFd(fromChild_);
}

bool ChildProcess::Start(const std::string& routine, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnvironment) {
  // pid_ keeps its value after the child has ended, so one object starts one child in its life.
  if (pid_ > 0) return false;
  int down[2];  // parent writes, child reads
  int up[2];    // child writes, parent reads
  // Close-on-exec keeps these ends out of other children. A stray copy of a write end would stop
  // the reader from seeing the end of the stream.
  if (pipe2(down, O_CLOEXEC) != 0) return false;
  if (pipe2(up, O_CLOEXEC) != 0) {
    close(down[0]);
    close(down[1]);
    return false;
  }
  std::vector<std::string> added = extraEnvironment;
  added.push_back(std::string(kRoutineVariable) + "=" + routine);
  added.push_back(std::string(kArgCountVariable) + "=" + std::to_string(args.size()));
  for (size_t i = 0; i < args.size(); ++i) added.push_back(kArgVariablePrefix + std::to_string(i) + "=" + args[i]);
  added.push_back(std::string(kFromParentVariable) + "=" + std::to_string(down[0]));
  added.push_back(std::string(kToParentVariable) + "=" + std::to_string(up[1]));
  const pid_t pid = LaunchProgram({{"/proc/self/exe"}, added, {}, -1, {down[0], up[1]}});
  // The parent gives up the child's ends, so that a read from the child ends once the child is
  // gone.
  close(down[0]);
  close(up[1]);
  if (pid < 0) {
    close(down[1]);
    close(up[0]);
    return false;
  }
  pid_ = pid;
  ended_ = false;
  toChild_ = down[1];
  fromChild_ = up[0];
  return true;
}

bool ChildProcess::Send(const std::string& line) { return WriteLine(toChild_, line); }

std::optional<std::string> ChildProcess::Read(uint32_t timeoutMs) { return ReadLine(fromChild_, pending_, timeoutMs); }

bool ChildProcess::Expect(const std::string& line, uint32_t timeoutMs) {
  const std::optional<std::string> got = Read(timeoutMs);
  return got && *got == line;
}

bool ChildProcess::Reap(bool block) {
  if (pid_ <= 0) return false;
  // A reaped pid may be given to another process, so it must not be waited for again.
  if (ended_) return true;
  const std::optional<ChildExit> end = ReapChild(pid_, block);
  if (!end) return false;
  ended_ = true;
  exitCode_ = end->exitCode;
  termSignal_ = end->termSignal;
  return true;
}

bool ChildProcess::WaitForExit(uint32_t timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The child is checked before the deadline, so a timeout of 0 still works as a single poll.
    if (Reap(false)) return true;
    if (pid_ <= 0 || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::Kill() {
  if (!running()) return;
  kill(pid_, SIGKILL);
  Reap(true);
}

bool RunTogether(ChildProcess& a, ChildProcess& b, const std::string& ready, uint32_t timeoutMs) {
  // Neither child is told to go before both are ready. The four waits run one after another, each
  // with its own timeout.
  if (!a.Expect(ready, timeoutMs) || !b.Expect(ready, timeoutMs)) return false;
  if (!a.Send("go") || !b.Send("go")) return false;
  if (!a.WaitForExit(timeoutMs) || !b.WaitForExit(timeoutMs)) return false;
  return a.exit_code() == 0 && b.exit_code() == 0;
}
