/*
 * Tests a double-ended queue that keeps its items in a ring, at first in three slots inside the
 * object and then in a heap block once those are full. The checks look at the logical order
 * through indexing and at the number of slots, because wrapping and growing show up there. Counted
 * tells how many objects are alive, so a reference left behind in a vacated slot is noticed.
 * QueueReports brings up the library for the tests that provoke an error report or a stop.
 */
#include "narwen/util/Queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/String.h"

using narwen::Queue;

namespace {

template <class T>
std::vector<T> Items(const Queue<T> &q) {
  std::vector<T> r;
  for (uint32 i = 0; i < q.GetNumItems(); i++) r.push_back(q[i]);
  return r;
}

Queue<char> Letters(const char *s) {
  Queue<char> q;
  // EXPECT_EQ and not ASSERT_EQ, because a fatal assertion returns without a value and so works
  // only in void functions.
  for (; *s; s++) EXPECT_EQ(q.AddTail(*s), 0);
  return q;
}

std::string Text(const Queue<char> &q) {
  std::string r;
  for (uint32 i = 0; i < q.GetNumItems(); i++) r += q[i];
  return r;
}

// Counts live objects, to see when a queue of references lets go of one.
struct Counted : public narwen::RefCountable {
  // Shared by the tests that use Counted, so each of them sets it back to 0 before it starts.
  static int live;
  Counted() { live++; }
  ~Counted() { live--; }
};
int Counted::live = 0;

}  // namespace

TEST(Queue, EmptyQueueRefusesEverything) {
  Queue<int> q;
  int out = 7;
  EXPECT_EQ(q.GetNumAllocatedItemSlots(), 0u);
  // A failed read leaves the caller's variable as it was, so out keeps its 7.
  EXPECT_EQ(q.GetItemAt(0, out), -1);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(q.RemoveHead(), -1);
  EXPECT_EQ(q.RemoveTail(), -1);
  EXPECT_EQ(q.RemoveHead(out), -1);
  EXPECT_EQ(q.RemoveItemAt(0), -1);
  EXPECT_EQ(q.ReplaceItemAt(0, 1), -1);
  EXPECT_EQ(q.IndexOf(0), -1);
  // Insertion is allowed up to the item count, which is 0 here, so index 1 is already too far.
  EXPECT_EQ(q.InsertItemAt(1, 5), -1);
}

