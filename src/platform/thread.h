// Threads with the creation call calling code expects (suspended start, thread id out, a
// waitable handle that is signalled when the thread ends) and Windows-style priorities, which map
// onto the Linux per-thread nice value.
#pragma once

#include <cstdint>

#include "platform/kernel_object.h"
#include "platform/security_attributes.h"

constexpr uint32_t CREATE_SUSPENDED = 0x4;
constexpr uint32_t STILL_ACTIVE = 259;
constexpr uint32_t RESUME_THREAD_FAILED = 0xFFFFFFFF;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using ThreadStartRoutine = uint32_t (*)(void* argument);

// Starts routine(argument) on a new thread (stackSize 0: the default), held at its start while
// flags has CREATE_SUSPENDED until ResumeThread. Returns the thread's handle and writes its id,
// or NULL with GetLastError set. An exception escaping routine ends the thread with exit code
// E_UNEXPECTED instead of ending the process.
HANDLE BeginThreadEx(const SECURITY_ATTRIBUTES* security, uint32_t stackSize, ThreadStartRoutine routine,
                     void* argument, uint32_t flags, uint32_t* threadId);

// Lowers the suspend count; the thread starts when it reaches 0. Returns the previous count, or
// RESUME_THREAD_FAILED.
uint32_t ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE thread, uint32_t* exitCode);

// Raising a priority above normal needs privileges Linux processes usually lack: the call then
// fails and the thread keeps its actual priority, which GetThreadPriority reports.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// The kernel's id of the calling thread (never 0).
uint32_t GetCurrentThreadId();
