// zqbw: drives the engine the way a host would.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "command.h"
#include "engine_host.h"

namespace {

// The map is built on first use because commands register from static initialisers in other files,
// which may run before a global in this file would be constructed.
std::map<std::string, ToolCommand>& Commands() {
  static std::map<std::string, ToolCommand> commands;
  return commands;
}

int PrintHelp() {
  std::printf("usage: zqbw COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& [name, command] : Commands()) std::printf("  %s\n", command.usage);
  return 0;
}

}  // namespace

bool RegisterToolCommand(const ToolCommand& command) {
  // A second command with the same name is ignored; the first stays.
  Commands().emplace(command.name, command);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    return PrintHelp();
  }
  // The name is looked up first, so an unknown command fails without needing a module.
  const auto it = Commands().find(argv[1]);
  if (it == Commands().end()) {
    std::fprintf(stderr, "zqbw: unknown command '%s' (zqbw --help lists them)\n", argv[1]);
    return 2;
  }
  std::string error;
  if (!SetUpEngineHost(&error)) {
    std::fprintf(stderr, "zqbw: %s\n", error.c_str());
    return 2;
  }
  return it->second.run(ToolArgs(argv + 2, argv + argc));
}
