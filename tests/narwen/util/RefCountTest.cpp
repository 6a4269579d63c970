/*
 * Tests a reference count that lives in the object itself: a counted Ref raises it when it takes
 * the object and lowers it when it lets go, and the last release deletes an object without a
 * manager. A Ref made with false points at the object but neither counts nor owns. Counted reports
 * its destruction through an int that belongs to the test, which can still be read once the object
 * is gone.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"

using namespace narwen;

namespace {

struct Counted : public RefCountable {
  explicit Counted(int *deletions) : _deletions(deletions) {}
  virtual ~Counted() { ++*_deletions; }
  // The int must outlive the object, so the tests declare it ahead of the Refs that may delete the
  // object at scope end.
  int *_deletions;
};

struct Derived : public Counted {
  explicit Derived(int *d) : Counted(d) {}
};

}  // namespace

TEST(RefCountTest, LastReleaseDeletesUnpooledObject) {
  int deleted = 0;
  Counted *c = new Counted(&deleted);
  {
    Ref<Counted> a(c);
    EXPECT_EQ(1, c->GetRefCount());
    {
      Ref<Counted> b(a);
      EXPECT_EQ(2, c->GetRefCount());
      Ref<Counted> d;
      d = b;
      EXPECT_EQ(3, c->GetRefCount());
    }
    EXPECT_EQ(1, c->GetRefCount());
    EXPECT_EQ(0, deleted);
  }
  EXPECT_EQ(1, deleted);
}

TEST(RefCountTest, UncountedRefNeverChangesCountOrDeletes) {
  int deleted = 0;
  // This object is on the stack, so no Ref may ever delete it. The false flag sees to that, and it
  // travels along with copies and assignments.
  Counted c(&deleted);
  {
    Ref<Counted> a(&c, false);
    Ref<Counted> b(a);
    Ref<Counted> d;
    d = a;
    EXPECT_FALSE(b.IsRefCounting());
    EXPECT_EQ(0, c.GetRefCount());
  }
  EXPECT_EQ(0, c.GetRefCount());
  EXPECT_EQ(0, deleted);
}

TEST(RefCountTest, SelfAssignmentAndSameTargetChangeNothing) {
  int deleted = 0;
  Ref<Counted> a(new Counted(&deleted));
  Ref<Counted> &alias = a;
  // As an assignment releases the old object before it takes the new one, a self-assignment has to
  // be noticed first: letting go of the only reference would delete the object.
  a = alias;
  EXPECT_EQ(1, a()->GetRefCount());
  Ref<Counted> b(a);
  a = b;  // same object, same flag
  EXPECT_EQ(2, a()->GetRefCount());
  EXPECT_EQ(0, deleted);
}

TEST(RefCountTest, RepointReleasesOldBeforeTakingNew) {
  int deletedA = 0, deletedB = 0;
  Ref<Counted> a(new Counted(&deletedA));
  Ref<Counted> b(new Counted(&deletedB));
  a = b;
  EXPECT_EQ(1, deletedA);
  EXPECT_EQ(0, deletedB);
  EXPECT_EQ(2, b()->GetRefCount());
  // Taking a counted reference to an object held uncounted adds one, and then owns it.
  int deletedC = 0;
  Counted *c = new Counted(&deletedC);
  Ref<Counted> u(c, false);
  EXPECT_EQ(0, c->GetRefCount());
  // The pointer is the same but the flag differs, so this must not be skipped as a change to
  // nothing.
  u.SetRef(c, true);
  EXPECT_TRUE(u.IsRefCounting());
  EXPECT_EQ(1, c->GetRefCount());
  u.SetRef(NULL);
  EXPECT_EQ(1, deletedC);
}

TEST(RefCountTest, EqualityIgnoresFlags) {
  int deleted = 0;
  Counted c(&deleted);
  Ref<Counted> counted(&c, false), uncounted(&c, false);
  EXPECT_TRUE(counted == uncounted);
  EXPECT_TRUE(Ref<Counted>() == Ref<Counted>());
  EXPECT_FALSE(Ref<Counted>() == counted);
  EXPECT_FALSE(static_cast<bool>(Ref<Counted>()));
}

TEST(RefCountTest, DerivedRefsShareTheCount) {
  int deleted = 0;
  {
    Ref<Derived> d(new Derived(&deleted));
    Ref<Counted> base(d);
    EXPECT_EQ(2, d()->GetRefCount());
    // The cast is not checked at run time, so the caller has to know that the object really is a
    // Derived.
    Ref<Derived> back = StaticCastRef<Derived>(base);
    EXPECT_EQ(3, d()->GetRefCount());
  }
  EXPECT_EQ(1, deleted);
}

TEST(RefCountTest, CopiedObjectStartsWithNoCountAndNoManager) {
  int deleted = 0;
  Ref<Counted> a(new Counted(&deleted));
  // No Ref points at the new object yet, so taking over the count of 1 would claim a reference
  // that nobody holds.
  Counted copy(*a());
  EXPECT_EQ(0, copy.GetRefCount());
  EXPECT_EQ(NULL, copy.GetManager());
  *a() = copy;  // assignment leaves the target's count alone
  EXPECT_EQ(1, a()->GetRefCount());
}

TEST(RefCountTest, CountsStayExactAcrossThreads) {
  int deleted = 0;
  Ref<Counted> shared(new Counted(&deleted));
  std::vector<std::thread> threads;
  // Eight threads with 20000 rounds of two Refs make 320000 raises and as many releases. One lost
  // update would leave the final count off 1. As shared keeps its own reference throughout, the
  // count cannot reach zero meanwhile.
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&shared]() {
      for (int i = 0; i < 20000; i++) {
        Ref<Counted> copy(shared);
        Ref<Counted> another;
        another = copy;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(1, shared()->GetRefCount());
  EXPECT_EQ(0, deleted);
  shared.Reset();
  EXPECT_EQ(1, deleted);
}

TEST(RefCountTest, LastReleaseOnAnotherThreadDeletesOnce) {
  for (int round = 0; round < 200; round++) {
    int deleted = 0;
    Ref<Counted> a(new Counted(&deleted));
    // Each thread gets a Ref of its own, because the count may be changed from several threads but
    // a single Ref may not.
    Ref<Counted> b(a), c(a);
    std::thread t1([&b]() { b.Reset(); });
    std::thread t2([&c]() { c.Reset(); });
    a.Reset();
    // Any of the three threads may turn out to be the last, so the counter can be read only after
    // both joins.
    t1.join();
    t2.join();
    ASSERT_EQ(1, deleted);
  }
}

TEST(RefCountTest, MovingHandsTheReferenceOver) {
  int deleted = 0;
  Counted *a = new Counted(&deleted), *b = new Counted(&deleted);
  Ref<Counted> ra(a), rb(b);
  Ref<Counted> moved(std::move(ra));
  EXPECT_EQ(1, a->GetRefCount());
  EXPECT_EQ(NULL, ra());
  // From here on the plain pointer a is dangling, and only b may still be used.
  moved = std::move(rb);  // a's last reference goes, b's changes hands
  EXPECT_EQ(1, deleted);
  EXPECT_EQ(b, moved());
  EXPECT_EQ(1, b->GetRefCount());
  EXPECT_EQ(NULL, rb());

  // A Queue handing out its head moves the reference out and leaves nothing behind.
  Queue<Ref<Counted> > q;
  // This call copies, so the count is 2 until moved is reset. If RemoveHead left a copy in its
  // slot, the count below would be 2 as well.
  ASSERT_EQ(B_NO_ERROR, q.AddTail(moved));
  moved.Reset();
  Ref<Counted> out;
  ASSERT_EQ(B_NO_ERROR, q.RemoveHead(out));
  EXPECT_EQ(1, b->GetRefCount());
  out.Reset();
  EXPECT_EQ(2, deleted);
}

TEST(RefCountTest, MovingBetweenRefsToTheSameObjectKeepsItAlive) {
  // Every combination of flags: the target ends with the stronger of the two references.
  const struct {
    bool targetCounts, sourceCounts;
    // Keeper accounts for one, and a target that ends up counted for the other. With two counting
    // Refs the count falls from 3 to 2. With one it stays at 2, even if only the source counted,
    // as its reference passes to the target.
    int countAfter;
  } cases[] = {{true, true, 2}, {true, false, 2}, {false, true, 2}, {false, false, 1}};
  for (const auto &c : cases) {
    int deleted = 0;
    Counted *obj = new Counted(&deleted);
    {
      Ref<Counted> keeper(obj);
      Ref<Counted> target(obj, c.targetCounts), source(obj, c.sourceCounts);
      target = std::move(source);
      EXPECT_EQ(obj, target());
      EXPECT_EQ(NULL, source());
      EXPECT_EQ(c.countAfter, obj->GetRefCount()) << c.targetCounts << c.sourceCounts;
      EXPECT_EQ(c.targetCounts || c.sourceCounts, target.IsRefCounting());
      // A counted target now holds the object alone. With two uncounted Refs the object is deleted
      // here, and target keeps a pointer that must not be followed.
      keeper.Reset();
      EXPECT_EQ(c.countAfter > 1 ? 0 : 1, deleted);
    }
    EXPECT_EQ(1, deleted);
  }
}
