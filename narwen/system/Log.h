// The library log: one process-wide log with a console output, a file output and registered
// callbacks, all serialised by the global lock.
#ifndef NARWEN_SYSTEM_LOG_H
#define NARWEN_SYSTEM_LOG_H

#include <time.h>

#include "platform/support/SupportDefs.h"

namespace narwen {

class LogCallback;
template <class T> class Ref;

// Log levels; a smaller number is more severe.
enum {
  NARWEN_LOG_NONE = 0,
  NARWEN_LOG_CRITICAL_ERROR,
  NARWEN_LOG_ERROR,
  NARWEN_LOG_WARNING,
  NARWEN_LOG_INFO,
  NARWEN_LOG_DEBUG,
  NARWEN_LOG_TRACE,
  NUM_NARWEN_LOG_LEVELS
};

// Logs one message with the standard preamble ("[C 02/03 09:05:07] "). The format is always a
// literal of the caller: outside text goes in as an argument ("%s"), never as the format.
status_t LogTime(int logLevel, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Logs without a preamble, so that a line begun by LogTime can be finished.
status_t Log(int logLevel, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Flushes every registered callback.
status_t LogFlush();

// Stack traces are not available on this platform: these write nothing and return -1.
status_t LogStackTrace(int logLevel, uint32 maxDepth);
status_t PrintStackTrace(uint32 maxDepth);

const char *GetLogLevelName(int logLevel);
const char *GetLogLevelKeyword(int logLevel);
int ParseLogLevelKeyword(const char *keyword);

int GetConsoleLogLevel();
int GetFileLogLevel();
int GetMaxLogLevel();
status_t SetConsoleLogLevel(int logLevel);
status_t SetFileLogLevel(int logLevel);

// Writes the 19-character preamble and its NUL into buf (at least 20 bytes).
void GetStandardLogLinePreamble(char *buf, int logLevel, time_t when);

status_t PutLogCallback(const Ref<LogCallback> &cb);
status_t RemoveLogCallback(const Ref<LogCallback> &cb);
status_t ClearLogCallbacks();

// The log lock is the global lock. Without a live setup object LockLog ends the process.
status_t LockLog();
status_t UnlockLog();

}  // namespace narwen

#endif
