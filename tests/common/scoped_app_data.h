// Gives the running test its own, empty common application-data folder. CTest runs the cases
// of one program in parallel, and the id stores and data folders have fixed names below it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class ZScopedAppData {
 public:
  ZScopedAppData() {
    const char* base = std::getenv("ZQBW_COMMON_APPDATA");
    if (base) previous_ = base;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    folder_ = (previous_.empty() ? std::string("/tmp") : previous_) + "/" + name;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setenv("ZQBW_COMMON_APPDATA", folder_.c_str(), 1);
  }
  ~ZScopedAppData() {
    if (previous_.empty()) {
      unsetenv("ZQBW_COMMON_APPDATA");
    } else {
      setenv("ZQBW_COMMON_APPDATA", previous_.c_str(), 1);
    }
  }
  ZScopedAppData(const ZScopedAppData&) = delete;
  ZScopedAppData& operator=(const ZScopedAppData&) = delete;

  const std::string& folder() const { return folder_; }

 private:
  std::string previous_;
  std::string folder_;
};
