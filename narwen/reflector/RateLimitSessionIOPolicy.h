// A byte-rate limiter shared by any number of session sides: a leaky bucket whose tally of
// recently moved bytes drains at the maximum rate. Holders are served only while the tally is
// below half the burst size, and share the room left below the full burst size equally.
#ifndef NARWEN_REFLECTOR_RATELIMITSESSIONIOPOLICY_H
#define NARWEN_REFLECTOR_RATELIMITSESSIONIOPOLICY_H

#include "narwen/reflector/AbstractSessionIOPolicy.h"

namespace narwen {

class RateLimitSessionIOPolicy : public AbstractSessionIOPolicy {
 public:
  // maxRate in bytes per second (0 blocks every holder for good); burst size in bytes.
  RateLimitSessionIOPolicy(uint32 maxRate, uint32 byteBurstSize);
  virtual ~RateLimitSessionIOPolicy() {}

  virtual uint64 GetPulseTime(uint64 now, uint64 prevResult);
  virtual void Pulse(uint64 now, uint64 scheduledTime);

  virtual void PolicyHolderAdded(const PolicyHolder &) {}
  virtual void PolicyHolderRemoved(const PolicyHolder &) {}
  virtual void BeginIO(uint64 now);
  virtual bool OkayToTransfer(const PolicyHolder &holder);
  virtual uint32 GetMaxTransferChunkSize(const PolicyHolder &holder);
  virtual void BytesTransferred(const PolicyHolder &holder, uint32 numBytes);
  virtual void EndIO(uint64) {}

  uint32 GetMaxRate() const { return _maxRate; }
  uint32 GetByteBurstSize() const { return _byteBurstSize; }
  uint32 GetTransferTally() const { return _transferTally; }
  uint32 GetNumParticipants() const { return _numParticipants; }
  uint64 GetLastTransferTime() const { return _lastTransferAt; }

 private:
  void UpdateTransferTally(uint64 now);

  uint32 _maxRate;
  uint32 _byteBurstSize;
  uint64 _lastTransferAt;
  uint32 _transferTally;
  uint32 _numParticipants;
};

typedef Ref<RateLimitSessionIOPolicy> RateLimitSessionIOPolicyRef;

}  // namespace narwen

#endif
