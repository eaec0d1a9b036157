// The files named on a command line: a directory stands for every file below it.
#pragma once

#include <string>
#include <vector>

// Each argument as given; a directory is replaced by the regular files below it, in name order.
std::vector<std::string> ExpandFileArguments(const std::vector<std::string>& args);
