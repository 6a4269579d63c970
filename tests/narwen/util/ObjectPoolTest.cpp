#include <gtest/gtest.h>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/ObjectPool.h"
#include "narwen/util/RefCount.h"

using namespace narwen;

namespace {

int _liveItems = 0;

struct PoolItem : public RefCountable {
  PoolItem() { _liveItems++; }
  PoolItem(const PoolItem &rhs) : RefCountable(rhs), value(rhs.value) { _liveItems++; }
  virtual ~PoolItem() { _liveItems--; }
  int value = 0;
  Ref<PoolItem> child;  // lets a deletion release a reference into a pool
};

int _recycleCalls = 0;
void *_lastCookie = NULL;

void CountRecycle(PoolItem *item, void *cookie) {
  _recycleCalls++;
  _lastCookie = cookie;
  item->value = 0;
}

class ObjectPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _recycleCalls = 0;
    _lastCookie = NULL;
  }
  CompleteSetupSystem _css;
};

}  // namespace

TEST_F(ObjectPoolTest, LastReleaseReturnsObjectToPool) {
  ObjectPool<PoolItem> pool(100, CountRecycle, &_recycleCalls);
  PoolItem *raw;
  {
    Ref<PoolItem> r(pool.ObtainObject());
    raw = r();
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(static_cast<AbstractObjectManager *>(&pool), raw->GetManager());
    raw->value = 42;
  }
  EXPECT_EQ(1, _recycleCalls);
  EXPECT_EQ(&_recycleCalls, _lastCookie);
  EXPECT_EQ(1u, pool.GetNumCachedObjects());
  PoolItem *again = pool.ObtainObject();
  EXPECT_EQ(raw, again);
  EXPECT_EQ(0, again->GetRefCount());
  EXPECT_EQ(0, again->value);
  Ref<PoolItem> holder(again);  // back to the pool at scope end
}

TEST_F(ObjectPoolTest, ReuseIsLastInFirstOut) {
  ObjectPool<PoolItem> pool;
  PoolItem *a = pool.ObtainObject();
  PoolItem *b = pool.ObtainObject();
  pool.RecycleObject(static_cast<RefCountable *>(a));
  pool.RecycleObject(static_cast<RefCountable *>(b));
  EXPECT_EQ(b, pool.ObtainObject());
  EXPECT_EQ(a, pool.ObtainObject());
  PoolItem *c = pool.ObtainObject();
  EXPECT_NE(a, c);
  EXPECT_NE(b, c);
  delete a;
  delete b;
  delete c;
}

TEST_F(ObjectPoolTest, CacheHoldsAtMostTheLimit) {
  const int before = _liveItems;
  {
    ObjectPool<PoolItem> pool(100, CountRecycle);
    std::vector<PoolItem *> items;
    for (int i = 0; i < 101; i++) items.push_back(pool.ObtainObject());
    EXPECT_EQ(before + 101, _liveItems);
    for (PoolItem *p : items) pool.RecycleTypedObject(p);
    EXPECT_EQ(101, _recycleCalls);         // the rejected one was reset too
    EXPECT_EQ(100u, pool.GetNumCachedObjects());
    EXPECT_EQ(before + 100, _liveItems);   // the 101st was deleted
  }
  EXPECT_EQ(before, _liveItems);  // the pool's destructor deletes its cache
}

TEST_F(ObjectPoolTest, RecycleNullDoesNothing) {
  ObjectPool<PoolItem> pool(100, CountRecycle);
  pool.RecycleObject(static_cast<void *>(NULL));
  pool.RecycleTypedObject(NULL);
  EXPECT_EQ(0, _recycleCalls);
  EXPECT_EQ(0u, pool.GetNumCachedObjects());
}

TEST_F(ObjectPoolTest, FlushDeletesEveryCachedObject) {
  ObjectPool<PoolItem> pool;
  EXPECT_EQ(0u, pool.FlushCachedObjects());
  const int before = _liveItems;
  std::vector<PoolItem *> items;
  for (int i = 0; i < 7; i++) items.push_back(pool.ObtainObject());
  for (PoolItem *p : items) pool.RecycleTypedObject(p);
  EXPECT_EQ(7u, pool.FlushCachedObjects());
  EXPECT_EQ(0u, pool.GetNumCachedObjects());
  EXPECT_EQ(before, _liveItems);
}

TEST_F(ObjectPoolTest, FlushKeepsNoObjectRecycledDuringTheFlush) {
  // A cached parent holds the last reference to a child of the same pool: deleting the parent
  // recycles the child into the pool while the flush runs. It must be deleted, not dropped.
  ObjectPool<PoolItem> pool;
  const int before = _liveItems;
  {
    Ref<PoolItem> parent(pool.ObtainObject());
    Ref<PoolItem> child(pool.ObtainObject());
    Ref<PoolItem> grandChild(pool.ObtainObject());
    child()->child = grandChild;
    parent()->child = child;
    parent.Reset();  // into the cache (no recycle callback), still holding the child
  }
  EXPECT_EQ(1u, pool.GetNumCachedObjects());
  EXPECT_EQ(before + 3, _liveItems);
  EXPECT_EQ(3u, pool.FlushCachedObjects());
  EXPECT_EQ(0u, pool.GetNumCachedObjects());
  EXPECT_EQ(before, _liveItems);
}

namespace {
ObjectPool<PoolItem> _earlyPool;  // constructed first: further from the list's head
ObjectPool<PoolItem> _latePool;
}  // namespace

TEST_F(ObjectPoolTest, GlobalFlushRepeatsUntilNothingIsDeleted) {
  const int before = _liveItems;
  {
    // Objects of the early pool hold the last references to objects of the late pool, which
    // is visited first: deleting them refills a pool the walk has already passed.
    Ref<PoolItem> holder(_earlyPool.ObtainObject());
    holder()->child.SetRef(_latePool.ObtainObject());
  }
  EXPECT_EQ(1u, _earlyPool.GetNumCachedObjects());
  EXPECT_EQ(0u, _latePool.GetNumCachedObjects());
  AbstractObjectRecycler::GlobalFlushAllCachedObjects();
  EXPECT_EQ(0u, _earlyPool.GetNumCachedObjects());
  EXPECT_EQ(0u, _latePool.GetNumCachedObjects());
  EXPECT_EQ(before, _liveItems);
}

TEST_F(ObjectPoolTest, UnpooledCopyOfPooledObjectIsDeleted) {
  ObjectPool<PoolItem> pool;
  Ref<PoolItem> pooled(pool.ObtainObject());
  const int before = _liveItems;
  {
    Ref<PoolItem> copy(new PoolItem(*pooled()));
    EXPECT_EQ(NULL, copy()->GetManager());
  }
  EXPECT_EQ(before, _liveItems);
  EXPECT_EQ(0u, pool.GetNumCachedObjects());
}
