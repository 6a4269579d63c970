/*
 * Shortens a source path to the name printed in failure reports and writes the report as a
 * critical log line. The two functions that take a path build the name in a stack buffer and pass
 * it to the two that take a name, so naming the file needs no heap memory even when memory has run
 * out. An assertion report goes on into the debugger after logging.
 */
#include "narwen/system/FailureReports.h"

#include <string.h>

#include "narwen/system/Log.h"
#include "platform/kernel/OS.h"

namespace narwen {

// Finds the last "/<dir>/" of the path (or a leading "<dir>/"), returning the start of <dir>.
static const char *FindTopFolder(const char *path, const char *dir) {
  const size_t dlen = strlen(dir);
  const char *found = NULL;
  // The slash must follow directly, so "narwenx/a.cpp" does not count as being under "narwen".
  if (strncmp(path, dir, dlen) == 0 && path[dlen] == '/') found = path;
  for (const char *p = strchr(path, '/'); p; p = strchr(p + 1, '/')) {
    if (strncmp(p + 1, dir, dlen) == 0 && p[1 + dlen] == '/') found = p + 1;
  }
  return found;
}

const char *GetReportSourceName(const char *filePath, char *buf, uint32 bufSize) {
  if (bufSize == 0) return buf;
  buf[0] = '\0';
  if (filePath == NULL) return buf;

  const char *start = FindTopFolder(filePath, "narwen");
  const char *pf = FindTopFolder(filePath, "platform");
  // The later folder wins: "/src/narwen/platform/OS.h" is reported as "../platform/OS".
  if (pf && (start == NULL || pf > start)) start = pf;

  const char *prefix = "";
  if (start) {
    prefix = "../";
  } else {
    const char *slash = strrchr(filePath, '/');
    start = slash ? slash + 1 : filePath;
  }

  // Drop the extension: everything from the last '.' after the last '/'.
  size_t len = strlen(start);
  const char *lastSlash = strrchr(start, '/');
  const char *dot = strrchr(lastSlash ? lastSlash : start, '.');
  // A bare name whose only dot comes first, such as ".conf", is kept whole.
  if (dot && dot > start) len = (size_t)(dot - start);

  size_t plen = strlen(prefix);
  // Prefix and name are both cut to leave room for the NUL: with bufSize 8, "../narwen/util/Queue"
  // becomes "../narw".
  if (plen >= bufSize) plen = bufSize - 1;
  memcpy(buf, prefix, plen);
  size_t room = bufSize - 1 - plen;
  if (len > room) len = room;
  memcpy(buf + plen, start, len);
  buf[plen + len] = '\0';
  return buf;
}

void ReportOutOfMemory(const char *sourceName, int line) {
  (void)LogTime(NARWEN_LOG_CRITICAL_ERROR, "ERROR--OUT OF MEMORY!  (%s:%i)\n", sourceName, line);
}

void ReportOutOfMemoryAtFile(const char *filePath, int line) {
  char name[256];
  ReportOutOfMemory(GetReportSourceName(filePath, name, sizeof(name)), line);
}

void ReportAssertionFailure(const char *sourceName, int line, const char *text) {
  (void)LogTime(NARWEN_LOG_CRITICAL_ERROR, "ASSERTION FAILED: (%s:%i) %s\n", sourceName, line,
                text ? text : "");
  (void)LogStackTrace(NARWEN_LOG_CRITICAL_ERROR, 64);
  debugger("narwen assertion failure");
}

void ReportAssertionFailureAtFile(const char *filePath, int line, const char *text) {
  char name[256];
  ReportAssertionFailure(GetReportSourceName(filePath, name, sizeof(name)), line, text);
}

}  // namespace narwen
