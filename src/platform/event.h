// Events, auto- and manual-reset, unnamed (this process) or named (every process of the machine).
//
// A named event's state lives in a small shared file in the kernel-object folder, mapped by every
// process that has the event open and guarded by a robust process-shared mutex, so a process that
// dies while changing it cannot wedge the others. A process that takes the signal of a named
// auto-reset event is remembered as the holder of that token; if it dies before anyone sets the
// event again, the next waiter finds the token returned, so a crash never blocks the other
// processes for ever. The event exists while some process has it open: the first creator after
// that sets the initial state.
#pragma once

#include "platform/kernel_object.h"
#include "platform/security_attributes.h"

// Creates the event, or opens the existing one of that name (GetLastError then gives
// ERROR_ALREADY_EXISTS and both flags are ignored). name NULL or empty: an unnamed event.
HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const WCHAR* name);

// Signals the event: a manual-reset event stays signalled until ResetEvent, an auto-reset event
// until one wait takes the signal.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
