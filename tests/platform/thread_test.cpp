/*
 * Checks threads that are controlled through handles: start, suspension, exit code and priority. A
 * thread made suspended runs nothing until it is resumed, which gives the tests a fixed state to
 * examine. The handle stays usable after the thread has ended, so its exit code and priority are
 * read after the wait that sees it end.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/last_error.h"

namespace {

constexpr uint32_t kPatienceMs = 20000;
constexpr uint32_t kExitValue = 42;

// Written by the new thread and read by the test while that thread may still exist, hence the
// atomics.
struct Probe {
  std::atomic<bool> ran{false};
  std::atomic<uint32_t> tid{0};
};

uint32_t MarkRan(void* raw) {
  auto* probe = static_cast<Probe*>(raw);
  probe->tid = GetCurrentThreadId();
  probe->ran = true;
  return kExitValue;
}

TEST(ThreadTest, SuspendedThreadWaitsForResumeAndItsHandleSignalsItsEnd) {
  Probe probe;
  uint32_t tid = 0;
  ZHandle thread(BeginThreadEx(nullptr, 0, MarkRan, &probe, CREATE_SUSPENDED, &tid));
  ASSERT_TRUE(thread);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, GetCurrentThreadId());
  // Gives the thread 30 ms in which it could run by mistake, so the check of the flag below means
  // something.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 30), WAIT_TIMEOUT);
  EXPECT_FALSE(probe.ran);
  uint32_t code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // Returns the suspend count from before the call: 1 for the suspended thread, and 0 further down
  // once it has ended.
  EXPECT_EQ(ResumeThread(thread.get()), 1u);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
  EXPECT_TRUE(probe.ran);
  EXPECT_EQ(probe.tid.load(), tid);
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, kExitValue);
  EXPECT_EQ(ResumeThread(thread.get()), 0u);
}

TEST(ThreadTest, AnEscapingExceptionEndsOnlyTheThread) {
  // An exception leaving a std::thread would end the whole process. Here it must stop at the
  // thread's edge and show only as the exit code E_UNEXPECTED.
  ZHandle thread(BeginThreadEx(
      nullptr, 0, [](void*) -> uint32_t { throw std::runtime_error("worker failed"); }, nullptr, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
  uint32_t code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, static_cast<uint32_t>(E_UNEXPECTED));
}

TEST(ThreadTest, CallsOnWrongHandlesFail) {
  EXPECT_FALSE(BeginThreadEx(nullptr, 0, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A made-up value that no call returned as a handle. Each function reports it with its own
  // failure value.
  const HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
  EXPECT_EQ(ResumeThread(bogus), RESUME_THREAD_FAILED);
  EXPECT_EQ(GetThreadPriority(bogus), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_FALSE(SetThreadPriority(bogus, THREAD_PRIORITY_NORMAL));
  uint32_t code = 0;
  EXPECT_FALSE(GetExitCodeThread(bogus, &code));
}

// Each case in a fresh suspended thread: lowering a priority needs no privilege.
class ThreadPriorityTest : public testing::TestWithParam<int> {};

TEST_P(ThreadPriorityTest, ALoweredPriorityReadsBack) {
  Probe probe;
  // Suspended, so the thread cannot end before its priority has been set and read back.
  ZHandle thread(BeginThreadEx(nullptr, 0, MarkRan, &probe, CREATE_SUSPENDED, nullptr));
  EXPECT_EQ(GetThreadPriority(thread.get()), THREAD_PRIORITY_NORMAL);
  ASSERT_TRUE(SetThreadPriority(thread.get(), GetParam()));
  EXPECT_EQ(GetThreadPriority(thread.get()), GetParam());
  // The refused level must leave the earlier one in place, which the last read confirms after the
  // thread has ended.
  EXPECT_FALSE(SetThreadPriority(thread.get(), 7));  // no such level
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ResumeThread(thread.get());
  ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(GetThreadPriority(thread.get()), GetParam());
}

// The first level equals the starting one and checks that setting it again succeeds. The others go
// down from there.
INSTANTIATE_TEST_SUITE_P(Levels, ThreadPriorityTest,
                         testing::Values(THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_LOWEST,
                                         THREAD_PRIORITY_IDLE));

}  // namespace
