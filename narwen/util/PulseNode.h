// The base of every object that a server loop wakes at a time of its own choosing. Nodes form
// a tree; each caches its own next pulse time and the earliest time of its subtree, so the
// loop finds the next wake-up cheaply and skips subtrees with nothing due.
#ifndef NARWEN_UTIL_PULSENODE_H
#define NARWEN_UTIL_PULSENODE_H

#include "narwen/util/Hashtable.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

// Times are microseconds of system_time(); all ones means never.
#ifndef NARWEN_TIME_NEVER
#define NARWEN_TIME_NEVER ((uint64)-1)
#endif

class PulseNode {
 public:
  PulseNode();
  // Leaves its parent (invalidating the parent's group time) and lets go of its children,
  // which stay alive without a parent.
  virtual ~PulseNode();

  // When this node next wants Pulse(), or never. prevResult is the stored scheduled time
  // (never when there is none).
  virtual uint64 GetPulseTime(uint64 now, uint64 prevResult);
  // The node's time has come; scheduledTime is the time that came due.
  virtual void Pulse(uint64 now, uint64 scheduledTime);

  // Tree management. A child must have no parent; 0, or -1 when it cannot be taken.
  status_t PutPulseChild(PulseNode *child);
  status_t RemovePulseChild(PulseNode *child);
  void ClearPulseChildren();
  bool ContainsPulseChild(PulseNode *child) const { return _children.ContainsKey(child); }
  HashtableIterator<PulseNode *, bool> GetPulseChildrenIterator() const {
    return HashtableIterator<PulseNode *, bool>(_children);
  }
  const Hashtable<PulseNode *, bool> &GetChildren() const { return _children; }
  PulseNode *GetPulseParent() const { return _parent; }

  // Asks for GetPulseTime() to be called again; with reset, it will see never as prevResult.
  void InvalidatePulseTime(bool clearPrevResult = true);
  void InvalidateGroupPulseTime();
  uint64 GetScheduledPulseTime() const { return _myScheduledTime; }

  // Driver operations (the server loop's). GetPulseTimeAux must run between two PulseAux.
  void GetPulseTimeAux(uint64 now, uint64 &min);
  void PulseAux(uint64 now);
  void SetCycleStartTime(uint64 t) { _cycleStartedAt = t; }
  uint64 GetCycleStartTime() const { return _cycleStartedAt; }

  // Time slice that work for this node should keep to; never turns it off.
  void SetSuggestedMaximumTimeSlice(uint64 maxUsecs) {
    _maxTimeSlice = maxUsecs;
    _timeSlicingSuggested = (maxUsecs != NARWEN_TIME_NEVER);
  }
  uint64 GetSuggestedMaximumTimeSlice() const { return _maxTimeSlice; }
  bool IsSuggestedTimeSliceExpired() const;

 private:
  PulseNode(const PulseNode &);
  PulseNode &operator=(const PulseNode &);

  PulseNode *_parent;
  bool _aggregatePulseTimeValid;
  uint64 _aggregatePulseTime;
  bool _myScheduledTimeValid;
  uint64 _myScheduledTime;
  uint64 _cycleStartedAt;
  Hashtable<PulseNode *, bool> _children;
  uint64 _maxTimeSlice;
  bool _timeSlicingSuggested;
};

// A class without data whose subclasses (the server loop) drive nodes through these calls.
class PulseNodeManager {
 public:
  PulseNodeManager() {}
  virtual ~PulseNodeManager() {}

 protected:
  void CallGetPulseTimeAux(PulseNode *n, uint64 now, uint64 &min) const { n->GetPulseTimeAux(now, min); }
  void CallPulseAux(PulseNode *n, uint64 now) const { n->PulseAux(now); }
  void CallSetCycleStartTime(PulseNode *n, uint64 t) const { n->SetCycleStartTime(t); }
};

}  // namespace narwen

#endif
