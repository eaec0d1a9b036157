// The boundary every exported function, creator, interface call and callback passes through: an
// exception thrown below it is logged and turned into a result code (E_OUTOFMEMORY for a failed
// allocation, E_UNEXPECTED for anything else), because a host's stack cannot unwind C++
// exceptions that come out of the module.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "platform/hresult.h"
#include "platform/logger.h"

namespace call_guard_detail {
inline void LogEscapedException(const char* where, const char* what) noexcept {
  try {
    LogPrint(GetLogger(), LOG_ERROR, where, "exception stopped at the call boundary: %s", what);
  } catch (...) {
  }
}
}  // namespace call_guard_detail

// Runs body; an exception gives onOutOfMemory for a failed allocation and onOther for anything
// else. where names the call in the log line.
template <typename R, typename Body>
R GuardCallWith(const char* where, R onOutOfMemory, R onOther, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc& e) {
    call_guard_detail::LogEscapedException(where, e.what());
    return onOutOfMemory;
  } catch (const std::exception& e) {
    call_guard_detail::LogEscapedException(where, e.what());
  } catch (...) {
    call_guard_detail::LogEscapedException(where, "unknown exception");
  }
  return onOther;
}

// The boundary of a call that returns an HRESULT.
template <typename Body>
HRESULT GuardCall(const char* where, Body&& body) noexcept {
  return GuardCallWith<HRESULT>(where, E_OUTOFMEMORY, E_UNEXPECTED, std::forward<Body>(body));
}

// The boundary of a call whose result is not an HRESULT: any exception gives onException.
template <typename R, typename Body>
R GuardCallOr(const char* where, R onException, Body&& body) noexcept {
  return GuardCallWith<R>(where, onException, onException, std::forward<Body>(body));
}
