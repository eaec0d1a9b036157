// The boundary every exported function and interface call passes through: an exception thrown
// below it is logged and turned into E_UNEXPECTED, because a host's stack cannot unwind C++
// exceptions that come out of the module.
#pragma once

#include <exception>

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

// Runs body (returning an HRESULT); any exception gives E_UNEXPECTED. where names the call in the
// log line.
template <typename Body>
HRESULT GuardCall(const char* where, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    call_guard_detail::LogEscapedException(where, e.what());
  } catch (...) {
    call_guard_detail::LogEscapedException(where, "unknown exception");
  }
  return E_UNEXPECTED;
}
