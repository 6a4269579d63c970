// The interface through which a server loop asks a policy whether, and how much, one side of a
// session may read or write in a pass. One policy may serve any number of session sides.
#ifndef NARWEN_REFLECTOR_ABSTRACTSESSIONIOPOLICY_H
#define NARWEN_REFLECTOR_ABSTRACTSESSIONIOPOLICY_H

#include "narwen/util/PulseNode.h"
#include "narwen/util/RefCount.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

class AbstractReflectSession;
class ReflectServer;

// One side of one session, as the policy sees it. The session is NULL when it has nothing to
// transfer in that direction this pass.
class PolicyHolder {
 public:
  PolicyHolder() : _session(NULL), _isInput(false) {}
  PolicyHolder(AbstractReflectSession *session, bool isInput) : _session(session), _isInput(isInput) {}

  AbstractReflectSession *GetSession() const { return _session; }
  bool IsInput() const { return _isInput; }

 private:
  AbstractReflectSession *_session;
  bool _isInput;
};

// In each pass the server calls BeginIO once (before the first question about a holder that
// has a session), OkayToTransfer for each such holder, GetMaxTransferChunkSize for each holder
// that was allowed, BytesTransferred once per transfer that did not fail, EndIO, then Pulse.
class AbstractSessionIOPolicy : public PulseNode, public RefCountable {
 public:
  AbstractSessionIOPolicy() : _hasBegun(false) {}
  virtual ~AbstractSessionIOPolicy() {}

  virtual void PolicyHolderAdded(const PolicyHolder &holder) = 0;
  virtual void PolicyHolderRemoved(const PolicyHolder &holder) = 0;
  virtual void BeginIO(uint64 now) = 0;
  virtual bool OkayToTransfer(const PolicyHolder &holder) = 0;
  // A byte budget: all ones is unlimited, 0 nothing this pass.
  virtual uint32 GetMaxTransferChunkSize(const PolicyHolder &holder) = 0;
  virtual void BytesTransferred(const PolicyHolder &holder, uint32 numBytes) = 0;
  virtual void EndIO(uint64 now) = 0;

  // Whether the server has called BeginIO in the current pass.
  bool HasBegun() const { return _hasBegun; }

 private:
  friend class ReflectServer;
  void SetBegun(bool b) { _hasBegun = b; }

  bool _hasBegun;
};

typedef Ref<AbstractSessionIOPolicy> AbstractSessionIOPolicyRef;

}  // namespace narwen

#endif
