/*
 * Checks the in-process locks and atomic operations on which shared state depends. The lock tests
 * probe from a second thread, since the owner may enter again at will, and the atomic tests fix
 * both the stored value and the returned one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/critical_section.h"
#include "platform/interlocked.h"

namespace {

// Tries the section without blocking and leaves it again if it got in, so the probe does not
// change who owns it.
bool TakenByAnotherThread(ZCriticalSection& section) {
  bool taken = false;
  std::thread([&] {
    taken = section.TryEnter();
    if (taken) section.Leave();
  }).join();
  return taken;
}

TEST(CriticalSectionTest, OwnerReentersAndOthersWaitForTheLastLeave) {
  ZCriticalSection section;
  section.Enter();
  section.Enter();
  EXPECT_FALSE(TakenByAnotherThread(section));
  section.Leave();
  EXPECT_FALSE(TakenByAnotherThread(section));
  section.Leave();
  EXPECT_TRUE(TakenByAnotherThread(section));
}

TEST(CriticalSectionTest, ADeletedSectionGuardsNothingAndDoesNotCrash) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  DeleteCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_FALSE(TryEnterCriticalSection(&section));
  LeaveCriticalSection(&section);
}

TEST(InterlockedTest, EachOperationReturnsWhatCallersExpect) {
  int32_t value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  // Exchange-add returns the value before the addition, 9, while increment and decrement return
  // the value after it.
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  // The old value comes back on a match too, so a caller learns of success by comparing the result
  // with the expected value, 12.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
  uint32_t wraps = 0;
  EXPECT_EQ(InterlockedDecrement(&wraps), 0xFFFFFFFFu);
}

TEST(InterlockedTest, ConcurrentIncrementsAreNotLost) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  // A plain integer, so only the atomic call protects it. The four threads must bring it to 4 *
  // 20000 = 80000.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) InterlockedIncrement(&counter);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

}  // namespace
