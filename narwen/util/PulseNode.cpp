/*
 * Keeps a tree of timed nodes in which a driver alternates two passes. GetPulseTimeAux refreshes
 * the stale times and reports the earliest one in the subtree, then PulseAux calls Pulse on the
 * nodes that are due and marks their times stale for the next pass. An invalid group time implies
 * invalid group times in the ancestors, so changes to children or schedules climb through the
 * parent pointers.
 */
#include "narwen/util/PulseNode.h"

#include "narwen/system/FailureReports.h"
#include "platform/kernel/OS.h"

namespace narwen {

PulseNode::PulseNode()
    : _parent(NULL),
      _aggregatePulseTimeValid(false),
      _aggregatePulseTime(NARWEN_TIME_NEVER),
      _myScheduledTimeValid(false),
      _myScheduledTime(NARWEN_TIME_NEVER),
      _cycleStartedAt(0),
      _children(7),
      _maxTimeSlice(NARWEN_TIME_NEVER),
      _timeSlicingSuggested(false) {}

PulseNode::~PulseNode() {
  if (_parent) (void)_parent->RemovePulseChild(this);
  // Children may outlive this node, and their own destructors would otherwise call into it through
  // _parent.
  ClearPulseChildren();
}

uint64 PulseNode::GetPulseTime(uint64, uint64) { return NARWEN_TIME_NEVER; }

void PulseNode::Pulse(uint64, uint64) {}

status_t PulseNode::PutPulseChild(PulseNode *child) {
  NARWEN_ASSERT_AT(child->_parent == NULL, "../narwen/util/PulseNode", 120,
                   "PulseNode::PutPulseChild(): new child already has a parent!\n");
  // Should the thread be let go on: every node must be listed by its one parent alone, so a
  // child of another node is taken from that parent first.
  if (child->_parent && child->_parent != this) (void)child->_parent->RemovePulseChild(child);
  // Linked only after the table accepts it, so a failed Put leaves the child without a parent.
  if (_children.Put(child, true) != 0) return -1;
  InvalidateGroupPulseTime();
  child->_parent = this;
  return 0;
}

status_t PulseNode::RemovePulseChild(PulseNode *child) {
  if (_children.Remove(child) != 0) return -1;
  InvalidateGroupPulseTime();
  child->_parent = NULL;
  return 0;
}

void PulseNode::ClearPulseChildren() {
  if (_children.GetNumItems() == 0) return;
  InvalidateGroupPulseTime();
  {
    HashtableIterator<PulseNode *, bool> iter(_children);
    PulseNode *child;
    while (iter.GetNextKey(child) == 0) child->_parent = NULL;
  }
  _children.Clear(false);
}

void PulseNode::InvalidatePulseTime(bool clearPrevResult) {
  if (!_myScheduledTimeValid) return;
  _myScheduledTimeValid = false;
  if (clearPrevResult) _myScheduledTime = NARWEN_TIME_NEVER;
  InvalidateGroupPulseTime();
}

void PulseNode::InvalidateGroupPulseTime() {
  // Climb only up to the first ancestor that is already invalid.
  for (PulseNode *n = this; n && n->_aggregatePulseTimeValid; n = n->_parent) {
    n->_aggregatePulseTimeValid = false;
  }
}

void PulseNode::GetPulseTimeAux(uint64 now, uint64 &min) {
  if (!_myScheduledTimeValid) {
    _myScheduledTime = GetPulseTime(now, _myScheduledTime);
    _myScheduledTimeValid = true;
  }
  if (!_aggregatePulseTimeValid) {
    // Starts from the node's own time and lets each child lower it: own 500 with children at 300
    // and never gives 300.
    _aggregatePulseTime = _myScheduledTime;
    if (_children.GetNumItems() > 0) {
      HashtableIterator<PulseNode *, bool> iter(_children);
      PulseNode *child;
      while (iter.GetNextKey(child) == 0) child->GetPulseTimeAux(now, _aggregatePulseTime);
    }
    _aggregatePulseTimeValid = true;
  }
  if (_aggregatePulseTime < min) min = _aggregatePulseTime;
}

void PulseNode::PulseAux(uint64 now) {
  // The group time covers the whole subtree, so one comparison skips it when nothing is due.
  if (_aggregatePulseTime > now) return;
  if (_myScheduledTime <= now) {
    Pulse(now, _myScheduledTime);
    // The time that fired is kept, so the next GetPulseTime receives it as prevResult.
    InvalidatePulseTime(false);
  }
  if (_children.GetNumItems() > 0) {
    HashtableIterator<PulseNode *, bool> iter(_children);
    PulseNode *child;
    while (iter.GetNextKey(child) == 0) child->PulseAux(now);
  }
}

bool PulseNode::IsSuggestedTimeSliceExpired() const {
  // Without this test, adding never to a nonzero start would wrap to start - 1 and look expired.
  if (!_timeSlicingSuggested) return false;
  return _cycleStartedAt + _maxTimeSlice <= (uint64)system_time();
}

}  // namespace narwen
