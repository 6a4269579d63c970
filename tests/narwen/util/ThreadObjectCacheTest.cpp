/*
 * Checks an object pool whose recycled items sit in per-thread caches: counting, the size limit,
 * flushing and destroying the pool must all reach items cached by other threads. Item construction
 * and destruction adjust one global counter, so tests compare it with its value at their start to
 * learn how many items the pool kept or deleted. Promises, or a mutex with a condition variable,
 * hold threads at chosen points so that the totals can be predicted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/ObjectPool.h"
#include "narwen/util/RefCount.h"

using namespace narwen;

namespace {

std::atomic<int> _live(0);

struct Item : public RefCountable {
  Item() { _live++; }
  virtual ~Item() { _live--; }
  int value = 0;
};

void ResetItem(Item *item, void *) { item->value = 0; }

typedef ObjectPool<Item> ItemPool;

// Obtains n items and hands them all back, so the calling thread's cache holds what it can.
std::vector<Item *> ObtainAndRecycle(ItemPool &pool, int n) {
  std::vector<Item *> items;
  // All n items are out before the first goes back, so n distinct ones are recycled; recycling
  // inside this loop could reuse a single item.
  for (int i = 0; i < n; i++) items.push_back(pool.ObtainObject());
  for (Item *p : items) pool.RecycleTypedObject(p);
  return items;
}

class ThreadObjectCacheTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so this outlives the pools that the test bodies
  // declare.
  CompleteSetupSystem _css;
};

}  // namespace

TEST_F(ThreadObjectCacheTest, ObjectsCachedByAnotherThreadAreCountedAndFlushed) {
  const int before = _live.load();
  ItemPool pool(100, ResetItem);
  std::promise<void> cached, flushed;
  std::thread worker([&]() {
    ObtainAndRecycle(pool, 5);
    cached.set_value();
    // Keeps the thread, and so its cache of 5, alive while the main thread counts and flushes.
    flushed.get_future().wait();
    // The flush emptied this thread's cache: it gets a new object, not a deleted one.
    Item *fresh = pool.ObtainObject();
    ASSERT_TRUE(fresh != NULL);
    EXPECT_EQ(0, fresh->value);
    fresh->value = 7;
    pool.RecycleTypedObject(fresh);
  });
  cached.get_future().wait();
  EXPECT_EQ(5u, pool.GetNumCachedObjects());
  EXPECT_EQ(5u, pool.FlushCachedObjects());
  EXPECT_EQ(0u, pool.GetNumCachedObjects());
  EXPECT_EQ(before, _live.load());
  flushed.set_value();
  worker.join();
  // The thread's cache came back to the pool when the thread ended.
  EXPECT_EQ(1u, pool.GetNumCachedObjects());
  // Five items were made and flushed, then one more was made: only that one lives.
  EXPECT_EQ(before + 1, _live.load());
}

TEST_F(ThreadObjectCacheTest, EndingThreadHandsBackItsObjectsInOrder) {
  ItemPool pool;
  Item *a = NULL, *b = NULL;
  std::thread worker([&]() {
    a = pool.ObtainObject();
    b = pool.ObtainObject();
    pool.RecycleTypedObject(a);
    pool.RecycleTypedObject(b);
  });
  worker.join();
  EXPECT_EQ(2u, pool.GetNumCachedObjects());
  // Last in, first out: b was recycled after a, and the handover at thread end keeps that order.
  EXPECT_EQ(b, pool.ObtainObject());
  EXPECT_EQ(a, pool.ObtainObject());
  delete a;
  delete b;
}

TEST_F(ThreadObjectCacheTest, LimitCountsEveryThreadsObjects) {
  const int before = _live.load();
  {
    ItemPool pool(100, ResetItem);
    std::promise<void> firstDone, secondDone, release;
    std::shared_future<void> released = release.get_future().share();
    auto work = [&](std::promise<void> *done) {
      ObtainAndRecycle(pool, 80);
      done->set_value();
      released.wait();  // keep the cache alive while the other thread recycles
    };
    std::thread first(work, &firstDone);
    firstDone.get_future().wait();
    std::thread second(work, &secondDone);
    secondDone.get_future().wait();
    // The first thread caches all its 80; the second fits 20 more before the shared total reaches
    // 100.
    EXPECT_EQ(100u, pool.GetNumCachedObjects());
    EXPECT_EQ(before + 100, _live.load());  // the other 60 were deleted
    release.set_value();
    first.join();
    second.join();
    EXPECT_EQ(100u, pool.GetNumCachedObjects());
    EXPECT_EQ(before + 100, _live.load());
  }
  EXPECT_EQ(before, _live.load());
}

TEST_F(ThreadObjectCacheTest, ObjectsMadeOnOneThreadAreRecycledOnAnother) {
  const int before = _live.load();
  {
    ItemPool pool(100, ResetItem);
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Ref<Item> > handed;
    const int kCount = 20000;
    std::atomic<int> dirty(0), received(0);
    std::thread producer([&]() {
      for (int i = 0; i < kCount; i++) {
        Ref<Item> item(pool.ObtainObject());
        if (item()->value != 0) dirty++;  // must come back reset, whoever recycled it
        // Never 0, so an item that was reused without a reset shows up as dirty.
        item()->value = i + 1;
        std::lock_guard<std::mutex> g(lock);
        handed.push_back(item);
        ready.notify_one();
      }
    });
    std::thread consumer([&]() {
      for (int i = 0; i < kCount; i++) {
        Ref<Item> item;
        {
          std::unique_lock<std::mutex> g(lock);
          ready.wait(g, [&]() { return !handed.empty(); });
          item = handed.front();
          handed.pop_front();
        }
        // Also fails if the item was reset or reused while still queued.
        if (item()->value == i + 1) received++;
      }  // the last reference goes on this thread
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(0, dirty.load());
    EXPECT_EQ(kCount, received.load());
    // The number depends on how the threads interleave, so only the limit and the match with the
    // live count are checked.
    const uint32 cached = pool.GetNumCachedObjects();
    EXPECT_LE(cached, 100u);
    EXPECT_EQ(before + (int)cached, _live.load());
  }
  EXPECT_EQ(before, _live.load());
}

TEST_F(ThreadObjectCacheTest, PoolGoneWhileAThreadStillCachesItsObjects) {
  const int before = _live.load();
  ItemPool *pool = new ItemPool();
  std::mutex lock;
  std::condition_variable changed;
  int step = 0;
  auto waitFor = [&](int s) {
    std::unique_lock<std::mutex> g(lock);
    // With >= a step that has already passed does not block.
    changed.wait(g, [&]() { return step >= s; });
  };
  auto advance = [&]() {
    std::lock_guard<std::mutex> g(lock);
    step++;
    changed.notify_all();
  };
  std::thread worker([&]() {
    ObtainAndRecycle(*pool, 3);
    advance();   // 1: cached here
    waitFor(2);  // the pool was replaced; a new one may well reuse the old one's slot
    ObtainAndRecycle(*pool, 2);
  });
  waitFor(1);
  delete pool;  // deletes the worker's cached objects as well
  EXPECT_EQ(before, _live.load());
  pool = new ItemPool();
  // Only now may the worker read pool again; the mutex makes the new pointer visible to it.
  advance();
  worker.join();
  EXPECT_EQ(2u, pool->GetNumCachedObjects());
  EXPECT_EQ(before + 2, _live.load());
  delete pool;
  EXPECT_EQ(before, _live.load());
}
