#include "net/network_check.h"

#include <atomic>

#include "platform/clock.h"

namespace {

constexpr uint32_t kReuseUpResultMs = 1000;
// A table with more routes than the route query's first buffer holds (51) counts as up without
// being searched.
constexpr size_t kRoutesCountedAsUp = 52;

std::atomic<int> g_lastResult{0};
std::atomic<uint32_t> g_lastTick{0};

}  // namespace

bool RoutesMeanNetworkUp(const std::vector<NetworkRoute>& routes) {
  if (routes.size() >= kRoutesCountedAsUp) return true;
  for (const NetworkRoute& route : routes) {
    if (route.destination == 0 && route.mask == 0) return true;
  }
  return false;
}

int IsNetworkAvailable() {
  const uint32_t now = GetTickCount();
  if (g_lastResult.load() == 1 && now - g_lastTick.load() < kReuseUpResultMs) return 1;
  const auto routes = ReadIpv4Routes();
  const int result = routes && RoutesMeanNetworkUp(*routes) ? 1 : 0;
  g_lastResult = result;
  g_lastTick = now;
  return result;
}
