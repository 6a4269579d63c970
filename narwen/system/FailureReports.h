// The two standard failure reports: out of memory and a failed assertion. Both name the place
// that met the condition by its source file and line; library files are named by their build
// path without extension ("../narwen/util/Queue"), other files by their bare name.
#ifndef NARWEN_SYSTEM_FAILUREREPORTS_H
#define NARWEN_SYSTEM_FAILUREREPORTS_H

#include "platform/support/SupportDefs.h"

namespace narwen {

// Turns a compiler file path (__FILE__) into the report form: "../narwen/util/Queue" for a
// file under narwen/ or platform/, the bare name without extension otherwise. Writes into buf
// and returns it.
const char *GetReportSourceName(const char *filePath, char *buf, uint32 bufSize);

// Out-of-memory report, one critical log line. The first form takes the name as it is to be
// printed, the second a __FILE__ path.
void ReportOutOfMemory(const char *sourceName, int line);
void ReportOutOfMemoryAtFile(const char *filePath, int line);

// Assertion report: the log line, a stack trace request, then the platform debugger.
void ReportAssertionFailure(const char *sourceName, int line, const char *text);
void ReportAssertionFailureAtFile(const char *filePath, int line, const char *text);

}  // namespace narwen

// Out of memory at the calling site: logs "ERROR--OUT OF MEMORY!  (../narwen/util/Queue:682)".
#define NARWEN_WARN_OUT_OF_MEMORY narwen::ReportOutOfMemoryAtFile(__FILE__, __LINE__)

// Out of memory reported under a fixed site name and line.
#define NARWEN_WARN_OUT_OF_MEMORY_AT(sourceName, line) narwen::ReportOutOfMemory(sourceName, line)

// A failed condition stops the program in the debugger; if the thread is let go on, the code
// after the assertion runs.
#define NARWEN_ASSERT(condition, text)                                   \
  do {                                                                   \
    if (!(condition)) narwen::ReportAssertionFailureAtFile(__FILE__, __LINE__, text); \
  } while (0)

#define NARWEN_ASSERT_AT(condition, sourceName, line, text)                      \
  do {                                                                           \
    if (!(condition)) narwen::ReportAssertionFailure(sourceName, line, text);    \
  } while (0)

#endif
