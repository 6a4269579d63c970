/*
 * Tests a tree of nodes that say when they next want to be pulsed and are called back once that
 * time has come. Two passes are driven by hand: Earliest runs the query pass, which caches times,
 * and PulseAux runs the firing pass, which acts on the cached times without asking again. A query
 * therefore has to come before a pulse, and after a node's wish has changed. TestNode notes its
 * callbacks in its own vectors and in the shared _pulses list, which SetUp empties, so the order
 * across nodes can be checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/PulseNode.h"
#include "platform/kernel/OS.h"

using namespace narwen;

namespace {

const uint64 NEVER = NARWEN_TIME_NEVER;

std::vector<std::string> _pulses;

// A node that wants its pulse at a set time and records what it was told.
class TestNode : public PulseNode {
 public:
  explicit TestNode(const char *name, uint64 want = NEVER) : _name(name), want(want) {}
  uint64 GetPulseTime(uint64, uint64 prev) override {
    asks++;
    prevSeen.push_back(prev);
    return want;
  }
  void Pulse(uint64, uint64 scheduled) override {
    _pulses.push_back(_name);
    scheduledSeen.push_back(scheduled);
  }
  std::string _name;
  uint64 want;
  int asks = 0;
  std::vector<uint64> prevSeen, scheduledSeen;
};

class PulseNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { _pulses.clear(); }
  CompleteSetupSystem _css;
};

// GetPulseTimeAux only lowers the value it is given, so the search starts at NEVER and still holds
// NEVER if no node in the tree wants a pulse.
uint64 Earliest(PulseNode &n, uint64 now) {
  uint64 earliest = NEVER;
  n.GetPulseTimeAux(now, earliest);
  return earliest;
}

}  // namespace

TEST_F(PulseNodeTest, PlainNodeIsNeverPulsed) {
  PulseNode n;
  EXPECT_EQ(NEVER, Earliest(n, 100));
  n.PulseAux(NEVER - 1);
  uint64 earliest = 50;
  n.GetPulseTimeAux(100, earliest);
  EXPECT_EQ(50u, earliest);  // never raised
}

TEST_F(PulseNodeTest, DueTimeIsInclusiveAndPreviousResultIsHandedBack) {
  TestNode n("n", 1000);
  EXPECT_EQ(1000u, Earliest(n, 0));
  // There is no earlier answer on the first query, so the node is handed NEVER.
  EXPECT_EQ(NEVER, n.prevSeen.at(0));
  n.PulseAux(999);
  EXPECT_TRUE(_pulses.empty());
  n.PulseAux(1000);
  ASSERT_EQ(1u, _pulses.size());
  EXPECT_EQ(1000u, n.scheduledSeen.at(0));
  // The pulse at 1000 made the cached time invalid, so the next query asks the node again and
  // finds the new wish.
  n.want = 2000;
  EXPECT_EQ(2000u, Earliest(n, 1000));
  EXPECT_EQ(1000u, n.prevSeen.at(1));  // the pulsed time
  EXPECT_EQ(2, n.asks);
  Earliest(n, 1000);
  EXPECT_EQ(2, n.asks);  // valid cache: not asked again
}

TEST_F(PulseNodeTest, TwoPulsesWithoutRecomputeRepeatTheScheduledTime) {
  TestNode n("n", 10);
  Earliest(n, 0);
  n.PulseAux(10);
  n.PulseAux(11);
  ASSERT_EQ(2u, n.scheduledSeen.size());
  EXPECT_EQ(10u, n.scheduledSeen[1]);
}

TEST_F(PulseNodeTest, InvalidateWithReset) {
  TestNode n("n", 500);
  Earliest(n, 0);
  // The true argument also forgets the last answer: the next query hands in NEVER, not 500.
  n.InvalidatePulseTime(true);
  Earliest(n, 0);
  EXPECT_EQ(NEVER, n.prevSeen.at(1));

  // On a node that is already invalid (just pulsed), a reset changes nothing.
  n.PulseAux(500);
  n.InvalidatePulseTime(true);
  Earliest(n, 500);
  EXPECT_EQ(500u, n.prevSeen.at(2));
}

TEST_F(PulseNodeTest, ChildLowersGroupTimeAndParentPulsesFirst) {
  TestNode root("root", 300), a("a", 100), b("b", 200);
  ASSERT_EQ(0, root.PutPulseChild(&a));
  ASSERT_EQ(0, root.PutPulseChild(&b));
  EXPECT_TRUE(root.ContainsPulseChild(&a));
  EXPECT_EQ(100u, Earliest(root, 0));
  root.PulseAux(150);  // root visited, not pulsed; a pulsed
  EXPECT_EQ(std::vector<std::string>({"a"}), _pulses);
  _pulses.clear();
  a.want = 400;
  a.InvalidatePulseTime(false);
  // The wishes are now 300 for root, 400 for a and 200 for b, so the group's earliest time is 200.
  EXPECT_EQ(200u, Earliest(root, 150));
  // All three are due at 1000. They fire in tree order and not by time, or b with its 200 would
  // come first.
  root.PulseAux(1000);
  EXPECT_EQ(std::vector<std::string>({"root", "a", "b"}), _pulses);  // parent, then put order
}

TEST_F(PulseNodeTest, SubtreeNotDueIsNotVisited) {
  TestNode root("root", 1000), child("child", 1000);
  root.PutPulseChild(&child);
  Earliest(root, 0);
  // The child comes due since the last computation, but the cached group time says 1000.
  child.want = 10;
  // This marks the cached times as stale but computes nothing, so the 10 takes effect only with
  // the next query.
  child.InvalidatePulseTime(false);
  root.PulseAux(500);
  EXPECT_TRUE(_pulses.empty());
  EXPECT_EQ(10u, Earliest(root, 500));
  root.PulseAux(500);
  EXPECT_EQ(std::vector<std::string>({"child"}), _pulses);
}

TEST_F(PulseNodeTest, TreeManagement) {
  TestNode parent("p"), other("o");
  {
    TestNode child("c", 50);
    parent.PutPulseChild(&child);
    EXPECT_EQ(50u, Earliest(parent, 0));
    EXPECT_EQ(&parent, child.GetPulseParent());
    // The node is not a child of other, so the call fails and must leave the link to the real
    // parent alone.
    EXPECT_EQ(-1, other.RemovePulseChild(&child));
    EXPECT_EQ(&parent, child.GetPulseParent());
  }
  // Destroying the child removed it and invalidated the parent's group time.
  EXPECT_FALSE(parent.ContainsPulseChild(NULL));
  EXPECT_EQ(0u, parent.GetChildren().GetNumItems());
  EXPECT_EQ(NEVER, Earliest(parent, 0));

  TestNode survivor("s");
  {
    TestNode doomed("d");
    // Here the parent dies first. Its destructor has to clear the child's parent pointer, which
    // would otherwise point at a dead object.
    doomed.PutPulseChild(&survivor);
  }
  EXPECT_EQ(NULL, survivor.GetPulseParent());

  TestNode x("x");
  parent.PutPulseChild(&x);
  EXPECT_EQ(0, parent.RemovePulseChild(&x));
  EXPECT_EQ(NULL, x.GetPulseParent());

  // Clearing an empty child set invalidates nothing.
  TestNode lone("lone", 70);
  Earliest(lone, 0);
  lone.ClearPulseChildren();
  Earliest(lone, 0);
  EXPECT_EQ(1, lone.asks);
}

TEST_F(PulseNodeTest, ReparentingIsAnAssertion) {
  TestNode a("a"), b("b"), c("c");
  // A node must be removed from its parent before it is put anywhere, even under the same parent.
  // The death tests run in child processes, so c is still a child of a for the second one.
  a.PutPulseChild(&c);
  EXPECT_DEATH(a.PutPulseChild(&c), "narwen assertion failure");
  EXPECT_DEATH(b.PutPulseChild(&c), "narwen assertion failure");
}

TEST_F(PulseNodeTest, TimeSlice) {
  PulseNode n;
  // A cycle start of 0 lies far in the past, yet nothing can expire until a slice has been
  // suggested.
  n.SetCycleStartTime(0);
  EXPECT_FALSE(n.IsSuggestedTimeSliceExpired());  // no slice suggested
  n.SetSuggestedMaximumTimeSlice(0);
  n.SetCycleStartTime((uint64)system_time());
  EXPECT_TRUE(n.IsSuggestedTimeSliceExpired());
  // With a start time above 0, adding NEVER to it must not make the slice look long past.
  n.SetSuggestedMaximumTimeSlice(NEVER);
  EXPECT_FALSE(n.IsSuggestedTimeSliceExpired());
  n.SetSuggestedMaximumTimeSlice(1000000000ULL);
  EXPECT_FALSE(n.IsSuggestedTimeSliceExpired());
  EXPECT_EQ(1000000000ULL, n.GetSuggestedMaximumTimeSlice());
}
