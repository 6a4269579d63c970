#include "narwen/util/AbstractObjectManager.h"

#include "narwen/system/SetupSystem.h"

namespace narwen {

// Head of the process-wide recycler list; pools are static objects and join before main().
static AbstractObjectRecycler *_firstRecycler = NULL;

AbstractObjectRecycler::AbstractObjectRecycler() {
  MutexGuard guard(GetGlobalNarwenLock());
  _prev = NULL;
  _next = _firstRecycler;
  if (_firstRecycler) _firstRecycler->_prev = this;
  _firstRecycler = this;
}

AbstractObjectRecycler::~AbstractObjectRecycler() {
  MutexGuard guard(GetGlobalNarwenLock());
  if (_prev) _prev->_next = _next;
  if (_next) _next->_prev = _prev;
  if (_firstRecycler == this) _firstRecycler = _next;
  _prev = _next = NULL;
}

void AbstractObjectRecycler::GlobalFlushAllCachedObjects() {
  MutexGuard guard(GetGlobalNarwenLock());
  // Deleting a cached object may hand further objects to pools already visited, so start over
  // from the head until a whole pass deletes nothing.
  AbstractObjectRecycler *r = _firstRecycler;
  while (r) {
    if (r->FlushCachedObjects() > 0) r = _firstRecycler;
    else r = r->_next;
  }
}

}  // namespace narwen
