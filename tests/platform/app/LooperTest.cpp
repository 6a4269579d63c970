/*
 * Exercises a looper's thread, lock, message queue, handlers and filters from the outside, mostly
 * through hooks that TestLooper calls on the loop thread. The tests allocate the looper on the
 * heap, because quitting it also destroys it, and they touch it afterwards just to check that
 * locking and posting fail. Hooks capture test locals by reference, so a looper has to be gone
 * before its test returns. Results cross threads through atomics, a mutex or the end of the loop
 * thread, and checks come after a wait for a condition, for an idle looper or for destruction.
 */
#include "platform/app/Looper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/AppDefs.h"
#include "platform/app/Handler.h"
#include "platform/app/Message.h"
#include "platform/app/MessageFilter.h"
#include "platform/kernel/OS.h"

#include "AppTestUtil.h"

using namespace apptest;

namespace {

// A gate the test opens to let a blocked MessageReceived return.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;

  // Called on the loop thread: it reports arrival, then blocks until Open. The wait releases the
  // mutex, so WaitEntered and Open can take it meanwhile.
  void EnterAndWait() {
    std::unique_lock<std::mutex> guard(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(guard, [&] { return open; });
  }
  // Both flags stay set once set, so the order of calls does not matter: a wait that begins after
  // the notification sees the flag and returns at once.
  void WaitEntered() {
    std::unique_lock<std::mutex> guard(mutex);
    cv.wait(guard, [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(LooperTest, PostsFromManyThreadsKeepPerSenderOrderAndLoseNothing) {
  const int kSenders = 8;
  const int kPerSender = 400;
  std::mutex lock;
  std::vector<std::vector<int32>> seen(kSenders);
  std::atomic<int> total{0};
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage* message) {
    int32 sender = -1, seq = -1;
    // Other codes carry no sender field; without this return, sender would stay -1 and index
    // outside seen.
    if (message->what != C("data")) return;
    message->FindInt32("sender", &sender);
    message->FindInt32("seq", &seq);
    std::lock_guard<std::mutex> guard(lock);
    seen[sender].push_back(seq);
    // Counted after the push and under the same lock, so a total of 3200 means that all 8 * 400
    // entries are already stored.
    total++;
  };
  // Half of the senders start before the looper runs: their messages must be kept.
  std::vector<std::thread> threads;
  auto send = [&](int sender) {
    for (int i = 0; i < kPerSender; i++) {
      BMessage message(C("data"));
      message.AddInt32("sender", sender);
      message.AddInt32("seq", i);
      EXPECT_EQ(B_OK, looper->PostMessage(&message));
    }
  };
  // Senders 0 to 3 finish completely before Run, which leaves 1600 messages waiting in the queue;
  // senders 4 to 7 then post while the loop is reading it.
  for (int s = 0; s < kSenders / 2; s++) threads.emplace_back(send, s);
  for (auto& t : threads) t.join();
  threads.clear();
  ASSERT_GE(looper->Run(), 0);
  for (int s = kSenders / 2; s < kSenders; s++) threads.emplace_back(send, s);
  for (auto& t : threads) t.join();
  ASSERT_TRUE(WaitFor([&] { return total.load() == kSenders * kPerSender; }));
  QuitLooper(looper);
  for (int s = 0; s < kSenders; s++) {
    ASSERT_EQ((size_t)kPerSender, seen[s].size()) << "sender " << s;
    // Each sender numbered its messages from 0, so entry i must equal i. Messages of different
    // senders may interleave freely.
    for (int i = 0; i < kPerSender; i++) ASSERT_EQ(i, seen[s][i]) << "sender " << s;
  }
}

TEST(LooperTest, RunReturnsTheLoopThreadIdAndOnlyOnce) {
  // -1 means that no message has arrived yet; thread ids of a started loop are expected to be 0 or
  // more.
  std::atomic<thread_id> seenThread{-1};
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage*) { seenThread = find_thread(NULL); };
  looper->PostMessage(C("ping"));
  thread_id id = looper->Run();
  ASSERT_GE(id, 0);
  // A second Run must report an error as a negative value and leave the first loop thread working,
  // which the checks below rely on.
  EXPECT_LT(looper->Run(), 0);
  ASSERT_TRUE(WaitFor([&] { return seenThread.load() >= 0; }));
  EXPECT_EQ(id, seenThread.load());
  EXPECT_EQ(id, looper->Thread());
  EXPECT_EQ(looper, BLooper::LooperForThread(id));
  QuitLooper(looper);
}

// Calling a member through a dangling pointer is what the lock check exists for; the dynamic
// type check of the undefined-behaviour sanitizer would itself read the freed object.
__attribute__((no_sanitize("vptr"))) void ExpectLockOfDeletedLooperFails(BLooper* looper) {
  EXPECT_FALSE(looper->Lock());
  EXPECT_NE(B_OK, looper->LockWithTimeout(0));
  EXPECT_NE(B_OK, looper->LockWithTimeout(50000));
  EXPECT_NE(B_OK, looper->PostMessage(C("late")));
}

TEST(LooperTest, LockingADeletedLooperFails) {
  std::atomic<bool> destroyed{false};
  auto* running = new TestLooper(&destroyed);
  running->Run();
  QuitLooper(running);
  // Checked without waiting: the looper must already be destroyed when QuitLooper returns, or the
  // calls below would test a live one.
  ASSERT_TRUE(destroyed.load());
  ExpectLockOfDeletedLooperFails(running);

  // Never run: Quit deletes it at once.
  std::atomic<bool> destroyed2{false};
  auto* idle = new TestLooper(&destroyed2);
  QuitLooper(idle);
  ASSERT_TRUE(destroyed2.load());
  ExpectLockOfDeletedLooperFails(idle);
}

TEST(LooperTest, LockWithTimeoutTimesOutWhileAMessageIsDispatched) {
  Gate gate;
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage* message) {
    if (message->what == C("wait")) gate.EnterAndWait();
  };
  looper->Run();
  looper->PostMessage(C("wait"));
  // The message must be in dispatch before the timeouts are tried. Otherwise the lock could still
  // be free and LockWithTimeout would succeed.
  gate.WaitEntered();
  EXPECT_EQ(B_TIMED_OUT, looper->LockWithTimeout(50000));
  EXPECT_EQ(B_TIMED_OUT, looper->LockWithTimeout(0));
  // IsLocked answers for the calling thread, so it is false here although the loop thread holds
  // the lock.
  EXPECT_FALSE(looper->IsLocked());
  gate.Open();
  // Lock waits until MessageReceived has returned.
  ASSERT_TRUE(looper->Lock());
  EXPECT_TRUE(looper->IsLocked());
  EXPECT_EQ(find_thread(NULL), looper->LockingThread());
  // Recursive: one unlock per lock.
  ASSERT_TRUE(looper->Lock());
  EXPECT_EQ(2, looper->CountLocks());
  // Drops the count from 2 to 1, so this thread still owns the lock and can go on to call Quit.
  looper->Unlock();
  EXPECT_TRUE(looper->IsLocked());
  looper->Quit();
}

TEST(LooperTest, WaitersForTheLockAreWokenWhenTheLooperDies) {
  std::atomic<int> lockResult{-1};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> dispatching{false};
  auto* looper = new TestLooper(&destroyed);
  looper->quitRequested = [&] {
    // Still dispatching, so the lock is held: wait until the other thread waits for it.
    dispatching = true;
    // Two requests are the loop thread's own, which holds the lock while dispatching, and that of
    // the waiter. Returning true before the second one arrives would let the looper die with
    // nobody waiting.
    WaitFor([&] { return looper->CountLockRequests() >= 2; });
    return true;
  };
  looper->Run();
  looper->PostMessage(B_QUIT_REQUESTED);
  // The waiter may start once the hook is running; started earlier, it could get the lock before
  // the quit message is dispatched.
  ASSERT_TRUE(WaitFor([&] { return dispatching.load(); }));
  std::thread waiter([&] {
    bool locked = looper->Lock();
    // Tells the outcomes apart: -1 if Lock never returned, 0 if it failed, 1 if it succeeded.
    lockResult = locked ? 1 : 0;
    if (locked) looper->Unlock();
  });
  waiter.join();
  EXPECT_EQ(0, lockResult.load());
  EXPECT_TRUE(destroyed.load());
}

TEST(LooperTest, QuitFromAnotherThreadDestroysOnTheLooperThreadBeforeReturning) {
  std::atomic<bool> destroyed{false};
  std::atomic<thread_id> diedOn{-1};
  auto* looper = new TestLooper(&destroyed, &diedOn);
  thread_id id = looper->Run();
  looper->PostMessage(C("ping"));
  // Quit is called with the looper locked, also when the caller is another thread.
  ASSERT_TRUE(looper->Lock());
  looper->Quit();
  // No WaitFor here on purpose: destruction has to be complete by the time Quit returns.
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(id, diedOn.load());
}

TEST(LooperTest, QuitOnTheLooperThreadEndsTheLoopAfterTheCurrentMessage) {
  std::atomic<bool> destroyed{false};
  std::atomic<thread_id> diedOn{-1};
  std::atomic<int> after{0};
  Gate gate;
  auto* looper = new TestLooper(&destroyed, &diedOn);
  looper->onMessage = [&](BMessage* message) {
    if (message->what == C("quit")) {
      // Holds the loop inside this message until the test has queued "next", so that a message is
      // certain to be pending when Quit is called.
      gate.EnterAndWait();
      looper->Quit();
      EXPECT_FALSE(destroyed.load());  // still here until this message is done
    } else {
      after++;
    }
  };
  thread_id id = looper->Run();
  looper->PostMessage(C("quit"));
  gate.WaitEntered();
  looper->PostMessage(C("next"));  // queued behind the quit: never dispatched
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
  // The looper is destroyed by now, so no later dispatch can raise the count.
  EXPECT_EQ(0, after.load());
  EXPECT_EQ(id, diedOn.load());
}

TEST(LooperTest, QuitRequestedDecidesWhetherBQuitRequestedQuits) {
  std::atomic<bool> destroyed{false};
  std::atomic<bool> allow{false};
  std::atomic<int> asked{0};
  auto* looper = new TestLooper(&destroyed);
  looper->quitRequested = [&] {
    asked++;
    return allow.load();
  };
  looper->Run();
  looper->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitFor([&] { return asked.load() == 1; }));
  // The count rises inside the hook, before its answer is acted on. Waiting for idle lets the
  // refused request finish, so that "not destroyed" means something.
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_FALSE(destroyed.load());
  // Must be set before the second post, since the hook reads it on the loop thread.
  allow = true;
  looper->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
  EXPECT_EQ(2, asked.load());
}

// Counts "hit!" messages and notes its own deletion. The counters belong to the test and must
// outlive the handler.
class RecordingHandler : public BHandler {
 public:
  explicit RecordingHandler(std::atomic<int>* count, std::atomic<bool>* deleted = NULL)
      : BHandler("recorder"), fCount(count), fDeleted(deleted) {}
  ~RecordingHandler() override {
    if (fDeleted) *fDeleted = true;
  }
  void MessageReceived(BMessage* message) override {
    if (message->what == C("hit!")) (*fCount)++;
    // Overwritten by each message, so it describes the last one; it is false if the handler has no
    // looper.
    lastCurrent = Looper() ? Looper()->CurrentMessage() == message : false;
  }
  std::atomic<bool> lastCurrent{false};

