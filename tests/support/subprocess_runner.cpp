/*
 * Forks child processes and reduces the way they end to one status number. RunInChild calls a
 * function in the child, while RunProgram executes a program there and drains its standard output
 * through a pipe. Both flush stdio before the fork and wait for the child before they return.
 */
#include "support/subprocess_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kChildThrew = 125;

int WaitStatus(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Buffered output of the parent must not be written a second time by the child.
void FlushBeforeFork() { std::fflush(nullptr); }

}  // namespace

ChildOutcome RunInChild(const std::function<int()>& body) {
  FlushBeforeFork();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    int code = kChildThrew;
    try {
      code = body();
    } catch (...) {
    }
    std::exit(code);  // never back into the test runner of the parent
  }
  return {pid, WaitStatus(pid)};
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  ProgramResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  // Both pipe ends close at exec; the copy dup2 makes on standard output lacks the flag and stays
  // open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  FlushBeforeFork();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return result;
  }
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    for (const std::string& entry : extraEnv) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the output.
  close(pipeFds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  // Waiting comes after draining, since a child blocked on a full pipe could not exit.
  result.status = WaitStatus(pid);
  return result;
}
