// Real proxies from the system, started by a test on a free loopback port and stopped with it:
// tinyproxy (HTTP, optionally with a user) and microsocks (SOCKS5).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class TestProxy {
 public:
  // NULL when the program is missing or does not come up.
  static std::unique_ptr<TestProxy> StartTinyproxy(const std::string& user = "", const std::string& password = "");
  static std::unique_ptr<TestProxy> StartMicrosocks(const std::string& user = "", const std::string& password = "");
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  uint16_t port() const { return port_; }
  // What the proxy wrote to its log and its output so far.
  std::string Log() const;

 private:
  explicit TestProxy(uint16_t port) : port_(port) {}
  bool Spawn(const char* program, const std::vector<std::string>& args);

  TempDir folder_;  // its config, log and output; removed with the proxy
  uint16_t port_;
  pid_t pid_ = -1;
};
