// Shared pieces of the HTTP client tests: the network check pointed at a loopback gateway and a
// client over its own host cache, so tests do not see each other's host events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "net/curl_data_manager.h"
#include "net/host_ip_cache.h"
#include "net/http_client.h"
#include "platform/wide_string.h"
#include "support/http_test_server.h"

class HttpClientFixture : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZQBW_TEST_GATEWAY", "127.0.0.1", 1);
    ASSERT_TRUE(curl_.ok());
  }
  void TearDown() override { unsetenv("ZQBW_TEST_GATEWAY"); }

  // The body of the only request the server received.
  std::string OnlyRequest() {
    const auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? std::string() : requests.front();
  }

  ZCurlUser curl_;
  ZHostIPCache hosts_{""};
  ZHttpClient client_{&hosts_};
  HttpTestServer server_;
};

inline std::string BodyOf(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

inline std::string HeadOf(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? request : request.substr(0, end + 4);
}
