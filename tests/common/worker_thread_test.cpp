#include "common/worker_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/handle_helpers.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kShortPeriodMs = 20;
constexpr uint32_t kNeverMs = INFINITE;  // a period that never passes: only a wake runs DoWork
constexpr auto kPatience = std::chrono::seconds(20);

// Records every DoWork call; DoWork can be held inside a call until released.
bool IsSleeping(uint32_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t nameEnd = text.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

class RecordingWorker : public ZWorkerThread {
 public:
  explicit RecordingWorker(uint32_t periodMs, int priority = 0) {
    set_period(periodMs);
    set_priority(priority);
  }

  void DoWork(uint32_t waitResult) override {
    std::unique_lock<std::mutex> lock(mutex_);
    results_.push_back(waitResult);
    threads_.insert(GetCurrentThreadId());
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holdWork_; });
    ++returned_;
  }
  void OnExit() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++exits_;
  }

  // Waits until the loop has returned from count DoWork calls and sleeps in its wait again: a thread
  // that returned from DoWork blocks nowhere else (nothing else holds the locks the wait takes).
  bool WaitUntilWaitingAfter(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (returned_.load() >= count && IsSleeping(thread_id())) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // Waits until DoWork has been called at least count times.
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return results_.size() >= count; });
  }
  void HoldWork(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdWork_ = hold;
    changed_.notify_all();
  }
  std::vector<uint32_t> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  size_t thread_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
  }
  int exits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> results_;
  std::set<uint32_t> threads_;
  int exits_ = 0;
  bool holdWork_ = false;
  std::atomic<size_t> returned_{0};
};

TEST(WorkerThreadTest, ConstructedIdleWithTheDefaultPeriodAndWaitOnIdleReturnsZero) {
  RecordingWorker worker(kDefaultWorkerPeriodMs);
  EXPECT_TRUE(worker.exited());
  EXPECT_FALSE(worker.thread_handle());
  EXPECT_EQ(worker.Wait(INFINITE), 0u);
  EXPECT_EQ(kDefaultWorkerPeriodMs, 1800000u);
}

TEST(WorkerThreadTest, StartTwiceRunsOneThread) {
  RecordingWorker worker(kShortPeriodMs);
  ASSERT_EQ(worker.Start(), 0);
  const uint32_t firstId = worker.thread_id();
  const HANDLE firstHandle = worker.thread_handle();
  EXPECT_FALSE(worker.exited());
  EXPECT_EQ(worker.Start(), 0);
  EXPECT_EQ(worker.thread_id(), firstId);
  EXPECT_EQ(worker.thread_handle(), firstHandle);
  ASSERT_TRUE(worker.WaitForCalls(3));
  worker.Stop();
  ASSERT_EQ(worker.Wait(INFINITE), 0u);
  EXPECT_EQ(worker.thread_count(), 1u);
}

TEST(WorkerThreadTest, PeriodPassingGivesTimeoutAndAWakeGivesObjectZero) {
  RecordingWorker timed(kShortPeriodMs);
  ASSERT_EQ(timed.Start(), 0);
  ASSERT_TRUE(timed.WaitForCalls(2));
  timed.Stop();
  ASSERT_EQ(timed.Wait(INFINITE), 0u);
  // Only the Stop's wake may end the list with WAIT_OBJECT_0; it comes too late when it lands
  // during a call.
  std::vector<uint32_t> results = timed.results();
  if (results.back() == WAIT_OBJECT_0) results.pop_back();
  EXPECT_GE(results.size(), 2u);
  EXPECT_EQ(std::count(results.begin(), results.end(), WAIT_TIMEOUT), static_cast<ptrdiff_t>(results.size()));

  RecordingWorker woken(kNeverMs);
  ASSERT_EQ(woken.Start(), 0);
  ASSERT_EQ(SetEventHandle(woken.wake_event()), 0u);
  ASSERT_TRUE(woken.WaitForCalls(1));
  EXPECT_EQ(woken.results().front(), WAIT_OBJECT_0);
  woken.Stop();
  ASSERT_EQ(woken.Wait(INFINITE), 0u);
}

TEST(WorkerThreadTest, StopOfAWaitingLoopRunsExactlyOneMoreWorkCallThenEnds) {
  RecordingWorker worker(kNeverMs);
  ASSERT_EQ(worker.Start(), 0);
  SetEventHandle(worker.wake_event());
  ASSERT_TRUE(worker.WaitUntilWaitingAfter(1));
  worker.Stop();
  EXPECT_EQ(worker.Wait(INFINITE), 0u);
  EXPECT_EQ(worker.results(), (std::vector<uint32_t>{WAIT_OBJECT_0, WAIT_OBJECT_0}));
  EXPECT_EQ(worker.exits(), 1);
  EXPECT_TRUE(worker.exited());
  EXPECT_FALSE(worker.thread_handle());
}

TEST(WorkerThreadTest, StoppedAndWaitedForItStartsAgain) {
  RecordingWorker worker(kNeverMs);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(worker.Start(), 0);
    EXPECT_FALSE(worker.exited());
    worker.Stop();
    EXPECT_EQ(worker.Wait(INFINITE), 0u);
    EXPECT_EQ(worker.exits(), round);
    EXPECT_TRUE(worker.exited());
  }
  // However early Stop came, no more than its one wake ran DoWork in each round.
  EXPECT_LE(worker.results().size(), 2u);
}

TEST(WorkerThreadTest, StopDuringWorkEndsTheLoopWhenTheCallReturnsWithoutAnotherCall) {
  RecordingWorker worker(kNeverMs);
  worker.HoldWork(true);
  ASSERT_EQ(worker.Start(), 0);
  SetEventHandle(worker.wake_event());
  ASSERT_TRUE(worker.WaitForCalls(1));
  worker.Stop();
  // A timed-out Wait keeps the thread: Start creates no second one.
  EXPECT_EQ(worker.Wait(0), WAIT_TIMEOUT);
  EXPECT_TRUE(worker.thread_handle());
  const uint32_t id = worker.thread_id();
  EXPECT_EQ(worker.Start(), 0);
  EXPECT_EQ(worker.thread_id(), id);
  worker.HoldWork(false);
  EXPECT_EQ(worker.Wait(INFINITE), 0u);
  EXPECT_EQ(worker.results().size(), 1u);
  EXPECT_EQ(worker.exits(), 1);
}

// Lowering a priority is always allowed; raising one may be refused, and then the worker records
// the priority the thread really has.
class WorkerPriorityTest : public testing::TestWithParam<int> {};

TEST_P(WorkerPriorityTest, RecordsThePriorityTheThreadRunsAt) {
  RecordingWorker worker(kNeverMs, GetParam());
  ASSERT_EQ(worker.Start(), 0);
  const int actual = GetThreadPriority(worker.thread_handle());
  EXPECT_EQ(worker.priority(), actual);
  if (GetParam() < THREAD_PRIORITY_NORMAL) EXPECT_EQ(actual, GetParam());
  SetEventHandle(worker.wake_event());
  EXPECT_TRUE(worker.WaitForCalls(1));  // the suspended thread was resumed
  worker.Stop();
  EXPECT_EQ(worker.Wait(INFINITE), 0u);
}

INSTANTIATE_TEST_SUITE_P(Priorities, WorkerPriorityTest,
                         testing::Values(THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_HIGHEST,
                                         THREAD_PRIORITY_TIME_CRITICAL));

}  // namespace
