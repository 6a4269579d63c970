// The bases of object pools: a generator hands out objects, a recycler takes them back. Every
// recycler of the process is listed, so that all caches can be emptied at teardown.
#ifndef NARWEN_UTIL_ABSTRACTOBJECTMANAGER_H
#define NARWEN_UTIL_ABSTRACTOBJECTMANAGER_H

#include "platform/support/SupportDefs.h"

namespace narwen {

class AbstractObjectGenerator {
 public:
  AbstractObjectGenerator() {}
  virtual ~AbstractObjectGenerator() {}
  // A new or reused object, NULL when out of memory.
  virtual void *ObtainObjectGeneric() = 0;
};

class AbstractObjectRecycler {
 public:
  // Joins the head of the process-wide list (under the global lock when one exists).
  AbstractObjectRecycler();
  // Leaves the list.
  virtual ~AbstractObjectRecycler();

  // Takes back an object: the pointer is the object's RefCountable address.
  virtual void RecycleObject(void *obj) = 0;
  // Deletes every cached object; returns how many were deleted.
  virtual uint32 FlushCachedObjects() = 0;

  // Flushes every recycler of the process, starting over from the head whenever a flush
  // deleted something, until a whole pass deletes nothing.
  static void GlobalFlushAllCachedObjects();

 private:
  AbstractObjectRecycler(const AbstractObjectRecycler &);
  AbstractObjectRecycler &operator=(const AbstractObjectRecycler &);

  AbstractObjectRecycler *_prev;
  AbstractObjectRecycler *_next;
};

class AbstractObjectManager : public AbstractObjectGenerator, public AbstractObjectRecycler {
 public:
  AbstractObjectManager() {}
  virtual ~AbstractObjectManager() {}
};

}  // namespace narwen

#endif
