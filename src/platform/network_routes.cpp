/*
 * Reads the kernel's IPv4 route table as text and picks the default gateway from it. The text is
 * cut into lines, each line into fields, and the hexadecimal fields become numbers; a test setting
 * bypasses the file and supplies its own table. The string views point into the caller's text, but
 * the finished routes hold only numbers, so they may outlive it.
 */
#include "platform/network_routes.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr char kRouteTablePath[] = "/proc/net/route";

// A hexadecimal field of the kernel's table: the address as stored in memory, printed as a number
// on a little-endian machine, which is the inet_addr form.
std::optional<uint32_t> ParseHexField(std::string_view field) {
  // Eight hexadecimal digits fill 32 bits exactly, so the loop below cannot overflow.
  if (field.empty() || field.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : field) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Runs of blanks count as one separator, and trailing blanks add no empty field, so field
    // positions stay fixed.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::optional<NetworkRoute> ParseRouteLine(std::string_view line) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
  const std::vector<std::string_view> fields = SplitFields(line);
  // The mask is field 7, so a shorter line must be turned away before the indexing below.
  if (fields.size() < 8) return std::nullopt;
  const auto destination = ParseHexField(fields[1]);
  const auto gateway = ParseHexField(fields[2]);
  const auto mask = ParseHexField(fields[7]);
  if (!destination || !gateway || !mask) return std::nullopt;
  // The table lists the gateway before the mask, the struct the mask before the gateway.
  return NetworkRoute{*destination, *mask, *gateway};
}

}  // namespace

std::vector<NetworkRoute> ParseProcNetRoute(std::string_view text) {
  std::vector<NetworkRoute> routes;
  bool header = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a line feed is still parsed: find gives npos, the line takes the rest,
    // and the emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The first line holds the column titles and is dropped without being looked at.
    if (header) {
      header = false;
      continue;
    }
    if (const auto route = ParseRouteLine(line)) routes.push_back(*route);
  }
  return routes;
}

std::optional<std::vector<NetworkRoute>> ReadIpv4Routes() {
  if (const char* gateway = std::getenv("ZQBW_TEST_GATEWAY")) {
    in_addr address{};
    if (inet_pton(AF_INET, gateway, &address) != 1) return std::vector<NetworkRoute>();
    // inet_pton stores the bytes in dotted order, so s_addr already has the form of the parsed
    // fields.
    return std::vector<NetworkRoute>{NetworkRoute{0, 0, address.s_addr}};
  }
  std::ifstream file(kRouteTablePath);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return ParseProcNetRoute(text.str());
}

std::optional<uint32_t> GetDefaultGateway() {
  const auto routes = ReadIpv4Routes();
  if (!routes) return std::nullopt;
  for (const NetworkRoute& route : *routes) {
    if (route.destination == 0 && route.mask == 0) return route.gateway;
  }
  return std::nullopt;
}