TEST(Queue, GrowthSequenceAndOrder) {
  Queue<int> q;
  // Growth gives twice the number of slots needed: the 4th item needs 4 and gets 8, the 9th needs
  // 9 and gets 18.
  const uint32 expected[] = {3, 3, 3, 8, 8, 8, 8, 8, 18};
  for (int i = 0; i < 9; i++) {
    ASSERT_EQ(q.AddTail(i), 0);
    EXPECT_EQ(q.GetNumAllocatedItemSlots(), expected[i]) << "after item " << i + 1;
  }
  for (int i = 9; i < 40; i++) ASSERT_EQ(q.AddTail(i), 0);
  EXPECT_EQ(q.GetNumAllocatedItemSlots(), 78u);  // 3, 8, 18, 38, 78
  for (uint32 i = 0; i < 40; i++) EXPECT_EQ(q[i], (int)i);

  Queue<int> h;
  h.AddTail(1);
  h.AddTail(2);
  h.AddTail(3);
  h.AddHead(0);  // full inline room: grows first
  EXPECT_EQ(Items(h), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(h.GetNumAllocatedItemSlots(), 8u);
}

TEST(Queue, RingWrapsWithoutGrowing) {
  Queue<int> q;
  q.AddTail(1);
  q.AddTail(2);
  q.AddTail(3);
  // Frees slot 0 while the other two items stay in slots 1 and 2, which makes room for the next
  // one without growth.
  EXPECT_EQ(q.RemoveHead(), 0);
  EXPECT_EQ(q.AddTail(4), 0);  // tail wraps to slot 0
  EXPECT_EQ(q.GetNumAllocatedItemSlots(), 3u);
  EXPECT_EQ(Items(q), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(q.AddHead(9), 0);  // now it must grow, keeping the logical order
  EXPECT_EQ(Items(q), (std::vector<int>{9, 2, 3, 4}));

  // Long mixed use at both ends across the wrap point of a heap ring.
  Queue<int> r;
  // A plain vector goes through the same steps as the ring. Out of three steps two add and one
  // removes, so a removal always finds an item, and 134 additions less 66 removals leave 68 items
  // to compare.
  std::vector<int> model;
  for (int i = 0; i < 200; i++) {
    if (i % 3 == 2) {
      int out;
      ASSERT_EQ(r.RemoveHead(out), 0);
      EXPECT_EQ(out, model.front());
      model.erase(model.begin());
    } else if (i % 2) {
      r.AddHead(i);
      model.insert(model.begin(), i);
    } else {
      r.AddTail(i);
      model.push_back(i);
    }
  }
  EXPECT_EQ(Items(r), model);
}

TEST(Queue, RemoveAndInsertInTheMiddle) {
  Queue<char> q = Letters("01234");
  EXPECT_EQ(q.RemoveItemAt(1), 0);
  EXPECT_EQ(Text(q), "0234");
  q = Letters("01234");
  EXPECT_EQ(q.RemoveItemAt(2), 0);
  EXPECT_EQ(Text(q), "0134");
  q = Letters("0");
  EXPECT_EQ(q.RemoveItemAt(0), 0);
  EXPECT_EQ(q.GetNumItems(), 0u);

  // An index equal to the item count appends, as 4 does for abcd. Index 5 is refused and the text
  // stays as it was.
  const struct {
    uint32 index;
    status_t result;
    const char *after;
  } inserts[] = {{1, 0, "axbcd"}, {3, 0, "abcxd"}, {4, 0, "abcdx"}, {0, 0, "xabcd"},
                 {5, -1, "abcd"}};
  for (const auto &c : inserts) {
    q = Letters("abcd");
    EXPECT_EQ(q.InsertItemAt(c.index, 'x'), c.result) << c.index;
    EXPECT_EQ(Text(q), c.after) << c.index;
  }

  // IndexOf reports the last match and not the first: the letter is at 0 and 2, and 2 comes back.
  EXPECT_EQ(Letters("aba").IndexOf('a'), 2);
  EXPECT_EQ(Letters("aba").IndexOf('z'), -1);
  char out = 0;
  q = Letters("abc");
  EXPECT_EQ(q.RemoveTail(out), 0);
  EXPECT_EQ(out, 'c');
  EXPECT_EQ(q.ReplaceItemAt(0, 'z'), 0);
  EXPECT_EQ(q.GetItemAt(0, out), 0);
  EXPECT_EQ(out, 'z');
  EXPECT_EQ(*q.GetItemAt(1), 'b');
}

TEST(Queue, RemovedReferencesAreReleasedAtOnce) {
  Counted::live = 0;
  {
    Queue<narwen::Ref<Counted> > q;
    for (int i = 0; i < 5; i++) q.AddTail(narwen::Ref<Counted>(new Counted));
    EXPECT_EQ(Counted::live, 5);
    // The vacated slot has to give up its reference now. If it were merely skipped, the object
    // would live until the slot was used again.
    q.RemoveHead();
    EXPECT_EQ(Counted::live, 4);
    q.RemoveItemAt(1);
    EXPECT_EQ(Counted::live, 3);
    // Clear(false) keeps the slots for later use but must still empty the references in them.
    q.Clear(false);
    EXPECT_EQ(Counted::live, 0);
    // Growth out of the inline room leaves no copies behind in it.
    for (int i = 0; i < 4; i++) q.AddTail(narwen::Ref<Counted>(new Counted));
    q.Clear(false);
    EXPECT_EQ(Counted::live, 0);
  }
}

// A reference moved in, and every reference moved along when the queue outgrows its inline
// room, keeps its single count; the source is left empty.
TEST(Queue, MovedReferencesKeepTheirCounts) {
  Counted::live = 0;
  {
    Queue<narwen::Ref<Counted> > q;
    std::vector<Counted *> made;
    for (int i = 0; i < 5; i++) {
      narwen::Ref<Counted> r(new Counted);
      // Plain pointers that own nothing, kept to check that the same objects are in the queue
      // afterwards.
      made.push_back(r());
      ASSERT_EQ(q.AddTail(std::move(r)), 0);
      EXPECT_EQ(r(), nullptr);
    }
    ASSERT_EQ(q.GetNumItems(), 5u);
    for (uint32 i = 0; i < 5; i++) {
      EXPECT_EQ(q[i](), made[i]);
      // A count of 2 would mean that a copy was left in an old slot.
      EXPECT_EQ(q[i]()->GetRefCount(), 1);
    }
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(Queue, ClearAndEnsureSize) {
  Queue<int> q;
  for (int i = 0; i < 10; i++) q.AddTail(i);
  q.Clear(false);
  EXPECT_EQ(q.GetNumItems(), 0u);
  EXPECT_EQ(q.GetNumAllocatedItemSlots(), 18u);
  for (int i = 0; i < 10; i++) q.AddTail(i);
  // With true the heap block goes as well, so the next item starts over with the three inner
  // slots.
  q.Clear(true);
  EXPECT_EQ(q.GetNumAllocatedItemSlots(), 0u);
  q.AddTail(1);
  EXPECT_EQ(q.GetNumAllocatedItemSlots(), 3u);

  Queue<int> e;
  // The true argument sets the item count along with the room, so the five items can be assigned
  // by index at once. The room is exactly 5, without the doubling AddTail does.
  EXPECT_EQ(e.EnsureSize(5, true, 0), 0);
  EXPECT_EQ(e.GetNumItems(), 5u);
  EXPECT_EQ(e.GetNumAllocatedItemSlots(), 5u);
  for (uint32 i = 0; i < 5; i++) e[i] = (int)i;
  // Setting a smaller count drops items from the tail and keeps the first two.
  EXPECT_EQ(e.EnsureSize(2, true, 0), 0);
  EXPECT_EQ(Items(e), (std::vector<int>{0, 1}));

  Queue<narwen::String> ten;
  for (int i = 0; i < 10; i++) ten.AddTail(narwen::String("item ") << i);
  Queue<narwen::String> copy;
  copy = ten;
  EXPECT_EQ(copy.GetNumItems(), 10u);
  // A copy gets just the ten slots it needs, although the source has grown to 18.
  EXPECT_EQ(copy.GetNumAllocatedItemSlots(), 10u);
  for (uint32 i = 0; i < 10; i++) EXPECT_EQ(copy[i], ten[i]);
  Queue<narwen::String> &sameCopy = copy;  // self-assignment through an alias
  copy = sameCopy;
  EXPECT_EQ(copy.GetNumItems(), 10u);
  Queue<narwen::String> constructed(ten);
  EXPECT_EQ(constructed[9], "item 9");
}

namespace {
class QueueReports : public ::testing::Test {
 protected:
  narwen::CompleteSetupSystem _css;
};
}  // namespace

TEST_F(QueueReports, ImpossibleSizesFailAndKeepTheItems) {
  Queue<int> q;
  q.AddTail(1);
  q.AddTail(2);
  testing::internal::CaptureStdout();
  // 0xFFFFFFFF plus 5 leaves 4 in 32 bits. Taken at face value, that would be a small request that
  // succeeds.
  EXPECT_EQ(q.EnsureSize(0xFFFFFFFFu, false, 5), -1);  // the sum wraps in 32 bits
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR--OUT OF MEMORY!  (../narwen/util/Queue:682)"), std::string::npos) << out;
  EXPECT_EQ(Items(q), (std::vector<int>{1, 2}));
  EXPECT_EQ(q.GetNumAllocatedItemSlots(), 3u);
}

TEST_F(QueueReports, BadIndexStopsTheProgram) {
  // In this style the test program is started anew for a death test and not just forked, which is
  // the sounder way when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Queue<int> q;
  q.AddTail(1);
  // The const reference selects the const form of the index operator, so both forms are covered.
  const Queue<int> &cq = q;
  // Index 1 lies within the three allocated slots but beyond the one item, and it is the item
  // count that decides.
  EXPECT_DEATH(q[1] = 0, "");
  EXPECT_DEATH((void)cq[3], "");
}
