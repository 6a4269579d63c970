/*
 * Checks that BMessageRunner sends copies of a message to a messenger at an interval, for a set
 * count or until it is deleted. A CountingLooper receives the ticks on its own thread while the
 * test thread waits for its counters. Tests that need exact control use an hour's interval and
 * send by hand through FireRunner, so that no timer interferes.
 */
#include "platform/app/MessageRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/kernel/OS.h"

#include "AppTestUtil.h"

using namespace apptest;

namespace {

class CountingLooper : public BLooper {
 public:
  CountingLooper() : BLooper("runner target") {}
  void MessageReceived(BMessage* message) override {
    if (message->what == C("tick")) {
      // The count rises before the serial is stored, so a reader that has just seen the third tick
      // may still get the serial of the second. That does no harm here, as each tick carries the
      // same serial.
      ticks++;
      lastSerial = message->GetInt32("serial", -1);
    }
  }
  std::atomic<int> ticks{0};
  std::atomic<int32> lastSerial{-1};
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    looper = new CountingLooper;
    looper->Run();
    tick.what = C("tick");
    tick.AddInt32("serial", 7);
  }
  // Quit destroys the looper, so the pointer is dead afterwards. Runners local to a test body are
  // gone by then, since the body ends before TearDown.
  void TearDown() override {
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
  }
  // Waits until the looper is idle first, so ticks already queued are counted too.
  int Ticks() {
    EXPECT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
    return looper->ticks.load();
  }

  CountingLooper* looper = nullptr;
  BMessage tick;
};

TEST_F(RunnerTest, SendsCopiesAsOftenAsCounted) {
  BMessageRunner runner(BMessenger(looper), &tick, 2000, 3);
  ASSERT_EQ(B_OK, runner.InitCheck());
  ASSERT_TRUE(WaitFor([&] { return looper->ticks.load() >= 3; }));
  EXPECT_EQ(7, looper->lastSerial.load());
  bigtime_t interval = 0;
  // Starts at a value that GetInfo would not report, so the 0 checked below must have been written
  // by it.
  int32 left = -5;
  ASSERT_EQ(B_OK, runner.GetInfo(&interval, &left));
  EXPECT_EQ(2000, interval);
  EXPECT_EQ(0, left);
  // 20 ms is ten intervals of 2000 microseconds, ample time for an unwanted fourth tick to show.
  snooze(20000);
  EXPECT_EQ(3, Ticks());
}

TEST_F(RunnerTest, DeletingTheRunnerCancelsTheSendsNotYetMade) {
  auto runner = std::make_unique<BMessageRunner>(BMessenger(looper), tick, 1000);
  ASSERT_EQ(B_OK, runner->InitCheck());
  ASSERT_TRUE(WaitFor([&] { return looper->ticks.load() >= 3; }));
  runner.reset();
  // Ticks sent before the deletion may still be queued, so the number to compare with is taken
  // once the looper is idle.
  int after = Ticks();
  snooze(20000);
  EXPECT_EQ(after, Ticks());
}

TEST_F(RunnerTest, RefusesWhatCanNeverBeSent) {
  struct Case {
    const char* what;
    bool withMessage;
    bigtime_t interval;
    int32 count;
    bool validTarget;
  } cases[] = {
      {"no message", false, 1000, -1, true},
      {"zero interval", true, 0, -1, true},
      {"negative interval", true, -5, -1, true},
      {"zero count", true, 1000, 0, true},
      {"count below -1", true, 1000, -2, true},
      {"invalid target", true, 1000, -1, false},
  };
  // Each case breaks a single condition and keeps the others valid, so a refusal can be put down
  // to that one. A valid interval set afterwards must not revive the runner.
  for (const Case& c : cases) {
    BMessageRunner runner(c.validTarget ? BMessenger(looper) : BMessenger(),
                          c.withMessage ? &tick : NULL, c.interval, c.count);
    EXPECT_NE(B_OK, runner.InitCheck()) << c.what;
    EXPECT_NE(B_OK, runner.SetInterval(1000)) << c.what;
  }
}

TEST_F(RunnerTest, TestHooksListAndFirePendingRunners) {
  // The cast comes before the multiplication because 3600 * 1000000 is 3,600,000,000, more than a
  // 32-bit int can hold.
  const bigtime_t kHour = (bigtime_t)3600 * 1000000;
  BMessageRunner runner(BMessenger(looper), &tick, kHour, 2);
  ASSERT_EQ(B_OK, runner.InitCheck());
  bool listed = false;
  for (const auto& pending : platform::testing::PendingRunners()) {
    if (pending.id != runner.RunnerId()) continue;
    listed = true;
    EXPECT_EQ(C("tick"), pending.what);
    EXPECT_EQ(kHour, pending.interval);
    EXPECT_EQ(2, pending.count);
    EXPECT_TRUE(pending.target == BMessenger(looper));
  }
  EXPECT_TRUE(listed);

  // Firing by hand uses up the count like a timed send: 2 becomes 1, then 0, and the third attempt
  // finds nothing pending.
  EXPECT_EQ(B_OK, platform::testing::FireRunner(runner.RunnerId()));
  EXPECT_EQ(1, Ticks());
  EXPECT_EQ(B_OK, platform::testing::FireRunner(runner.RunnerId()));
  EXPECT_EQ(2, Ticks());
  // Both sends made: nothing pending any more.
  EXPECT_NE(B_OK, platform::testing::FireRunner(runner.RunnerId()));
  for (const auto& pending : platform::testing::PendingRunners())
    EXPECT_NE(runner.RunnerId(), pending.id);

  // A new count starts it again; a shorter interval brings the next send closer.
  ASSERT_EQ(B_OK, runner.SetCount(1));
  // The wait below would otherwise last up to an hour, so the new interval has to apply to the
  // send already scheduled.
  ASSERT_EQ(B_OK, runner.SetInterval(1000));
  ASSERT_TRUE(WaitFor([&] { return looper->ticks.load() == 3; }));
  int32 left = -5;
  ASSERT_EQ(B_OK, runner.GetInfo(NULL, &left));
  EXPECT_EQ(0, left);
}

TEST_F(RunnerTest, StopsWhenTheTargetIsGone) {
  auto* other = new CountingLooper;
  other->Run();
  BMessageRunner runner(BMessenger(other), &tick, (bigtime_t)3600 * 1000000);
  ASSERT_EQ(B_OK, runner.InitCheck());
  ASSERT_TRUE(other->Lock());
  other->Quit();
  EXPECT_EQ(B_OK, platform::testing::FireRunner(runner.RunnerId()));  // tried, and failed
  EXPECT_NE(B_OK, platform::testing::FireRunner(runner.RunnerId()));  // no longer pending
}

}  // namespace
