// The call boundary: no exception leaves it, and each kind of failure has its own result.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "com/call_guard.h"

namespace {

TEST(CallGuard, EachKindOfExceptionHasItsResult) {
  EXPECT_EQ(GuardCall("test", [] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(GuardCall("test", []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(GuardCall("test", []() -> HRESULT { throw std::runtime_error("broken"); }), E_UNEXPECTED);
  EXPECT_EQ(GuardCall("test", []() -> HRESULT { throw 7; }), E_UNEXPECTED);
}

TEST(CallGuard, ACallWithAnotherResultTypeGetsItsFallbackForEveryException) {
  EXPECT_EQ(GuardCallOr("test", -1, [] { return 5; }), 5);
  EXPECT_EQ(GuardCallOr("test", -1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(GuardCallOr("test", 0xE00D0001u, []() -> uint32_t { throw std::logic_error("late"); }), 0xE00D0001u);
}

}  // namespace
