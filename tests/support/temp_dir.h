// A folder of its own for one test, removed with everything in it afterwards. ctest runs the cases
// of a program side by side, so fixed names in a shared folder would collide.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/wide_string.h"

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbw-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  WString WideFile(const std::string& name) const { return Utf8ToWide(File(name)); }

 private:
  std::string path_;
};
