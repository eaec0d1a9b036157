/*
 * Checks the mutex calls between threads, between processes and after an owner's death. Ownership
 * belongs to a thread, so the tests probe from a second thread or a child process, because a wait
 * by the owner itself would simply succeed again. Child routines open the mutex by the name in
 * their arguments and report through messages and exit codes, and the parent waits for a report
 * before its next step. A mutex lasts as long as some process has it open, so which process holds
 * a handle at the moment of a kill decides between an abandoned mutex and a new one.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "support/child_process.h"

namespace {

constexpr uint32_t kPatienceMs = 20000;  // only reached when something is broken
// Kept by each of four workers, so the shared counter file has to end at 4 * 150 = 600.
constexpr int kCounterRounds = 150;

// Process id and counter make the name new for each call, so no test meets a mutex left by
// another. Tests that hand the name to a child turn it back into UTF-8, since child arguments are
// narrow strings.
WString UniqueName(const char* what) {
  static std::atomic<int> counter{0};
  return Utf8ToWide("Global\\zqbw-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + what);
}

ZHandle OpenMutex(const std::string& name) { return ZHandle(CreateMutexW(nullptr, 0, Utf8ToWide(name).c_str())); }

// Holds the named mutex until the parent says "release".
ZQBW_CHILD_ROUTINE(HoldMutex) {
  ZHandle mutex = OpenMutex(args.at(0));
  const uint32_t result = WaitForSingleObject(mutex.get(), kPatienceMs);
  // Any result but a plain acquisition is sent as a number, so the parent's wait for "held" fails,
  // even when the mutex was obtained as abandoned.
  SendToParent(result == WAIT_OBJECT_0 ? "held" : "wait result " + std::to_string(result));
  if (ReadFromParent(kPatienceMs) != "release") return 2;
  if (!ReleaseMutex(mutex.get())) return 3;
  SendToParent("released");
  return 0;
}

// Reports what a zero-time wait on the named mutex returns.
ZQBW_CHILD_ROUTINE(ProbeMutex) {
  ZHandle mutex = OpenMutex(args.at(0));
  SendToParent(std::to_string(WaitForSingleObject(mutex.get(), 0)));
  return 0;
}

// Reports what a wait on the named mutex returns, then releases what it took.
ZQBW_CHILD_ROUTINE(TakeAndReleaseMutex) {
  ZHandle mutex = OpenMutex(args.at(0));
  const uint32_t result = WaitForSingleObject(mutex.get(), kPatienceMs);
  // WAIT_ABANDONED grants ownership just as WAIT_OBJECT_0 does, so both need a release. The
  // release comes before the report, so the mutex is already free when the parent reads the
  // result.
  if ((result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) && !ReleaseMutex(mutex.get())) return 3;
  SendToParent(std::to_string(result));
  return 0;
}

// Read-increment-write of a counter file, guarded by the mutex; lost updates show missing exclusion.
void IncrementCounter(HANDLE mutex, const std::string& path, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // WAIT_ABANDONED counts as a failure here, because no worker should end while it owns the
    // mutex. A failed ASSERT leaves only this function, so callers go on and must look at the
    // recorded failures themselves.
    ASSERT_EQ(WaitForSingleObject(mutex, kPatienceMs), WAIT_OBJECT_0);
    int value = 0;
    std::ifstream(path) >> value;
    // Both streams are temporaries that close at the end of their statement, so the new value is
    // in the file before the mutex is released. A stream still open at that point could let the
    // next owner read the old value.
    std::ofstream(path, std::ios::trunc) << value + 1;
    ASSERT_TRUE(ReleaseMutex(mutex));
  }
}

ZQBW_CHILD_ROUTINE(CountUnderMutex) {
  ZHandle mutex = OpenMutex(args.at(0));
  IncrementCounter(mutex.get(), args.at(1), std::stoi(args.at(2)));
  // Failed assertions in a child are not seen by the parent's test run, so they are turned into an
  // exit code that the parent checks.
  return testing::Test::HasFailure() ? 1 : 0;
}

// Tries the mutex from a thread that does not own it, where re-entry cannot hide that it is held.
// What the thread gets it releases before it ends, otherwise the probe itself would leave the
// mutex abandoned for the next wait.
uint32_t WaitOnOtherThread(HANDLE mutex, uint32_t ms) {
  uint32_t result = 0;
  std::thread([&] {
    result = WaitForSingleObject(mutex, ms);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  }).join();
  return result;
}

TEST(NamedMutexTest, ReentrantForOwnerAndExclusiveForOtherThreadsUntilFullyReleased) {
  const WString name = UniqueName("reentrant");
  ZHandle mutex(CreateMutexW(nullptr, 0, name.c_str()));
  ASSERT_TRUE(mutex);
  ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  // The second wait by the owner succeeds at once and raises the count to two, so two releases are
  // needed below before another thread gets in.
  ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  // A second handle of the same name is the same mutex.
  ZHandle again(CreateMutexW(nullptr, 0, name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitOnOtherThread(again.get(), 30), WAIT_TIMEOUT);
  ASSERT_TRUE(ReleaseMutex(mutex.get()));
  // One of two holds is released, so the mutex is still owned.
  EXPECT_EQ(WaitOnOtherThread(again.get(), 30), WAIT_TIMEOUT);
  ASSERT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(WaitOnOtherThread(again.get(), 0), WAIT_OBJECT_0);
  // The count is already zero. One release too many must fail rather than go unnoticed.
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(NamedMutexTest, InitialOwnerOwnsANewMutex) {
  ZHandle mutex(CreateMutexW(nullptr, 1, UniqueName("initial").c_str()));
  ASSERT_TRUE(mutex);
  // Nobody has waited on the mutex yet, so the timeout can only come from the ownership asked for
  // at creation.
  EXPECT_EQ(WaitOnOtherThread(mutex.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(WaitOnOtherThread(mutex.get(), 0), WAIT_OBJECT_0);
}

TEST(NamedMutexTest, UnnamedMutexesAreDistinct) {
  ZHandle first(CreateMutexW(nullptr, 1, nullptr));
  // If a null name led to one shared object, this handle would reach the mutex owned through the
  // first one and the last check would time out.
  ZHandle second(CreateMutexW(nullptr, 0, nullptr));
  EXPECT_EQ(WaitOnOtherThread(first.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitOnOtherThread(second.get(), 0), WAIT_OBJECT_0);
}

TEST(NamedMutexTest, ReleasedMutexRefusesAStaleHandle) {
  // A raw handle is used because the test closes it itself and then goes on using the stale value,
  // which an owning ZHandle would close once more.
  HANDLE mutex = CreateMutexW(nullptr, 0, nullptr);
  ASSERT_TRUE(CloseHandle(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(mutex));
}

TEST(NamedMutexTest, ThreadThatEndsHoldingItAbandonsIt) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    const WString name = UniqueName("thread-abandon");
    ZHandle mutex(CreateMutexW(nullptr, 0, named ? name.c_str() : nullptr));
    // The thread takes the mutex and ends without a release. The join makes sure it is gone before
    // the next wait.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(mutex.get(), kPatienceMs), WAIT_ABANDONED);
    // The abandoned wait made this thread the owner. Without this release the following wait would
    // be a mere re-entry and prove nothing about the mutex being free.
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);  // abandoned once only
    ReleaseMutex(mutex.get());
  }
}

// The next owner anywhere is told once: after another process took the abandoned mutex and
// released it, this process finds it simply free.
TEST(NamedMutexTest, AbandonmentByAThreadIsReportedOnceEvenWhenAnotherProcessTakesItFirst) {
  const std::string name = WideToUtf8(UniqueName("abandon-elsewhere"));
  // This handle stays open for the whole test, so the mutex and its abandoned state survive until
  // the other process opens it.
  ZHandle mutex = OpenMutex(name);
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); }).join();
  ChildProcess taker;
  ASSERT_TRUE(taker.Start("TakeAndReleaseMutex", {name}));
  EXPECT_TRUE(taker.Expect(std::to_string(WAIT_ABANDONED), kPatienceMs));
  ASSERT_TRUE(taker.WaitForExit(kPatienceMs));
  EXPECT_EQ(taker.exit_code(), 0);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), kPatienceMs), WAIT_OBJECT_0);
  ReleaseMutex(mutex.get());
}

TEST(NamedMutexTest, ExcludesOtherProcessesAndTimedWaitsTimeOut) {
  const std::string name = WideToUtf8(UniqueName("process"));
  ZHandle mutex = OpenMutex(name);
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("HoldMutex", {name}));
  ASSERT_TRUE(holder.Expect("held", kPatienceMs));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_TIMEOUT);
  // A wait of 0 ms is a plain try while 40 ms has to run out, so both ways of timing out are
  // covered.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 40), WAIT_TIMEOUT);
  ASSERT_TRUE(holder.Send("release"));
  ASSERT_TRUE(holder.Expect("released", kPatienceMs));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), kPatienceMs), WAIT_OBJECT_0);

  // Held here, the other process cannot take it.
  ChildProcess prober;
  ASSERT_TRUE(prober.Start("ProbeMutex", {name}));
  // The holder has already released, so the timeout seen by the third process is caused by the
  // ownership of this one.
  EXPECT_TRUE(prober.Expect(std::to_string(WAIT_TIMEOUT), kPatienceMs));
  ASSERT_TRUE(ReleaseMutex(mutex.get()));
  ASSERT_TRUE(holder.WaitForExit(kPatienceMs));
  EXPECT_EQ(holder.exit_code(), 0);
}

TEST(NamedMutexTest, SerialisesThreadsAndProcessesUpdatingOneFile) {
  const std::string name = WideToUtf8(UniqueName("counter"));
  const std::string counterPath = WideToUtf8(GetCommonAppDataFolder()) + "/counter-" + std::to_string(getpid());
  // The file must hold 0 before the first child starts, as the children begin counting as soon as
  // they run.
  std::ofstream(counterPath, std::ios::trunc) << 0;
  const std::vector<std::string> args = {name, counterPath, std::to_string(kCounterRounds)};
  ChildProcess first, second;
  ASSERT_TRUE(first.Start("CountUnderMutex", args));
  ASSERT_TRUE(second.Start("CountUnderMutex", args));
  ZHandle mutex = OpenMutex(name);
  // Four workers compete: two processes and two threads of this process. The threads share one
  // handle, so exclusion must hold within a process as well as between processes.
  std::thread other([&] { IncrementCounter(mutex.get(), counterPath, kCounterRounds); });
  IncrementCounter(mutex.get(), counterPath, kCounterRounds);
  other.join();
  ASSERT_TRUE(first.WaitForExit(kPatienceMs * 3));
  ASSERT_TRUE(second.WaitForExit(kPatienceMs * 3));
  EXPECT_EQ(first.exit_code(), 0);
  EXPECT_EQ(second.exit_code(), 0);
  int total = 0;
  std::ifstream(counterPath) >> total;
  // Four workers of 150 rounds make 600. If two of them read the same value, both write the same
  // successor and the total falls short.
  EXPECT_EQ(total, 4 * kCounterRounds);
}

// Once no process has it open a mutex is gone: the next creator gets a new one, owned when asked,
// with nothing left of the holder that died.
TEST(NamedMutexTest, MutexNobodyHasOpenIsNewForTheNextCreator) {
  const std::string name = WideToUtf8(UniqueName("fresh"));
  ChildProcess holder;
  // This process does not open the mutex before the kill. An earlier handle here would keep the
  // old mutex alive, and the next owner would be told WAIT_ABANDONED as in the test that follows.
  ASSERT_TRUE(holder.Start("HoldMutex", {name}));
  ASSERT_TRUE(holder.Expect("held", kPatienceMs));
  holder.Kill();
  ZHandle mutex(CreateMutexW(nullptr, 1, Utf8ToWide(name).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The mutex was made with initial ownership, so the other thread times out. That request counts
  // only for a new mutex.
  EXPECT_EQ(WaitOnOtherThread(mutex.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex.get());
}

TEST(NamedMutexTest, HolderKilledReleasesItAndTheWaiterIsToldAbandoned) {
  const std::string name = WideToUtf8(UniqueName("killed"));
  ZHandle mutex = OpenMutex(name);
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("HoldMutex", {name}));
  ASSERT_TRUE(holder.Expect("held", kPatienceMs));
  std::atomic<uint32_t> waited{0};
  std::thread waiter([&] {
    waited = WaitForSingleObject(mutex.get(), kPatienceMs);
    // Ownership went to this thread, so it has to release here. If it ended as owner, the last
    // wait of the test would report a second abandonment.
    if (waited == WAIT_ABANDONED) ReleaseMutex(mutex.get());
  });
  // The waiter may or may not be blocked by now. Both orders give the same result, since the mutex
  // passes on only through the death of its holder.
  holder.Kill();
  waiter.join();
  EXPECT_EQ(waited.load(), WAIT_ABANDONED);
  EXPECT_EQ(holder.term_signal(), SIGKILL);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex.get());
}

}  // namespace
