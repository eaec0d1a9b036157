/*
 * Checks the helpers that wait on, signal and close handles, leave and delete critical sections,
 * and read a file's times, all against real system objects. The waiting cases are a parameter
 * table whose factories build each handle inside the running test, among them an abandoned mutex
 * and a handle already closed. A holder with such a closed handle must be released or cleared
 * before it is destroyed. The file-time tests work on paths in the common application data folder
 * and compare whole FILETIME values.
 */
#include "common/handle_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "fifo_guard.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"

namespace {

// The process id keeps runs that share the folder apart; within one process each test must pass a
// different word.
std::string TestPath(const char* what) {
  return WideToUtf8(GetCommonAppDataFolder()) + "/helpers-" + std::to_string(getpid()) + "-" + what;
}

// The mutex starts without an owner, so the thread can take it at once. The thread then ends
// without releasing it, which abandons the mutex; the join makes sure of that before the handle is
// returned.
ZHandle AbandonedMutex() {
  ZHandle mutex(CreateMutexW(nullptr, 0, nullptr));
  std::thread([&] { WaitForSingleObject(mutex.get(), 0); }).join();
  return mutex;
}

// The event was created set, so a wait that still reached it would succeed. The expected "not
// signalled" therefore comes from the failed wait alone.
ZHandle StaleHandle() {
  HANDLE event = CreateEventW(nullptr, 1, 1, nullptr);
  CloseHandle(event);
  return ZHandle(event);
}

struct SignalCase {
  const char* label;
  std::function<ZHandle()> make;
  bool signalled;
};

// GoogleTest finds this by argument-dependent lookup and prints the label; otherwise it would dump
// the bytes of the struct.
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.label; }

class IsHandleSignalledTest : public testing::TestWithParam<SignalCase> {};

// A failed wait (no handle, a stale one) must never read as signalled.
TEST_P(IsHandleSignalledTest, AnswersOnlyForAWaitThatSucceeded) {
  ZHandle holder = GetParam().make();
  EXPECT_EQ(IsHandleSignalled(&holder), GetParam().signalled);
  holder.release();  // stale handles are not ours to close
}

// The labels become part of the test names, so they must be unique and consist of letters, digits
// and underscores. An abandoned mutex counts as signalled, because such a wait does gain
// ownership.
INSTANTIATE_TEST_SUITE_P(
    Holders, IsHandleSignalledTest,
    testing::Values(SignalCase{"SetEvent", [] { return ZHandle(CreateEventW(nullptr, 1, 1, nullptr)); }, true},
                    SignalCase{"UnsetEvent", [] { return ZHandle(CreateEventW(nullptr, 1, 0, nullptr)); }, false},
                    SignalCase{"AbandonedMutex", AbandonedMutex, true},
                    SignalCase{"Empty", [] { return ZHandle(); }, false}, SignalCase{"Stale", StaleHandle, false}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.label; });

