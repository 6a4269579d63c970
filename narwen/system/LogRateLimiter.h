// Bounds how often one kind of log line is written. Peers can make a server refuse or drop
// connections as fast as they connect; one line per event would let them fill the disk and
// spend the loop's time on writing the log.
#ifndef NARWEN_SYSTEM_LOGRATELIMITER_H
#define NARWEN_SYSTEM_LOGRATELIMITER_H

#include "platform/support/SupportDefs.h"

namespace narwen {

class LogRateLimiter {
 public:
  // At most maxLines lines in each period of periodMicros.
  LogRateLimiter(uint32 maxLines, uint64 periodMicros)
      : _maxLines(maxLines), _period(periodMicros), _periodStart(0), _linesInPeriod(0),
        _heldBack(0), _started(false) {}

  // Whether a line may be written at time now (microseconds). When it may, retHeldBack tells
  // how many lines were held back since the last one written (the caller says so in the log);
  // otherwise the line is counted as held back.
  bool Allow(uint64 now, uint32 &retHeldBack) {
    if (!_started || now < _periodStart || now - _periodStart >= _period) {
      _started = true;
      _periodStart = now;
      _linesInPeriod = 0;
    }
    if (_linesInPeriod >= _maxLines) {
      if (_heldBack < 0xFFFFFFFF) _heldBack++;
      return false;
    }
    _linesInPeriod++;
    retHeldBack = _heldBack;
    _heldBack = 0;
    return true;
  }

 private:
  uint32 _maxLines;
  uint64 _period;
  uint64 _periodStart;
  uint32 _linesInPeriod;
  uint32 _heldBack;
  bool _started;
};

}  // namespace narwen

#endif
