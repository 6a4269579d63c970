/*
 * Runs the Be-style thread, atomic, clock and debugger calls against the real system. The thread
 * tests give a Probe to _Record, which runs on the spawned thread and writes back what it saw; the
 * test reads this after a wait or while polling. A spawned thread starts suspended, so each test
 * picks whether resume, wait or kill comes first, and the wait collects the entry function's
 * return value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/OS.h"

namespace {

// Sits on the test's stack while another thread writes to it, so a test that lets the thread run
// has to wait for it before returning. `result` can be a plain int32 because it is set before the
// spawn and only read afterwards.
struct Probe {
  std::atomic<bool> ran{false};
  std::atomic<thread_id> seenId{-1};
  int32 result = 0;
};

int32 _Record(void* data) {
  Probe* p = static_cast<Probe*>(data);
  // Stored before `ran`, so a test that sees `ran` true can also rely on the id.
  p->seenId = find_thread(NULL);
  p->ran = true;
  return p->result;
}

}  // namespace

TEST(Thread, SpawnedThreadWaitsForResumeAndSeesItsOwnId) {
  Probe p;
  p.result = 42;
  thread_id id = spawn_thread(_Record, "probe", B_NORMAL_PRIORITY, &p);
  ASSERT_GE(id, 0);
  // 20 ms, long enough for a thread that wrongly started at once to set `ran`.
  snooze(20000);
  EXPECT_FALSE(p.ran.load());  // suspended until resumed
  EXPECT_EQ(id, find_thread("probe"));
  thread_info info;
  ASSERT_EQ(B_OK, get_thread_info(id, &info));
  EXPECT_STREQ("probe", info.name);
  EXPECT_EQ(B_THREAD_SUSPENDED, info.state);

  ASSERT_EQ(B_OK, resume_thread(id));
  EXPECT_NE(B_OK, resume_thread(id));  // already running
  status_t status = -1;
  ASSERT_EQ(B_OK, wait_for_thread(id, &status));
  EXPECT_EQ(42, status);
  EXPECT_TRUE(p.ran.load());
  EXPECT_EQ(id, p.seenId.load());
  // Its record is gone once waited for.
  EXPECT_EQ(B_BAD_THREAD_ID, wait_for_thread(id, &status));
}

TEST(Thread, ResultSurvivesWhenTheThreadEndsBeforeTheWait) {
  Probe p;
  p.result = -7;
  thread_id id = spawn_thread(_Record, "early", B_LOW_PRIORITY, &p);
  ASSERT_EQ(B_OK, resume_thread(id));
  while (!p.ran.load()) snooze(1000);
  // `ran` is set before _Record returns, so this pause lets the thread finish ending and the wait
  // meets a thread that is already over.
  snooze(5000);
  status_t status = 0;
  ASSERT_EQ(B_OK, wait_for_thread(id, &status));
  EXPECT_EQ(-7, status);
}

TEST(Thread, WaitResumesASuspendedThread) {
  Probe p;
  p.result = 3;
  thread_id id = spawn_thread(_Record, "lazy", B_NORMAL_PRIORITY, &p);
  status_t status = 0;
  // Nothing has resumed the thread, so the wait has to start it or it would block forever.
  ASSERT_EQ(B_OK, wait_for_thread(id, &status));
  EXPECT_EQ(3, status);
  EXPECT_TRUE(p.ran.load());
}

TEST(Thread, KillEndsAnUnresumedThreadWithoutRunningIt) {
  Probe p;
  thread_id id = spawn_thread(_Record, "doomed", B_NORMAL_PRIORITY, &p);
  ASSERT_EQ(B_OK, kill_thread(id));
  EXPECT_NE(B_OK, resume_thread(id));
  status_t status = 0;
  // A killed thread still has a record that one wait can collect; after that wait a second kill
  // must fail.
  EXPECT_EQ(B_OK, wait_for_thread(id, &status));
  EXPECT_FALSE(p.ran.load());
  EXPECT_NE(B_OK, kill_thread(id));
}

namespace {
std::atomic<bool> _release{false};
int32 _Spin(void*) {
  while (!_release.load()) snooze(1000);
  return 1;
}
}  // namespace

TEST(Thread, RunningThreadIsNeverKilled) {
  thread_id id = spawn_thread(_Spin, "spin", B_NORMAL_PRIORITY, nullptr);
  ASSERT_EQ(B_OK, resume_thread(id));
  // `_release` is still false, so the thread is surely alive here. The result of 1 below shows it
  // went on to its normal return.
  EXPECT_NE(B_OK, kill_thread(id));
  _release = true;
  status_t status = 0;
  ASSERT_EQ(B_OK, wait_for_thread(id, &status));
  EXPECT_EQ(1, status);
}

TEST(Thread, BadArgumentsAndUnknownIds) {
  EXPECT_LT(spawn_thread(nullptr, "none", B_NORMAL_PRIORITY, nullptr), 0);
  EXPECT_EQ(B_BAD_THREAD_ID, resume_thread(987654321));
  EXPECT_EQ(B_BAD_THREAD_ID, kill_thread(987654321));
  // Passes the caller's own id with a null status pointer; the answer must be B_BAD_VALUE, not an
  // unknown id and not a hang.
  EXPECT_EQ(B_BAD_VALUE, wait_for_thread(find_thread(NULL), nullptr));
  EXPECT_EQ(B_NAME_NOT_FOUND, find_thread("no such thread name"));
}

TEST(Thread, OtherThreadsGetStableDistinctIds) {
  thread_id mine = find_thread(NULL);
  EXPECT_GE(mine, 0);
  EXPECT_EQ(mine, find_thread(NULL));
  // The start values differ, so the equality check below cannot pass unless the lambda stored its
  // ids.
  thread_id a = -1, a2 = -2, b = -1;
  std::thread ta([&] {
    a = find_thread(NULL);
    a2 = find_thread(NULL);
  });
  std::thread tb([&] { b = find_thread(NULL); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, a2);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a, mine);
  EXPECT_NE(b, mine);
}

TEST(Atomic, AddReturnsThePreviousValueUnderContention) {
  int32 v = 5;
  EXPECT_EQ(5, atomic_add(&v, 3));
  // The value went 5 + 3 = 8, so this call returns 8 and leaves 8 - 8 = 0.
  EXPECT_EQ(8, atomic_add(&v, -8));
  EXPECT_EQ(0, v);
  // Needs more than 32 bits, so a truncated add would show.
  int64 w = (int64)1 << 40;
  EXPECT_EQ((int64)1 << 40, atomic_add64(&w, 1));
  EXPECT_EQ(((int64)1 << 40) + 1, w);

  int32 counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; i++) atomic_add(&counter, 1);
    });
  for (auto& t : threads) t.join();
  // 4 threads times 50000 adds; a single lost update would make the sum smaller.
  EXPECT_EQ(200000, counter);
}

TEST(Clock, MonotonicAndWallClock) {
  bigtime_t a = system_time();
  snooze(2000);
  bigtime_t b = system_time();
  EXPECT_GE(b, a + 2000);
  // After 2020-01-01 and in microseconds.
  EXPECT_GT(real_time_clock_usecs(), (bigtime_t)1577836800 * 1000000);
  // The two clocks are read one after the other and one counts whole seconds, so they may differ
  // slightly.
  EXPECT_NEAR((double)real_time_clock(), (double)(real_time_clock_usecs() / 1000000), 2.0);
}

TEST(Debugger, WritesTheMessageAndAborts) {
  // Earlier tests leave finished threads behind; re-executing the binary keeps the child clean.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(debugger("kaboom here"), "kaboom here");
}