TEST(HandleHelpersTest, EventHelpersCreateSignalAndWait) {
  ZHandle event;
  ASSERT_EQ(CreateEventHandle(&event, 0, 0, nullptr, nullptr), ERROR_SUCCESS);
  // A timeout of 0 only polls, so the test never sleeps.
  EXPECT_EQ(WaitOnHandle(&event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(SetEventHandle(&event), ERROR_SUCCESS);
  EXPECT_EQ(WaitOnHandle(&event, 0), WAIT_OBJECT_0);

  ZHandle empty;
  // Waiting reports a missing handle as WAIT_FAILED, while the create and set helpers return an
  // error code directly.
  EXPECT_EQ(WaitOnHandle(&empty, 0), WAIT_FAILED);
  EXPECT_EQ(WaitOnHandle(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(SetEventHandle(&empty), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateEventHandle(nullptr, 0, 0, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(HandleHelpersTest, CloseHandleAndClearEmptiesTheHolderEvenWhenTheCloseFails) {
  ZHandle event(CreateEventW(nullptr, 0, 0, nullptr));
  // The holder is emptied by the close, so the raw value is kept to show afterwards that the
  // system no longer knows it.
  const HANDLE raw = event.get();
  EXPECT_EQ(CloseHandleAndClear(&event), ERROR_SUCCESS);
  EXPECT_FALSE(event.get());
  EXPECT_FALSE(CloseHandle(raw));  // it really was closed

  ZHandle stale = StaleHandle();
  // The error is reported, yet the holder is cleared, so its destructor has nothing left to close.
  // Clearing an empty holder again counts as success.
  EXPECT_EQ(CloseHandleAndClear(&stale), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(stale.get());
  EXPECT_EQ(CloseHandleAndClear(&stale), ERROR_SUCCESS);
}

TEST(HandleHelpersTest, LeaveLockLetsOthersInAndDeleteLockEndsTheSection) {
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  EnterCriticalSection(&lock);
  LeaveLock(&lock);
  bool entered = false;
  // A critical section lets its owner enter again, so a try on this thread would succeed even
  // without LeaveLock. Only another thread can show that the lock is free.
  std::thread([&] {
    entered = TryEnterCriticalSection(&lock);
    if (entered) LeaveCriticalSection(&lock);
  }).join();
  EXPECT_TRUE(entered);
  DeleteLock(&lock);
  EXPECT_FALSE(lock.lock.has_value());
}

TEST(HandleHelpersTest, FileTimesAreTheFilesTimesAndFailuresGiveZero) {
  const std::string path = TestPath("times");
  std::ofstream(path) << "x";
  // The two times differ, so swapped results would show. FILETIME counts steps of 100 ns, so the
  // 500 ns become 5 steps.
  const timespec times[2] = {{1600000000, 500}, {1700000000, 0}};  // access, write
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FILETIME creation{}, access{}, write{};
  ASSERT_TRUE(GetFileTimesByPath(Utf8ToWide(path).c_str(), &creation, &access, &write));
  const FILETIME expectedAccess = FileTimeFromUnix(1600000000, 500);
  const FILETIME expectedWrite = FileTimeFromUnix(1700000000, 0);
  EXPECT_EQ(access.dwLowDateTime, expectedAccess.dwLowDateTime);
  EXPECT_EQ(access.dwHighDateTime, expectedAccess.dwHighDateTime);
  EXPECT_EQ(write.dwLowDateTime, expectedWrite.dwLowDateTime);
  EXPECT_EQ(write.dwHighDateTime, expectedWrite.dwHighDateTime);
  // utimensat cannot set a creation time, so only its presence is checked.
  EXPECT_NE(creation.dwHighDateTime, 0u);

  EXPECT_FALSE(GetFileTimesByPath(Utf8ToWide(TestPath("missing")).c_str(), &creation, &access, &write));
  EXPECT_FALSE(GetFileTimesByPath(GetCommonAppDataFolder().c_str(), &creation, &access, &write));
  EXPECT_FALSE(GetFileTimesByPath(nullptr, &creation, &access, &write));
}

// A FIFO at the path must not block the caller until some writer shows up.
TEST(HandleHelpersTest, FileTimesOfAFifoComeWithoutWaitingForAWriter) {
  const std::string fifo = TestPath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FILETIME creation{}, access{}, write{};
  // Only the return matters here; whether times are given for a FIFO is left open.
  EXPECT_TRUE(
      FinishesWithoutAWriter(fifo, [&] { GetFileTimesByPath(Utf8ToWide(fifo).c_str(), &creation, &access, &write); }));
  unlink(fifo.c_str());
}

TEST(HandleHelpersTest, FileTimeOfTheUnixEpochIsTheKnownConstant) {
  const FILETIME epoch = FileTimeFromUnix(0, 0);
  // The 11644473600 seconds from 1601-01-01 to 1970-01-01, times 10000000 steps per second.
  EXPECT_EQ((static_cast<uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ULL);
}

}  // namespace
