// Helpers of the database tests: the sqlcipher command-line tool as an independent reader, and
// small file utilities.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "support/subprocess_runner.h"

// Runs statements through the sqlcipher tool, keyed with key (none when empty); its output, or
// "error" when the tool failed.
inline std::string SqlcipherOutput(const std::string& path, const std::string& key, const std::string& sql) {
  const std::string script = (key.empty() ? std::string() : "PRAGMA key='" + key + "'; ") + sql;
  const ProgramResult result = RunProgram({"sqlcipher", "-batch", path, script});
  return result.status == 0 ? result.output : "error";
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
