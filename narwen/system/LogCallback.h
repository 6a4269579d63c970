// Log outputs: every log message goes to the built-in console and file loggers and to each
// registered LogCallback, which formats it afresh from the caller's arguments.
#ifndef NARWEN_SYSTEM_LOGCALLBACK_H
#define NARWEN_SYSTEM_LOGCALLBACK_H

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "narwen/system/Log.h"
#include "narwen/util/RefCount.h"

namespace narwen {

class LogCallback : public RefCountable {
 public:
  LogCallback() {}
  virtual ~LogCallback() {}
  // One message: its calendar time, level, format and the caller's arguments (formatted from
  // their start; the callee may consume argList).
  virtual void Log(time_t when, int logLevel, const char *fmt, va_list argList) = 0;
  virtual void Flush() = 0;
};

typedef Ref<LogCallback> LogCallbackRef;

// Standard output, for messages at or below the console level (4 at start).
class DefaultConsoleLogger : public LogCallback {
 public:
  DefaultConsoleLogger() : _consoleLogLevel(NARWEN_LOG_INFO) {}
  virtual void Log(time_t when, int logLevel, const char *fmt, va_list argList);
  virtual void Flush();
  int32 GetLogLevel() const { return _consoleLogLevel; }
  void SetLogLevel(int32 level) { _consoleLogLevel = level; }

 private:
  int32 _consoleLogLevel;
};

// A file named from the date and time of the first message at or below the file level (0 at
// start, so no file is written unless asked for).
class DefaultFileLogger : public LogCallback {
 public:
  DefaultFileLogger() : _fileLogLevel(NARWEN_LOG_NONE), _logFile(NULL) {}
  virtual void Log(time_t when, int logLevel, const char *fmt, va_list argList);
  virtual void Flush();
  int32 GetLogLevel() const { return _fileLogLevel; }
  void SetLogLevel(int32 level) { _fileLogLevel = level; }

 private:
  int32 _fileLogLevel;
  FILE *_logFile;
};

// A callback that receives whole lines: text is gathered until a newline (or a Flush).
class LogLineCallback : public LogCallback {
 public:
  LogLineCallback();
  virtual ~LogLineCallback() {}
  virtual void Log(time_t when, int logLevel, const char *fmt, va_list argList);
  virtual void Flush();
  // One line without its newline.
  virtual void LogLine(time_t when, int logLevel, const char *line) = 0;

 private:
  enum { LINE_BUFFER_SIZE = 2048 };

  time_t _lastLogWhen;
  int32 _lastLogLevel;
  char *_writeTo;
  char _buf[LINE_BUFFER_SIZE];
};

}  // namespace narwen

#endif
