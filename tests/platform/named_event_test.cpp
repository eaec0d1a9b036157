/*
 * Checks that events opened by the same name in several processes act as one object, with this
 * process and its children each holding a handle. Every test makes a fresh name, starts a child
 * routine with that name as an argument, and steers it through short text messages. A child says
 * "open" once it has its handle, so the parent does not set, reset or kill before the child has
 * joined in. Exit codes other than 0 tell which step of a child failed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/wide_string.h"
#include "support/child_process.h"

namespace {

constexpr uint32_t kPatienceMs = 20000;

// The process id keeps test runs going on at the same time apart, and the counter keeps calls
// within one process apart. With process id 4711 the first call for "auto" gives
// Global\zqbw-event-4711-0-auto.
std::string UniqueName(const char* what) {
  static std::atomic<int> counter{0};
  return "Global\\zqbw-event-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + what;
}

// Creates the event or opens the one that already has this name. The two flags count only for the
// creator, so the children can leave them at their defaults even when the parent made a
// manual-reset event.
ZHandle OpenEvent(const std::string& name, bool manualReset = false, bool set = false) {
  return ZHandle(CreateEventW(nullptr, manualReset, set, Utf8ToWide(name).c_str()));
}

// args: name, wait in ms. Reports the wait result, then keeps the event open until told to end.
ZQBW_CHILD_ROUTINE(WaitOnEvent) {
  ZHandle event = OpenEvent(args.at(0));
  if (!event) return 1;
  SendToParent("open");
  SendToParent(std::to_string(WaitForSingleObject(event.get(), std::stoul(args.at(1)))));
  // Waiting here keeps the process, and with it the handle and any signal it took, alive until the
  // parent has finished looking.
  return ReadFromParent(kPatienceMs) == "end" ? 0 : 2;
}

// args: name. Sets the event once told to.
ZQBW_CHILD_ROUTINE(SetEventWhenTold) {
  ZHandle event = OpenEvent(args.at(0));
  SendToParent("open");
  if (ReadFromParent(kPatienceMs) != "set") return 2;
  return SetEvent(event.get()) ? 0 : 3;
}

std::string Result(uint32_t waitResult) { return std::to_string(waitResult); }

TEST(NamedEventTest, AutoResetSignalReachesOneWaitingProcess) {
  const std::string name = UniqueName("auto");
  ZHandle event = OpenEvent(name);
  ChildProcess waiter;
  ASSERT_TRUE(waiter.Start("WaitOnEvent", {name, std::to_string(kPatienceMs)}));
  ASSERT_TRUE(waiter.Expect("open", kPatienceMs));
  // The child may not have reached its wait yet. That does not matter, since an auto-reset event
  // stays set until a wait takes the signal.
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_TRUE(waiter.Expect(Result(WAIT_OBJECT_0), kPatienceMs));
  // The waiter took the one signal.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  waiter.Send("end");
  ASSERT_TRUE(waiter.WaitForExit(kPatienceMs));
  EXPECT_EQ(waiter.exit_code(), 0);
}

TEST(NamedEventTest, ManualResetStateIsSeenByEveryProcessUntilReset) {
  const std::string name = UniqueName("manual");
  ZHandle event = OpenEvent(name, true, false);
  ChildProcess setter;
  ASSERT_TRUE(setter.Start("SetEventWhenTold", {name}));
  ASSERT_TRUE(setter.Expect("open", kPatienceMs));
  setter.Send("set");
  // The setter is gone before the state is read. The handle in this process keeps the event in
  // existence, so the state outlives the process that set it.
  ASSERT_TRUE(setter.WaitForExit(kPatienceMs));
  EXPECT_EQ(setter.exit_code(), 0);
  EXPECT_EQ(WaitForSingleObject(event.get(), kPatienceMs), WAIT_OBJECT_0);

  ChildProcess first, second;
  // A wait of 0 ms only reads the state. Both children must get WAIT_OBJECT_0, which an auto-reset
  // event would give to just one of them.
  ASSERT_TRUE(first.Start("WaitOnEvent", {name, "0"}));
  ASSERT_TRUE(second.Start("WaitOnEvent", {name, "0"}));
  ASSERT_TRUE(first.Expect("open", kPatienceMs));
  ASSERT_TRUE(second.Expect("open", kPatienceMs));
  EXPECT_TRUE(first.Expect(Result(WAIT_OBJECT_0), kPatienceMs));
  EXPECT_TRUE(second.Expect(Result(WAIT_OBJECT_0), kPatienceMs));

  ASSERT_TRUE(ResetEvent(event.get()));
  ChildProcess third;
  ASSERT_TRUE(third.Start("WaitOnEvent", {name, "0"}));
  ASSERT_TRUE(third.Expect("open", kPatienceMs));
  EXPECT_TRUE(third.Expect(Result(WAIT_TIMEOUT), kPatienceMs));
}

TEST(NamedEventTest, TokenTakenByAProcessThatDiesReturnsToTheOthers) {
  const std::string name = UniqueName("token");
  ZHandle event = OpenEvent(name, false, true);  // the token is free
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("WaitOnEvent", {name, "0"}));
  ASSERT_TRUE(holder.Expect("open", kPatienceMs));
  ASSERT_TRUE(holder.Expect(Result(WAIT_OBJECT_0), kPatienceMs));
  EXPECT_EQ(WaitForSingleObject(event.get(), 20), WAIT_TIMEOUT);  // held by a live process
  holder.Kill();
  // The long limit leaves time for the death to be noticed. No SetEvent is called here, so the
  // signal can only be the one that the killed child had taken.
  EXPECT_EQ(WaitForSingleObject(event.get(), kPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);  // now this process holds it
}

TEST(NamedEventTest, OpeningAnExistingEventKeepsItsStateAndAFreshOneTakesTheInitialState) {
  const std::string name = UniqueName("existing");
  {
    ZHandle first = OpenEvent(name, true, true);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ZHandle second = OpenEvent(name, false, false);
    // The last error is read straight after the creation, before another call can replace it. It
    // is the only sign that the handle leads to an existing event, as creation succeeds in both
    // cases.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);  // still manual reset
  }
  // Nobody has it open any more: the next creator makes it anew.
  ZHandle fresh = OpenEvent(name, false, false);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT);
}

}  // namespace