 private:
  std::atomic<int>* fCount;
  std::atomic<bool>* fDeleted;
};

TEST(LooperTest, HandlersReceiveTheirMessagesWithCurrentMessageSet) {
  std::atomic<int> looperHits{0};
  std::atomic<int> handlerHits{0};
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage* m) {
    if (m->what == C("hit!")) looperHits++;
  };
  RecordingHandler handler(&handlerHits);
  RecordingHandler stranger(&handlerHits);
  // The handler list is changed with the looper locked, even before Run.
  ASSERT_TRUE(looper->Lock());
  looper->AddHandler(&handler);
  looper->Unlock();
  EXPECT_EQ(looper, handler.Looper());
  EXPECT_EQ(nullptr, stranger.Looper());
  EXPECT_NE(handler.Token(), stranger.Token());

  looper->Run();
  EXPECT_EQ(B_OK, looper->PostMessage(C("hit!"), &handler));
  // A handler that is not attached makes the post itself fail, so nothing is queued and
  // handlerHits stays at 1 below.
  EXPECT_NE(B_OK, looper->PostMessage(C("hit!"), &stranger));  // not in this looper
  EXPECT_EQ(B_OK, looper->PostMessage(C("hit!")));             // the looper itself
  EXPECT_EQ(B_OK, looper->PostMessage(C("hit!"), NULL));       // preferred: the looper
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(1, handlerHits.load());
  EXPECT_EQ(2, looperHits.load());
  EXPECT_TRUE(handler.lastCurrent.load());

