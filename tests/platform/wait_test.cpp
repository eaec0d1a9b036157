/*
 * Checks waits on one or several objects within a single process, using events, mutexes and
 * threads. A successful wait also changes what it waited for: it uses up an auto-reset signal or
 * takes a mutex. Many checks are therefore followed by a zero-time wait that shows what was taken
 * and what was left. Such a probe consumes as well, so the tests set an event again or release a
 * mutex before they go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/file_mapping.h"
#include "platform/kernel_object.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kPatienceMs = 20000;

ZHandle NewEvent(bool manualReset, bool set) { return ZHandle(CreateEventW(nullptr, manualReset, set, nullptr)); }

// A mutex that a thread now gone took and never released.
ZHandle AbandonedMutex() {
  ZHandle mutex(CreateMutexW(nullptr, 0, nullptr));
  // The join makes sure the owner is gone before the handle is returned, so the next wait on it
  // reports WAIT_ABANDONED.
  std::thread([&] { WaitForSingleObject(mutex.get(), 0); }).join();
  return mutex;
}

// Asks from a new thread, since the owner's own wait would succeed. Only a timeout counts as
// owned, and whatever the probe took it gives back.
bool OwnedByAnotherThreadTest(HANDLE mutex) {
  uint32_t result = 0;
  std::thread([&] {
    result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  }).join();
  return result == WAIT_TIMEOUT;
}

TEST(EventWaitTest, AutoResetGivesOneSignalPerSetAndManualResetStaysSetUntilReset) {
  ZHandle automatic = NewEvent(false, true);
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(automatic.get()));
  ASSERT_TRUE(SetEvent(automatic.get()));  // signals do not add up
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);

  ZHandle manual = NewEvent(true, false);
  EXPECT_EQ(WaitForSingleObject(manual.get(), 20), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual.get()));
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual.get()));
  EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_TIMEOUT);
}

TEST(EventWaitTest, BlockedWaiterWakesWhenAnotherThreadSets) {
  ZHandle event = NewEvent(false, false);
  // Starts as WAIT_FAILED because WAIT_OBJECT_0 is 0, and a zero start would look like success if
  // the waiter never stored a result.
  std::atomic<uint32_t> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event.get(), INFINITE); });
  // Nothing makes sure that the waiter is blocked already. If the set comes first, the signal
  // stays until the wait takes it.
  ASSERT_TRUE(SetEvent(event.get()));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(MultipleWaitTest, WaitAnyTakesTheFirstSignalledObjectOnly) {
  ZHandle first = NewEvent(false, false);
  ZHandle second = NewEvent(false, true);
  ZHandle third = NewEvent(false, true);
  const HANDLE handles[] = {first.get(), second.get(), third.get()};
  // The result is WAIT_OBJECT_0 plus the index of the object taken. The second and third are both
  // set, so the lower index, 1, wins.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(third.get(), 0), WAIT_OBJECT_0);  // left signalled
  // Both signals are used up by now, one by the wait-any and one by the single wait, so nothing is
  // left to take.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 0, 20), WAIT_TIMEOUT);

  ZHandle abandoned = AbandonedMutex();
  const HANDLE withMutex[] = {first.get(), abandoned.get()};
  // An abandoned mutex is reported in a range of its own, again with the index added, so the
  // caller learns which object it was.
  EXPECT_EQ(WaitForMultipleObjects(2, withMutex, 0, 0), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(abandoned.get());
}

TEST(MultipleWaitTest, WaitAllTakesNothingUntilItCanTakeEverything) {
  ZHandle event = NewEvent(false, true);
  ZHandle mutex(CreateMutexW(nullptr, 0, nullptr));
  ZHandle unset = NewEvent(true, false);
  const HANDLE handles[] = {event.get(), mutex.get(), unset.get()};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 1, 20), WAIT_TIMEOUT);
  // The mutex was free during the failed wait. Keeping it while waiting for the unset event would
  // block other threads for nothing.
  EXPECT_FALSE(OwnedByAnotherThreadTest(mutex.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);  // still signalled, so taken now
  // The check above consumed the signal, so it is set again for the wait that should succeed.
  ASSERT_TRUE(SetEvent(event.get()));

  ASSERT_TRUE(SetEvent(unset.get()));
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 1, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);  // consumed
  // The same successful wait has taken the mutex for this thread, which must release it.
  EXPECT_TRUE(OwnedByAnotherThreadTest(mutex.get()));
  ASSERT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(MultipleWaitTest, WaitAllNamesTheAbandonedMutexAndWaitsForAThreadToEnd) {
  ZHandle event = NewEvent(true, true);
  ZHandle abandoned = AbandonedMutex();
  const HANDLE handles[] = {event.get(), abandoned.get()};
  // The event at index 0 is fine. The result names index 1, where the abandoned mutex is, though
  // the wait took both.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, 1, 0), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(abandoned.get());

  ZHandle gate = NewEvent(true, false);
  // The lambda captures nothing so that it can serve as a plain function pointer, and the gate
  // reaches it through the void pointer. The thread lives until the gate is set.
  ZHandle thread(BeginThreadEx(
      nullptr, 0, [](void* gate) -> uint32_t { return WaitForSingleObject(gate, INFINITE); }, gate.get(), 0, nullptr));
  const HANDLE threadAndEvent[] = {thread.get(), event.get()};
  // The event is set but the thread still runs, so waiting for both has to time out.
  EXPECT_EQ(WaitForMultipleObjects(2, threadAndEvent, 1, 20), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(gate.get()));
  EXPECT_EQ(WaitForMultipleObjects(2, threadAndEvent, 1, kPatienceMs), WAIT_OBJECT_0);
}

// Every malformed wait fails, and a failed wait never reads as signalled.
TEST(MultipleWaitTest, MalformedWaitsFailWithTheirReason) {
  ZHandle event = NewEvent(true, true);
  HANDLE closed = CreateEventW(nullptr, 1, 1, nullptr);
  CloseHandle(closed);
  // The environment variable must be set before this test runs, as the path is built from its
  // value.
  const std::string path = std::string(std::getenv("ZQBW_COMMON_APPDATA")) + "/wait-mapping";
  std::FILE* file = std::fopen(path.c_str(), "w+");
  ASSERT_TRUE(file);
  ZHandle mapping(CreateFileMappingW(fileno(file), nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  std::fclose(file);
  ASSERT_TRUE(mapping);
  // One handle more than a single wait accepts.
  const std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event.get());

  struct Case {
    const char* label;
    std::vector<HANDLE> handles;
    BOOL waitAll;
    uint32_t error;
  };
  // The closed handle stands next to an event that is set, so the whole list must be checked
  // before a signalled object may end the wait. The mapping is a live object and is refused for
  // its kind.
  const Case cases[] = {
      {"no handles", {}, 0, ERROR_INVALID_PARAMETER},
      {"too many handles", many, 0, ERROR_INVALID_PARAMETER},
      {"closed handle", {event.get(), closed}, 0, ERROR_INVALID_HANDLE},
      {"NULL handle", {nullptr}, 0, ERROR_INVALID_HANDLE},
      {"made-up handle", {reinterpret_cast<HANDLE>(0x7777)}, 0, ERROR_INVALID_HANDLE},
      {"not waitable", {mapping.get()}, 0, ERROR_INVALID_HANDLE},
      {"duplicate in wait-all", {event.get(), event.get()}, 1, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Clears the error left by the previous case, as several cases expect the same code and a
    // stale one would pass for a new one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<uint32_t>(c.handles.size()), c.handles.data(), c.waitAll, 0),
              WAIT_FAILED)
        << c.label;
    EXPECT_EQ(GetLastError(), c.error) << c.label;
  }
  // A count of 1 with no array must be refused before the handles are read.
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0, 0), WAIT_FAILED);
}

}  // namespace
