/*
 * Checks who owns a mutex by trying it from elsewhere: from a child process, or from a second
 * thread of this one. The child takes the mutex of a cache file path and sends "held", and the
 * parent goes on only after that message, so the outcomes do not depend on timing. Zero timeouts
 * turn waits into plain probes of the present state. The tests cover sharing by path, abandonment,
 * nested ownership, closing, and the error form of each creation helper.
 */
#include "common/mutex_holder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "support/child_process.h"

namespace {

constexpr uint32_t kPatienceMs = 20000;

// The process id keeps parallel runs apart. A child would build a different path from its own id,
// so the parent passes the finished path as an argument.
std::string TestPath(const char* what) {
  return WideToUtf8(GetCommonAppDataFolder()) + "/cache-" + std::to_string(getpid()) + "-" + what + ".che";
}

// Tells whether a mutex is free. A thread that owns a mutex can take it again, so a probe from the
// owning thread would succeed and prove nothing.
uint32_t WaitOnOtherThread(HANDLE mutex) {
  uint32_t result = 0;
  std::thread([&] {
    result = WaitForSingleObject(mutex, 0);
    // Without the release the thread would end as owner and leave the mutex abandoned, which
    // changes what the next wait returns.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  }).join();
  return result;
}

// Holds the cache-file mutex of a path until the parent says "release" (or kills it).
ZQBW_CHILD_ROUTINE(HoldCacheFileMutex) {
  ZMutexHolder holder;
  if (OpenCacheFileMutex(&holder, Utf8ToWide(args.at(0)).c_str()) != S_OK) return 1;
  // Declared after holder, so it is destroyed first and releases the mutex while the handle is
  // still open.
  ZNamedMutexLock lock(holder);
  SendToParent(lock.acquired() ? "held" : "not held");
  return ReadFromParent(kPatienceMs) == "release" ? 0 : 2;
}

TEST(MutexHolderTest, CacheFileMutexIsTheSameForOnePathInEveryProcessAndDiffersBetweenPaths) {
  const std::string path = TestPath("shared");
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("HoldCacheFileMutex", {path}));
  ASSERT_TRUE(holder.Expect("held", kPatienceMs));

  ZMutexHolder samePath, otherPath;
  ASSERT_EQ(OpenCacheFileMutex(&samePath, Utf8ToWide(path).c_str()), S_OK);
  ASSERT_EQ(OpenCacheFileMutex(&otherPath, Utf8ToWide(TestPath("other")).c_str()), S_OK);
  EXPECT_EQ(WaitForSingleObject(samePath.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(otherPath.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(ReleaseMutexHandle(&otherPath), ERROR_SUCCESS);

  ASSERT_TRUE(holder.Send("release"));
  ASSERT_TRUE(holder.WaitForExit(kPatienceMs));
  EXPECT_EQ(holder.exit_code(), 0);
  // The child left through its lock's destructor, so this is a plain acquisition, not
  // WAIT_ABANDONED.
  EXPECT_EQ(WaitForSingleObject(samePath.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(ReleaseMutexHandle(&samePath), ERROR_SUCCESS);
}

TEST(MutexHolderTest, LockCountsAnAbandonedMutexAsAcquiredAndReleasesItAtScopeEnd) {
  const std::string path = TestPath("abandoned");
  ZMutexHolder mutex;
  // This handle stays open across the kill, so the lock below meets the very mutex the child died
  // holding.
  ASSERT_EQ(OpenCacheFileMutex(&mutex, Utf8ToWide(path).c_str()), S_OK);
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("HoldCacheFileMutex", {path}));
  ASSERT_TRUE(holder.Expect("held", kPatienceMs));
  holder.Kill();
  {
    ZNamedMutexLock lock(mutex);
    EXPECT_TRUE(lock.acquired());
    // Shows that the lock really owns the mutex and does not merely report it.
    EXPECT_EQ(WaitOnOtherThread(mutex.get()), WAIT_TIMEOUT);
  }
  EXPECT_EQ(WaitOnOtherThread(mutex.get()), WAIT_OBJECT_0);
}

TEST(MutexHolderTest, LockOnAnEmptyHolderGuardsNothingAndReleasesNothing) {
  ZMutexHolder empty;
  ZNamedMutexLock lock(empty);
  EXPECT_FALSE(lock.acquired());
}

TEST(MutexHolderTest, LockLeavesAnOuterOwnershipOfTheSameThreadInPlace) {
  ZMutexHolder mutex;
  ASSERT_EQ(CreateMutexHandle(&mutex, nullptr, nullptr), 0);
  ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  { ZNamedMutexLock inner(mutex); }
  EXPECT_EQ(WaitOnOtherThread(mutex.get()), WAIT_TIMEOUT);
  EXPECT_EQ(ReleaseMutexHandle(&mutex), ERROR_SUCCESS);
  EXPECT_EQ(ReleaseMutexHandle(&mutex), ERROR_NOT_OWNER);
}

TEST(MutexHolderTest, CloseReleasesTheHeldMutexAndEmptiesTheHolder) {
  // Gives each repetition within one process a new name, as the process id stays the same.
  static int round = 0;
  const WString name =
      Utf8ToWide("Global\\zqbw-holder-close-" + std::to_string(getpid()) + "-" + std::to_string(round++));
  ZMutexHolder mutex;
  ASSERT_EQ(CreateNamedMutex(&mutex, 1, name.c_str(), nullptr), ERROR_SUCCESS);
  // A second handle on the same name, needed because Close empties the first and leaves nothing to
  // probe.
  ZHandle observer(CreateMutexW(nullptr, 0, name.c_str()));
  EXPECT_EQ(WaitOnOtherThread(observer.get()), WAIT_TIMEOUT);
  EXPECT_EQ(mutex.Close(), ERROR_SUCCESS);
  EXPECT_FALSE(mutex.get());
  EXPECT_EQ(WaitOnOtherThread(observer.get()), WAIT_OBJECT_0);
  EXPECT_EQ(mutex.Close(), ERROR_SUCCESS);  // empty holder
}

// Without a usable kernel-object folder no named mutex can be made; each helper says so its way.
TEST(MutexHolderTest, CreationFailuresAreReportedInEachHelpersOwnForm) {
  // A plain file stands where the folder should be, so nothing can be created below it.
  const std::string blocker = TestPath("not-a-folder");
  std::FILE* file = std::fopen(blocker.c_str(), "w");
  ASSERT_TRUE(file);
  std::fclose(file);
  const std::string saved = WideToUtf8(GetCommonAppDataFolder());
  setenv("ZQBW_COMMON_APPDATA", blocker.c_str(), 1);
  ZMutexHolder mutex;
  EXPECT_EQ(OpenCacheFileMutex(&mutex, u"/some/file.che"), E_FAIL);
  EXPECT_EQ(CreateMutexHandle(&mutex, u"Global\\x", nullptr), -1);
  EXPECT_NE(CreateNamedMutex(&mutex, 0, u"Global\\x", nullptr), ERROR_SUCCESS);
  EXPECT_FALSE(mutex.get());
  // Only EXPECT checks stand between the two setenv calls; a failed ASSERT would return early and
  // leave the bad folder set for later tests.
  setenv("ZQBW_COMMON_APPDATA", saved.c_str(), 1);

  EXPECT_EQ(OpenCacheFileMutex(&mutex, nullptr), E_INVALIDARG);
  EXPECT_EQ(OpenCacheFileMutex(nullptr, u"/some/file.che"), E_INVALIDARG);
  EXPECT_EQ(CreateNamedMutex(nullptr, 0, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