  ASSERT_TRUE(looper->Lock());
  looper->SetPreferredHandler(&handler);
  looper->Unlock();
  looper->PostMessage(C("hit!"), NULL);
  // Posting returns before dispatch, so the counts are read after the queue has drained.
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(2, handlerHits.load());

  ASSERT_TRUE(looper->Lock());
  EXPECT_TRUE(looper->RemoveHandler(&handler));
  EXPECT_FALSE(looper->RemoveHandler(&handler));
  // The looper is a handler of itself and cannot be taken out of its own list.
  EXPECT_FALSE(looper->RemoveHandler(looper));
  EXPECT_EQ(nullptr, handler.Looper());
  // Removing the preferred handler also clears the preference, so no pointer to the stack object
  // remains there.
  EXPECT_EQ(nullptr, looper->PreferredHandler());
  looper->Quit();
}

// A filter that counts what it saw, answers as told, and counts its own deletion.
class CountingFilter : public BMessageFilter {
 public:
  CountingFilter(uint32 what, filter_result answer, std::atomic<int>* seen,
                 std::atomic<int>* deleted)
      : BMessageFilter(what), fAnswer(answer), fSeen(seen), fDeleted(deleted) {}
  CountingFilter(filter_result answer, std::atomic<int>* seen, std::atomic<int>* deleted)
      : BMessageFilter(B_ANY_DELIVERY, B_ANY_SOURCE),
        fAnswer(answer),
        fSeen(seen),
        fDeleted(deleted) {}
  ~CountingFilter() override { (*fDeleted)++; }
  // Runs on the loop thread before delivery. A non-null redirect replaces the target, while null
  // keeps the handler the message was posted to.
  filter_result Filter(BMessage*, BHandler** target) override {
    (*fSeen)++;
    if (redirect) *target = redirect;
    return fAnswer;
  }
  BHandler* redirect = NULL;

