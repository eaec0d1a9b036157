/*
 * Flattens the arguments into one list, keeping their order and sorting only within each
 * directory.
 */
#include "file_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::vector<std::string> ExpandFileArguments(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    std::error_code error;
    // A missing path is no directory either, so it is passed on unchanged.
    if (!fs::is_directory(arg, error)) {
      files.push_back(arg);
      continue;
    }
    std::vector<std::string> below;
    for (fs::recursive_directory_iterator it(arg, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) below.push_back(it->path().string());
    }
    // Directory iteration has no fixed order; sorting makes the output repeatable.
    std::sort(below.begin(), below.end());
    files.insert(files.end(), below.begin(), below.end());
  }
  return files;
}
