/*
 * Delivers each log message under the global lock, first to the file logger, then to the console
 * logger, then to the registered callbacks. LogTime and Log pack their arguments into a va_list
 * and share LogAux, which gives each output its own copy. The level limits sit in the two built-in
 * loggers; callbacks are called whatever the level. Nested calls take the lock again on the same
 * thread, so it has to allow that, and _inLogCall drops messages logged during a delivery. The
 * global lock must exist before any function that locks is called.
 */
#include "narwen/system/Log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "narwen/system/LogCallback.h"
#include "narwen/system/SetupSystem.h"
#include "narwen/util/Hashtable.h"

namespace narwen {

// Indexed by level, so the order must follow the level enum. The preamble shows the first letter
// of the name, and the seven letters differ; a renamed level should keep that true.
static const char *const _logLevelNames[] = {
    "None", "Critical Errors Only", "Errors Only", "Warnings and Errors Only",
    "Informational", "Debug", "Trace"};

static const char *const _logLevelKeywords[] = {"none", "critical", "errors", "warnings",
                                                "info", "debug", "trace"};

static DefaultConsoleLogger _dcl;
static DefaultFileLogger _dfl;
static Hashtable<Ref<LogCallback>, bool> _logCallbacks(7);
// Set while a message is being delivered; a log call made meanwhile is dropped. Only read and
// changed under the log lock.
static std::atomic<bool> _inLogCall(false);

const char *GetLogLevelName(int level) {
  return (level >= 0 && level < NUM_NARWEN_LOG_LEVELS) ? _logLevelNames[level] : "???";
}

const char *GetLogLevelKeyword(int level) {
  return (level >= 0 && level < NUM_NARWEN_LOG_LEVELS) ? _logLevelKeywords[level] : "???";
}

// The comparison is exact and case-sensitive: "warnings" gives 3, "Warnings" gives -1.
int ParseLogLevelKeyword(const char *keyword) {
  if (keyword == NULL) return -1;
  for (int i = 0; i < NUM_NARWEN_LOG_LEVELS; i++) {
    if (strcmp(keyword, _logLevelKeywords[i]) == 0) return i;
  }
  return -1;
}

void GetStandardLogLinePreamble(char *buf, int logLevel, time_t when) {
  struct tm lt;
  // When the time cannot be converted, zeroed fields still give a preamble of the right length,
  // dated 01/00.
  if (localtime_r(&when, &lt) == NULL) memset(&lt, 0, sizeof(lt));
  // The fields are always two digits, so the preamble is 19 characters.
  char tmp[64];
  snprintf(tmp, sizeof(tmp), "[%c %02i/%02i %02i:%02i:%02i] ", GetLogLevelName(logLevel)[0],
           lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  memcpy(buf, tmp, 19);
  buf[19] = '\0';
}

status_t LockLog() {
  Mutex *m = GetGlobalNarwenLock();
  if (m == NULL) {
    printf("Please instantiate a CompleteSetupSystem object on the stack before doing any "
           "logging (at beginning of main() is preferred)\n");
    // _exit does not flush stdio buffers, so without this the message could be lost.
    fflush(NULL);
    // Other threads and static objects may be in any state here: leave without running
    // destructors.
    _exit(10);
  }
  return m->Lock();
}

status_t UnlockLog() {
  Mutex *m = GetGlobalNarwenLock();
  if (m == NULL) return -1;
  m->Unlock();
  return 0;
}

// Hands one message to a logger, building a fresh argument list for it.
static void CallLogger(LogCallback &cb, time_t when, int level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// LogCallback::Log takes a va_list, which only a variadic function can build, so the finished
// preamble passes through here as the argument of "%s".
static void CallLogger(LogCallback &cb, time_t when, int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  cb.Log(when, level, fmt, ap);
  va_end(ap);
}

// The body of LogTime (withPreamble) and Log. ignoreReentrancy lets the log file's creation
// notice through while the message that opened the file is being delivered.
static status_t LogAux(bool ignoreReentrancy, bool withPreamble, int level, const char *fmt,
                       va_list ap) {
  if (LockLog() != 0) return -1;
  const bool wasInLogCall = _inLogCall.load();
  // Other threads wait in LockLog during a delivery, so the flag is found set only by the
  // delivering thread, for example when a callback logs. The dropped message still returns 0.
  if (wasInLogCall && !ignoreReentrancy) {
    (void)UnlockLog();
    return 0;
  }
  _inLogCall.store(true);
  const time_t when = time(NULL);

  // The preamble goes out as a separate message with the same level as the text, so a logger's
  // level check passes or drops both together. Callbacks get no preamble, but they receive the
  // time and level as arguments.
  if (withPreamble) {
    char pre[32];
    GetStandardLogLinePreamble(pre, level, when);
    CallLogger(_dfl, when, level, "%s", pre);
    CallLogger(_dcl, when, level, "%s", pre);
  }

  // Formatting uses up a va_list, so each output gets a fresh copy and ap stays at the first
  // argument.
  va_list c;
  va_copy(c, ap);
  _dfl.Log(when, level, fmt, c);
  va_end(c);
  va_copy(c, ap);
  _dcl.Log(when, level, fmt, c);
  va_end(c);

  {
    // The iterator registers with the table, so it must be gone before the lock is released.
    HashtableIterator<Ref<LogCallback>, bool> iter(_logCallbacks);
    Ref<LogCallback> cb;
    while (iter.GetNextKey(cb) == 0) {
      if (cb()) {
        va_copy(c, ap);
        cb()->Log(when, level, fmt, c);
        va_end(c);
      }
    }
  }

  // The old value is restored, not cleared: after the nested creation notice the outer delivery is
  // still running and must go on dropping log calls.
  _inLogCall.store(wasInLogCall);
  (void)UnlockLog();
  return 0;
}

status_t LogTime(int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const status_t ret = LogAux(false, true, level, fmt, ap);
  va_end(ap);
  return ret;
}

status_t Log(int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const status_t ret = LogAux(false, false, level, fmt, ap);
  va_end(ap);
  return ret;
}

// The log file's creation notice, logged even from inside a delivery.
static void LogFileCreationNotice(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void LogFileCreationNotice(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  (void)LogAux(true, true, NARWEN_LOG_INFO, fmt, ap);
  va_end(ap);
}

status_t LogFlush() {
  if (LockLog() != 0) return -1;
  {
    // The built-in loggers flush after each message they write, so only the callbacks are visited.
    HashtableIterator<Ref<LogCallback>, bool> iter(_logCallbacks);
    Ref<LogCallback> cb;
    while (iter.GetNextKey(cb) == 0) {
      if (cb()) cb()->Flush();
    }
  }
  (void)UnlockLog();
  return 0;
}

status_t LogStackTrace(int, uint32) { return -1; }
status_t PrintStackTrace(uint32) { return -1; }

int GetConsoleLogLevel() {
  const bool locked = (LockLog() == 0);
  // The level is read even if locking failed, since the return value has no room for an error.
  const int ret = _dcl.GetLogLevel();
  if (locked) (void)UnlockLog();
  return ret;
}

int GetFileLogLevel() {
  const bool locked = (LockLog() == 0);
  const int ret = _dfl.GetLogLevel();
  if (locked) (void)UnlockLog();
  return ret;
}

int GetMaxLogLevel() {
  const bool locked = (LockLog() == 0);
  const int a = _dcl.GetLogLevel(), b = _dfl.GetLogLevel();
  if (locked) (void)UnlockLog();
  return (a > b) ? a : b;
}

status_t SetConsoleLogLevel(int level) {
  if (LockLog() != 0) return -1;
  // The new level is set before the notice is logged, so it decides whether the console shows it:
  // changing to 5 (debug) prints the notice, changing to 4 (info) does not.
  _dcl.SetLogLevel(level);
  (void)LogTime(NARWEN_LOG_DEBUG, "Console logging level set to: %s\n", GetLogLevelName(level));
  (void)UnlockLog();
  return 0;
}

status_t SetFileLogLevel(int level) {
  if (LockLog() != 0) return -1;
  // Because the notice already meets the new limit, raising the level to 5 or more opens the log
  // file at once if none is open yet.
  _dfl.SetLogLevel(level);
  (void)LogTime(NARWEN_LOG_DEBUG, "File logging level set to: %s\n", GetLogLevelName(level));
  (void)UnlockLog();
  return 0;
}

status_t PutLogCallback(const Ref<LogCallback> &cb) {
  if (LockLog() != 0) return -1;
  // An object already registered keeps its one entry and its place.
  const status_t ret = _logCallbacks.ContainsKey(cb) ? 0 : _logCallbacks.Put(cb, true);
  (void)UnlockLog();
  return ret;
}

status_t RemoveLogCallback(const Ref<LogCallback> &cb) {
  if (LockLog() != 0) return -1;
  const status_t ret = _logCallbacks.Remove(cb);
  (void)UnlockLog();
  return ret;
}

status_t ClearLogCallbacks() {
  if (LockLog() != 0) return -1;
  _logCallbacks.Clear(false);
  (void)UnlockLog();
  return 0;
}

void DefaultConsoleLogger::Log(time_t, int logLevel, const char *fmt, va_list argList) {
  if (logLevel <= _consoleLogLevel) {
    vprintf(fmt, argList);
    fflush(stdout);
  }
}

void DefaultConsoleLogger::Flush() { fflush(stdout); }

void DefaultFileLogger::Log(time_t when, int logLevel, const char *fmt, va_list argList) {
  if (logLevel > _fileLogLevel) return;
  if (_logFile == NULL) {
    struct tm lt;
    if (localtime_r(&when, &lt) == NULL) memset(&lt, 0, sizeof(lt));
    char name[64];
    // A first message on 3 February at 09:05 gives "02030905.log".
    snprintf(name, sizeof(name), "%02i%02i%02i%02i.log", lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
             lt.tm_min);
    _logFile = fopen(name, "w");
    // _logFile is already set here, so the nested notice cannot open a file again. The notice is
    // delivered before the text that caused the opening. If fopen failed, this message skips the
    // file and the next one tries again.
    if (_logFile) LogFileCreationNotice("Created log file %s\n", name);
  }
  if (_logFile) {
    vfprintf(_logFile, fmt, argList);
    fflush(_logFile);
  }
}

void DefaultFileLogger::Flush() {
  if (_logFile) fflush(_logFile);
}

LogLineCallback::LogLineCallback() : _lastLogWhen(0), _lastLogLevel(NARWEN_LOG_NONE), _writeTo(_buf) {
  _buf[0] = '\0';
  _buf[sizeof(_buf) - 1] = '\0';
}

void LogLineCallback::Log(time_t when, int logLevel, const char *fmt, va_list argList) {
  const size_t pending = (size_t)(_writeTo - _buf);
  // At most 2046 characters are ever pending, so bound is at least 1 and vsnprintf can always
  // write its NUL.
  const size_t bound = (sizeof(_buf) - 1) - pending;
  const int n = vsnprintf(_writeTo, bound, fmt, argList);
  size_t stored = (n < 0) ? 0 : strlen(_writeTo);
  if (n < 0) *_writeTo = '\0';
  // vsnprintf returns the length the whole text needed. With an empty buffer and a text of 3000
  // characters, 2046 are stored, so the text counts as cut.
  const bool cut = (n < 0) || ((size_t)n != stored);

  // Deliver every complete line; the first one includes the pending text.
  char *lineStart = _buf;
  // Pending text never holds a newline, so the search starts at the new text. With "ab" pending,
  // "c\nde" delivers "abc" and leaves "de" pending.
  char *scan = _writeTo;
  bool delivered = false;
  while (true) {
    char *nl = strchr(scan, '\n');
    if (nl == NULL) break;
    *nl = '\0';
    LogLine(when, logLevel, lineStart);
    delivered = true;
    lineStart = scan = nl + 1;
  }

  // What is left of a cut text is delivered at once as a line, and the buffer starts empty for the
  // next message.
  if (cut) {
    LogLine(when, logLevel, lineStart);
    _writeTo = _buf;
    _buf[0] = '\0';
  } else {
    const size_t rest = strlen(lineStart);
    // The unfinished line moves to the front with its NUL. The ranges may overlap, hence memmove;
    // if nothing was delivered, it is already there.
    if (delivered) memmove(_buf, lineStart, rest + 1);
    _writeTo = _buf + rest;
  }
  _lastLogWhen = when;
  _lastLogLevel = logLevel;
}

void LogLineCallback::Flush() {
  // A flush brings no time or level of its own, so the unfinished line goes out with those of the
  // last message. With nothing pending, LogLine is not called.
  if (_writeTo > _buf) {
    LogLine(_lastLogWhen, _lastLogLevel, _buf);
    _writeTo = _buf;
    _buf[0] = '\0';
  }
}

}  // namespace narwen