 private:
  filter_result fAnswer;
  std::atomic<int>* fSeen;
  std::atomic<int>* fDeleted;
};

TEST(LooperTest, FiltersSkipOrDispatchOnlyTheirOwnCode) {
  std::atomic<int> hits{0}, seenSkip{0}, seenPass{0}, deleted{0}, redirected{0};
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage* m) {
    if (m->what == C("hit!")) redirected++;
  };
  auto* handler = new RecordingHandler(&hits);
  ASSERT_TRUE(looper->Lock());
  looper->AddHandler(handler);
  handler->AddFilter(new CountingFilter(C("skip"), B_SKIP_MESSAGE, &seenSkip, &deleted));
  handler->AddFilter(new CountingFilter(C("hit?"), B_DISPATCH_MESSAGE, &seenPass, &deleted));
  looper->Unlock();
  looper->Run();

  BMessage skipped(C("skip"));
  looper->PostMessage(&skipped, handler);
  looper->PostMessage(C("hit!"), handler);
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(1, seenSkip.load());
  EXPECT_EQ(0, seenPass.load());  // C("hit?") is another code than C("hit!")
  EXPECT_EQ(1, hits.load());

  // A common filter runs first and may send the message to another handler of the looper.
  std::atomic<int> seenCommon{0};
  auto* common = new CountingFilter(B_DISPATCH_MESSAGE, &seenCommon, &deleted);
  // Set before the filter is attached, because the loop is already running and may call Filter as
  // soon as the lock is free.
  common->redirect = looper;
  ASSERT_TRUE(looper->Lock());
  looper->AddCommonFilter(common);
  looper->Unlock();
  looper->PostMessage(C("hit!"), handler);
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(1, seenCommon.load());
  // Still 1 from the earlier post: the redirected message reached the looper's own hook instead of
  // the handler.
  EXPECT_EQ(1, hits.load());
  EXPECT_EQ(1, redirected.load());

  // Handlers own their filters, loopers their common filters.
  ASSERT_TRUE(looper->Lock());
  // Detached under the lock before deletion, so the loop cannot deliver to a freed handler.
  looper->RemoveHandler(handler);
  looper->Unlock();
  delete handler;
  // The handler takes its two filters with it; the common filter is the third and goes with the
  // looper.
  EXPECT_EQ(2, deleted.load());
  QuitLooper(looper);
  EXPECT_EQ(3, deleted.load());
}

