#include "narwen/reflector/RateLimitSessionIOPolicy.h"

#include "narwen/system/FailureReports.h"

namespace narwen {

RateLimitSessionIOPolicy::RateLimitSessionIOPolicy(uint32 maxRate, uint32 byteBurstSize)
    : _maxRate(maxRate), _byteBurstSize(byteBurstSize), _lastTransferAt(0), _transferTally(0),
      _numParticipants(0) {}

uint64 RateLimitSessionIOPolicy::GetPulseTime(uint64 now, uint64 /*prevResult*/) {
  if (_maxRate == 0 || _transferTally < (_byteBurstSize / 2)) return NARWEN_TIME_NEVER;
  // The moment the whole tally will have drained.
  const uint64 delay = ((uint64)_transferTally * 1000000ULL) / (uint64)_maxRate;
  const uint64 when = now + delay;
  return (when < now) ? NARWEN_TIME_NEVER : when;
}

void RateLimitSessionIOPolicy::Pulse(uint64 now, uint64 /*scheduledTime*/) {
  UpdateTransferTally(now);
}

void RateLimitSessionIOPolicy::BeginIO(uint64 now) {
  UpdateTransferTally(now);
  _lastTransferAt = now;
  _numParticipants = 0;
  // A full bucket needs a wake-up at the moment it has drained; make the server ask again.
  if (_transferTally >= (_byteBurstSize / 2)) InvalidatePulseTime();
}

bool RateLimitSessionIOPolicy::OkayToTransfer(const PolicyHolder & /*holder*/) {
  if (_maxRate == 0 || _transferTally >= (_byteBurstSize / 2)) return false;
  _numParticipants++;
  return true;
}

uint32 RateLimitSessionIOPolicy::GetMaxTransferChunkSize(const PolicyHolder & /*holder*/) {
  NARWEN_ASSERT(_numParticipants > 0, "RateLimitSessionIOPolicy::GetMax: no participants!?!?");
  if (_numParticipants == 0) return 0;
  return (_transferTally < _byteBurstSize) ? ((_byteBurstSize - _transferTally) / _numParticipants) : 0;
}

void RateLimitSessionIOPolicy::BytesTransferred(const PolicyHolder & /*holder*/, uint32 numBytes) {
  // Saturate rather than wrap: a wrapped tally would let a flood through as an empty bucket.
  const uint64 sum = (uint64)_transferTally + (uint64)numBytes;
  _transferTally = (sum > 0xFFFFFFFFULL) ? 0xFFFFFFFFU : (uint32)sum;
}

void RateLimitSessionIOPolicy::UpdateTransferTally(uint64 now) {
  if (_maxRate == 0) {
    _transferTally = 0xFFFFFFFFU;
    return;
  }
  // The first pass starts with an empty bucket.
  uint64 drained = NARWEN_TIME_NEVER;
  if (_lastTransferAt != 0) {
    const uint64 elapsed = (now > _lastTransferAt) ? (now - _lastTransferAt) : 0;
    // elapsed * rate may not fit in 64 bits after a very long idle time; then it drained all.
    if (elapsed != 0 && elapsed > (NARWEN_TIME_NEVER / (uint64)_maxRate)) drained = NARWEN_TIME_NEVER;
    else drained = (elapsed * (uint64)_maxRate) / 1000000ULL;
  }
  if ((uint64)_transferTally > drained) _transferTally -= (uint32)drained;
  else _transferTally = 0;
}

}  // namespace narwen
