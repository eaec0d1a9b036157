#include "net/network_check.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/network_routes.h"

namespace {

constexpr uint32_t kReuseUpResultMs = 1000;
// A table with more routes than the route query's first buffer holds (51) counts as up without
// being searched.
constexpr size_t kRoutesCountedAsUp = 52;

std::atomic<int> g_lastResult{0};
std::atomic<uint32_t> g_lastTick{0};

int CheckRoutes() {
  const auto routes = ReadIpv4Routes();
  if (!routes) return 0;
  if (routes->size() >= kRoutesCountedAsUp) return 1;
  for (const NetworkRoute& route : *routes) {
    if (route.destination == 0 && route.mask == 0) return 1;
  }
  return 0;
}

}  // namespace

int IsNetworkAvailable() {
  const uint32_t now = GetTickCount();
  if (g_lastResult.load() == 1 && now - g_lastTick.load() < kReuseUpResultMs) return 1;
  const int result = CheckRoutes();
  g_lastResult = result;
  g_lastTick = now;
  return result;
}