filter_result SkipHook(BMessage*, BHandler**, BMessageFilter*) { return B_SKIP_MESSAGE; }

TEST(LooperTest, FilterHookStandsInForFilter) {
  std::atomic<int> hits{0};
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage* m) {
    if (m->what == C("hit!")) hits++;
  };
  auto* filter = new BMessageFilter(C("hit!"), SkipHook);
  ASSERT_TRUE(looper->Lock());
  looper->AddCommonFilter(filter);
  // Adding the filter ties it to the looper at once, before Run.
  EXPECT_EQ(looper, filter->Looper());
  looper->Unlock();
  looper->Run();
  looper->PostMessage(C("hit!"));
  looper->PostMessage(C("othr"));
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(0, hits.load());
  ASSERT_TRUE(looper->Lock());
  EXPECT_TRUE(looper->RemoveCommonFilter(filter));
  looper->Unlock();
  // Removal hands ownership back to the caller, so the test deletes the filter itself.
  delete filter;
  looper->PostMessage(C("hit!"));
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  EXPECT_EQ(1, hits.load());
  QuitLooper(looper);
}

TEST(LooperTest, DetachedCurrentMessageBelongsToTheHandler) {
  BMessage* kept = NULL;
  auto* looper = new TestLooper;
  looper->onMessage = [&](BMessage* m) {
    // Takes the message away from the looper, which would otherwise dispose of it after dispatch.
    // The plain pointer is read only after the looper has quit.
    if (m->what == C("keep")) kept = looper->DetachCurrentMessage();
  };
  looper->Run();
  BMessage message(C("keep"));
  message.AddString("text", "hello");
  looper->PostMessage(&message);
  ASSERT_EQ(B_OK, platform::testing::WaitUntilLooperIdle(looper));
  QuitLooper(looper);
  ASSERT_NE(nullptr, kept);
  EXPECT_STREQ("hello", kept->GetString("text", ""));
  delete kept;
}

}  // namespace
