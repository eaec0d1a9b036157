// The JSON lines the host tool writes, parsed; a line that does not parse fails the running test.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

inline std::vector<Json::Value> JsonLines(const std::string& output) {
  std::vector<Json::Value> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    Json::Value value;
    std::istringstream text(line);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &value, nullptr)) << line;
    lines.push_back(value);
  }
  return lines;
}
