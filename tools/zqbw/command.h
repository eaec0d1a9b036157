// Commands of the zqbw host tool. Each command file registers itself with ZQBW_TOOL_COMMAND.
#pragma once

#include <string>
#include <vector>

using ToolArgs = std::vector<std::string>;
using ToolCommandFn = int (*)(const ToolArgs& args);

struct ToolCommand {
  const char* name;
  const char* usage;
  ToolCommandFn run;
};

bool RegisterToolCommand(const ToolCommand& command);

#define ZQBW_TOOL_COMMAND(name, usage, fn) \
  static const bool registered_##fn = RegisterToolCommand(ToolCommand{name, usage, fn})
