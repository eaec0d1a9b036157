// The IPv4 route table and the default gateway, as the IP helper functions would give them.
// $ZQBW_TEST_GATEWAY replaces the machine's table for tests: a dotted address gives one default
// route through that gateway; any other text gives an empty table (no network).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Addresses in the inet_addr form (the bytes of the dotted text in order).
struct NetworkRoute {
  uint32_t destination;
  uint32_t mask;
  uint32_t gateway;
};

// Nothing when the table cannot be read.
std::optional<std::vector<NetworkRoute>> ReadIpv4Routes();
// Parses the text of /proc/net/route; lines that do not parse are skipped.
std::vector<NetworkRoute> ParseProcNetRoute(std::string_view text);
// The gateway of the first default route.
std::optional<uint32_t> GetDefaultGateway();
