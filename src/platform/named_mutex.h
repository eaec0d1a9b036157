// Mutexes, unnamed or named. A named mutex is one object for every thread of every process that
// names it: re-entrant for the owning thread, exclusive between threads and processes, and given
// up when its owner ends or its process dies, the next owner being told WAIT_ABANDONED.
//
// Across processes the name leads to a lock file (a digest of the full name) in the kernel-object
// folder, held with flock while some thread of the process owns the mutex. flock belongs to the
// open file, so the kernel drops it when the holding process dies in any way; a byte in the file
// marks an owner that never released, which is how the next owner learns the mutex was abandoned.
// A second file, share-locked by every process that has the mutex open, tells whether the mutex
// exists: once no process has it open, the next creator gets a new one.
#pragma once

#include "platform/kernel_object.h"
#include "platform/security_attributes.h"

// Creates the mutex, or opens the existing one of that name (GetLastError then gives
// ERROR_ALREADY_EXISTS and initialOwner is ignored). name NULL or empty: an unnamed mutex.
// Returns NULL with GetLastError set when the lock file cannot be opened.
HANDLE CreateMutexW(const SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const WCHAR* name);

// Gives up one level of the calling thread's ownership. Fails with ERROR_NOT_OWNER when the calling
// thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);
