// Whether the machine has a usable route; HTTP requests are refused while it has none.
#pragma once

// 1 when a default route exists (or the table is too large to read cheaply). An up result is
// reused for 1000 ms; a down result is never reused.
int IsNetworkAvailable();
