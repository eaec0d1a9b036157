#include "platform/process_identity.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct ProcessStat {
  char state;
  uint64_t startTime;
};

// /proc/<pid>/stat: the command name (field 2) may hold spaces and parentheses, so the fields are
// counted from the last ')'. State is field 3, the start time field 22.
std::optional<ProcessStat> ReadStat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(nameEnd + 1));
  ProcessStat stat{};
  fields >> stat.state;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  fields >> stat.startTime;
  if (!fields) return std::nullopt;
  return stat;
}

}  // namespace

ProcessIdentity CurrentProcessIdentity() {
  // Read once per process; a forked child has a pid of its own and reads again.
  static std::atomic<pid_t> cachedPid{0};
  static std::atomic<uint64_t> cachedStart{0};
  const pid_t pid = getpid();
  if (cachedPid.load() != pid) {
    const std::optional<ProcessStat> stat = ReadStat(pid);
    cachedStart = stat ? stat->startTime : 0;
    cachedPid = pid;
  }
  return ProcessIdentity{pid, cachedStart.load()};
}

bool IsProcessAlive(const ProcessIdentity& process) {
  const std::optional<ProcessStat> stat = ReadStat(process.pid);
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->startTime == process.startTime;
}
