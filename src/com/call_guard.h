// The boundary every exported function, creator, interface call and callback passes through: an
// exception thrown below it is logged and turned into a result code (E_OUTOFMEMORY for a failed
// allocation, E_UNEXPECTED for anything else), because a host's stack cannot unwind C++
// exceptions that come out of the module.
#pragma once

#include <exception>
#include <new>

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

// Runs body (returning an HRESULT). where names the call in the log line.
template <typename Body>
HRESULT GuardCall(const char* where, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc& e) {
    call_guard_detail::LogEscapedException(where, e.what());
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    call_guard_detail::LogEscapedException(where, e.what());
  } catch (...) {
    call_guard_detail::LogEscapedException(where, "unknown exception");
  }
  return E_UNEXPECTED;
}
