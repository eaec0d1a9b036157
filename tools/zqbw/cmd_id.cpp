// zqbw id: the client id, the machine id and the rollout bucket of this machine.
#include <cstdio>

#include "command.h"
#include "common/client_id.h"
#include "common/machine_id.h"

namespace {

int RunId(const ToolArgs&) {
  WString clientId;
  GetClientId(clientId, 0);
  char machineId[kMachineIdChars + 1] = {};
  if (!GetMachineId(machineId, sizeof machineId)) {
    std::fprintf(stderr, "zqbw id: no machine id could be had\n");
    return 1;
  }
  std::printf("clientid: %s\n", WideToUtf8(clientId).c_str());
  std::printf("machineid: %s\n", machineId);
  std::printf("bucket: %u\n", RolloutBucket(machineId));
  return 0;
}

}  // namespace

ZQBW_TOOL_COMMAND("id", "id                 client id, machine id and rollout bucket", RunId);
