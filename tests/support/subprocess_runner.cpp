#include "support/subprocess_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

extern char** environ;

namespace {

constexpr int kChildThrew = 125;
constexpr int kNotExecuted = 127;

// Buffered output of the parent must not be written a second time by the child.
void FlushBeforeFork() { std::fflush(nullptr); }

std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
  std::map<std::string, std::string> byName;
  for (char** entry = environ; *entry; ++entry) byName[VariableName(*entry)] = *entry;
  for (const std::string& entry : added) byName[VariableName(entry)] = entry;
  std::vector<std::string> out;
  for (auto& [name, entry] : byName) out.push_back(std::move(entry));
  return out;
}

std::vector<char*> PointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

int WaitStatus(pid_t pid) {
  const std::optional<ChildExit> end = ReapChild(pid, true);
  return end ? end->status() : -1;
}

}  // namespace

pid_t LaunchProgram(const ProgramLaunch& launch) {
  if (launch.argv.empty()) return -1;
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  const std::vector<std::string> environment = EnvironmentWith(launch.extraEnv);
  const std::vector<char*> envp = PointersTo(environment);
  const std::vector<char*> argv = PointersTo(launch.argv);
  FlushBeforeFork();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const int fd : launch.inheritedFds) fcntl(fd, F_SETFD, 0);
  if (launch.stdoutFd >= 0) dup2(launch.stdoutFd, STDOUT_FILENO);
  if (launch.workingDir.empty() || chdir(launch.workingDir.c_str()) == 0) execvpe(argv[0], argv.data(), envp.data());
  _exit(kNotExecuted);
}

std::optional<ChildExit> ReapChild(pid_t pid, bool block) {
  if (pid <= 0) return std::nullopt;
  int raw = 0;
  pid_t got;
  do {
    got = waitpid(pid, &raw, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return std::nullopt;
  ChildExit end;
  if (WIFEXITED(raw)) end.exitCode = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) end.termSignal = WTERMSIG(raw);
  return end;
}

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

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& workingDir) {
  ProgramResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  const pid_t pid = LaunchProgram({argv, extraEnv, workingDir, pipeFds[1], {}});
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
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
  result.status = WaitStatus(pid);
  return result;
}
