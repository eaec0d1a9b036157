// Whether the machine has a usable route; HTTP requests are refused while it has none.
#pragma once

#include <vector>

#include "platform/network_routes.h"

// 1 when a default route exists (or the table is too large to read cheaply). An up result is
// reused for 1000 ms; a down result is never reused.
int IsNetworkAvailable();

// The rule applied to a route table: a default route, or more routes than are searched.
bool RoutesMeanNetworkUp(const std::vector<NetworkRoute>& routes);
