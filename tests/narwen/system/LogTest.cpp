/*
 * Checks logging from the message call to its outputs: standard output, the log file, registered
 * callbacks, the failure reports and a rate limiter. Most cases capture standard output or
 * register a recording callback, log something, and compare the exact text behind the 19-character
 * preamble. Cases built on the LogTest fixture run with a CompleteSetupSystem alive, and their
 * callbacks are cleared afterwards. Where the process must end, or a log file would stay open, the
 * code runs in a child process and its exit code or error output is judged.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "narwen/system/FailureReports.h"
#include "narwen/system/Log.h"
#include "narwen/system/LogCallback.h"
#include "narwen/system/LogRateLimiter.h"
#include "narwen/system/SetupSystem.h"

using namespace narwen;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Whether text begins with a 19-character preamble "[L MM/DD hh:mm:ss] " of the given letter.
bool HasPreamble(const std::string &text, char letter) {
  // In the shape, 'L' stands for the expected level letter and '0' for any digit; the other
  // characters must match exactly. A text that passes has its message at offset 19, which is why
  // callers use substr(19).
  const char *shape = "[L 00/00 00:00:00] ";
  if (text.size() < 19) return false;
  for (int i = 0; i < 19; i++) {
    const char want = (shape[i] == 'L') ? letter : shape[i];
    const bool ok = (want == '0') ? (isdigit((unsigned char)text[i]) != 0) : (text[i] == want);
    if (!ok) return false;
  }
  return true;
}

// Records every message it receives, formatted.
class RecordingCallback : public LogCallback {
 public:
  // The argument list is consumed by this one vsnprintf, so it must not be formatted a second time
  // here. Messages over 511 characters are cut to fit.
  void Log(time_t, int level, const char *fmt, va_list args) override {
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, args);
    messages.push_back(buf);
    levels.push_back(level);
    if (logInside) nestedResult = LogTime(NARWEN_LOG_CRITICAL_ERROR, "nested %s\n", "call");
  }
  void Flush() override { flushes++; }
  std::vector<std::string> messages;
  std::vector<int> levels;
  bool logInside = false;
  // 99 is a value the tests don't expect from LogTime, so reading 0 later proves that the nested
  // call was made and returned.
  status_t nestedResult = 99;
  int flushes = 0;
};

struct Line {
  time_t when;
  int level;
  std::string text;
};

// Overrides LogLine alone. The Log and Flush it inherits do the gathering under test: they join
// message pieces and hand over finished lines.
class RecordingLineCallback : public LogLineCallback {
 public:
  void LogLine(time_t when, int level, const char *line) override { lines.push_back({when, level, line}); }
  std::vector<Line> lines;
};

// Wraps variadic arguments in a va_list so that a test can call a callback's Log directly, with a
// time and level of its choice, without the registry or the console taking part.
void CallLog(LogCallback &cb, time_t when, int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  cb.Log(when, level, fmt, ap);
  va_end(ap);
}

// GoogleTest builds a new fixture object per test, so the setup object is new too. TearDown runs
// before the members are destroyed, so the callbacks are released while _css still exists.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearLogCallbacks(); }
  CompleteSetupSystem _css;
};

}  // namespace

TEST_F(LogTest, LevelNamesAndKeywords) {
  EXPECT_STREQ("Critical Errors Only", GetLogLevelName(1));
  EXPECT_STREQ("Trace", GetLogLevelName(6));
  EXPECT_STREQ("???", GetLogLevelName(7));
  EXPECT_STREQ("???", GetLogLevelName(-1));
  EXPECT_STREQ("warnings", GetLogLevelKeyword(3));
  EXPECT_STREQ("???", GetLogLevelKeyword(7));
  EXPECT_EQ(4, ParseLogLevelKeyword("info"));
  EXPECT_EQ(0, ParseLogLevelKeyword("none"));
  EXPECT_EQ(-1, ParseLogLevelKeyword("Info"));
  EXPECT_EQ(-1, ParseLogLevelKeyword(""));
  EXPECT_EQ(4, GetConsoleLogLevel());
  EXPECT_EQ(0, GetFileLogLevel());
  EXPECT_EQ(4, GetMaxLogLevel());
}

// Today's date is overwritten field by field, with tm_mon counting from 0, so 1 prints as 02.
// tm_isdst is -1 to let mktime work out daylight saving for the new date; today's flag could shift
// the hour. The buffer needs 20 bytes: 19 characters and the terminator. An unknown level such as
// 9 gets the letter '?'.
TEST_F(LogTest, PreambleFormat) {
  time_t now = time(NULL);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  char buf[20];
  GetStandardLogLinePreamble(buf, NARWEN_LOG_CRITICAL_ERROR, when);
  EXPECT_STREQ("[C 02/03 09:05:07] ", buf);
  GetStandardLogLinePreamble(buf, 9, when);
  EXPECT_STREQ("[? 02/03 09:05:07] ", buf);
}

// A message above the console level is no error: the call still returns 0. Comparing the whole
// rest of the output shows that neither debug message got through.
TEST_F(LogTest, ConsoleGetsLevelsUpToFour) {
  CaptureStdout();
  EXPECT_EQ(0, LogTime(NARWEN_LOG_INFO, "hello %i\n", 5));
  EXPECT_EQ(0, LogTime(NARWEN_LOG_DEBUG, "not shown\n"));
  EXPECT_EQ(0, Log(NARWEN_LOG_DEBUG, "not shown either\n"));
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(HasPreamble(out, 'I')) << out;
  EXPECT_EQ("hello 5\n", out.substr(19));
}

// Log writes no preamble of its own, so the output has a single one: 19 characters, then 6 for
// "first " and 7 for "second" with its newline.
TEST_F(LogTest, PlainCallContinuesATimedLine) {
  CaptureStdout();
  LogTime(NARWEN_LOG_WARNING, "first ");
  Log(NARWEN_LOG_WARNING, "second\n");
  const std::string out = GetCapturedStdout();
  ASSERT_EQ(19u + 13u, out.size());
  EXPECT_TRUE(HasPreamble(out, 'W')) << out;
  EXPECT_EQ("first second\n", out.substr(19));
}

// A log call made from inside a callback returns 0 but reaches neither the console nor the
// callbacks. The second callback, registered after the one that nests, must still get the outer
// message.
TEST_F(LogTest, NestedLogCallIsDroppedAndOthersStillCalled) {
  Ref<RecordingCallback> a(new RecordingCallback), b(new RecordingCallback);
  a()->logInside = true;
  ASSERT_EQ(0, PutLogCallback(a));
  ASSERT_EQ(0, PutLogCallback(b));
  CaptureStdout();
  EXPECT_EQ(0, LogTime(NARWEN_LOG_ERROR, "outer %s\n", "msg"));
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(0, a()->nestedResult);
  EXPECT_EQ(std::string::npos, out.find("nested"));
  EXPECT_EQ(std::vector<std::string>({"outer msg\n"}), a()->messages);  // bare message
  EXPECT_EQ(std::vector<std::string>({"outer msg\n"}), b()->messages);
  EXPECT_EQ(NARWEN_LOG_ERROR, b()->levels.at(0));
}

// Registering the same callback twice keeps one entry, which the reference count shows: 2 while
// registered, 1 after removal. Removing a callback that was not registered returns -1.
TEST_F(LogTest, CallbackRegistry) {
  EXPECT_EQ(0, LogFlush());
  Ref<RecordingCallback> cb(new RecordingCallback), stranger(new RecordingCallback);
  ASSERT_EQ(0, PutLogCallback(cb));
  ASSERT_EQ(0, PutLogCallback(cb));
  EXPECT_EQ(2, cb()->GetRefCount());  // ours and the registry's single entry
  Log(NARWEN_LOG_TRACE, "once\n");  // callbacks get every level
  EXPECT_EQ(1u, cb()->messages.size());
  EXPECT_EQ(0, LogFlush());
  EXPECT_EQ(1, cb()->flushes);
  EXPECT_EQ(-1, RemoveLogCallback(stranger));
  EXPECT_EQ(0, RemoveLogCallback(cb));
  EXPECT_EQ(1, cb()->GetRefCount());
  Log(NARWEN_LOG_TRACE, "gone\n");
  EXPECT_EQ(1u, cb()->messages.size());

  ASSERT_EQ(0, PutLogCallback(Ref<LogCallback>()));  // an empty entry is skipped
  ASSERT_EQ(0, PutLogCallback(cb));
  Log(NARWEN_LOG_TRACE, "back\n");
  EXPECT_EQ(2u, cb()->messages.size());
  EXPECT_EQ(0, ClearLogCallbacks());
  EXPECT_EQ(1, cb()->GetRefCount());
}

// The notice is itself a debug message, judged by the new level. It therefore shows on the console
// after switching to Debug, but not after switching to Warning, while the callback receives it
// anyway.
TEST_F(LogTest, LevelSettersLogTheirNotice) {
  Ref<RecordingCallback> cb(new RecordingCallback);
  PutLogCallback(cb);
  CaptureStdout();
  EXPECT_EQ(0, SetConsoleLogLevel(NARWEN_LOG_DEBUG));
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(HasPreamble(out, 'D')) << out;
  EXPECT_EQ("Console logging level set to: Debug\n", out.substr(19));
  EXPECT_EQ(5, GetConsoleLogLevel());

  CaptureStdout();
  EXPECT_EQ(0, SetConsoleLogLevel(NARWEN_LOG_WARNING));
  out = GetCapturedStdout();
  EXPECT_EQ("", out);
  EXPECT_EQ("Console logging level set to: Warnings and Errors Only\n", cb()->messages.back());
  // Puts back level 4, which other cases expect of the console, in case the setting outlives this
  // fixture.
  SetConsoleLogLevel(NARWEN_LOG_INFO);
}

// Runs in a child process: the log file, once open, stays open for good.
static int FileLoggingChildBody() {
  // Files of this minute and the next already exist: the log must empty its file.
  time_t now = time(NULL);
  // Two names are prepared because the minute may change before the log opens its file. A name is
  // month, day, hour and minute, so 3 February 09:05 gives "02030905.log", the 12 characters
  // checked further down.
  for (int i = 0; i < 2; i++) {
    time_t t = now + 60 * i;
    struct tm lt;
    localtime_r(&t, &lt);
    char name[64];
    snprintf(name, sizeof(name), "%02i%02i%02i%02i.log", lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min);
    FILE *f = fopen(name, "w");
    fputs("stale content\n", f);
    fclose(f);
  }
  // A callback that looks at the file while it is called: the file has the message.
  struct Peek : public LogCallback {
    // Reads through a separate stream, so it finds the message only if the log has already flushed
    // it to the file before calling the callbacks.
    void Log(time_t, int, const char *, va_list) override {
      DIR *d = opendir(".");
      while (struct dirent *e = readdir(d)) {
        FILE *f = fopen(e->d_name, "r");
        if (f == NULL) continue;
        char buf[512] = "";
        size_t n = fread(buf, 1, sizeof(buf) - 1, f);
        buf[n] = '\0';
        if (strstr(buf, "to the file")) sawMessage = true;
        fclose(f);
      }
      closedir(d);
    }
    void Flush() override {}
    bool sawMessage = false;
  };
  CompleteSetupSystem css;
  // The distinct return values become the child's exit code and tell which step failed.
  if (SetFileLogLevel(NARWEN_LOG_INFO) != 0) return (2);
  Ref<LogCallback> peekRef(new Peek);
  Peek *peek = static_cast<Peek *>(peekRef());
  PutLogCallback(peekRef);
  // Capturing starts after the file level is set, yet the creation notice must be in the captured
  // text. So it is the first message that creates the file, not the level setter.
  CaptureStdout();
  LogTime(NARWEN_LOG_INFO, "to the %s\n", "file");
  const std::string out = GetCapturedStdout();
  if (!peek->sawMessage) return (3);

  std::string fileText, fileName;
  DIR *d = opendir(".");
  while (struct dirent *e = readdir(d)) {
    FILE *f = fopen(e->d_name, "r");
    if (f == NULL || e->d_name[0] == '.') {
      if (f) fclose(f);
      continue;
    }
    char buf[1024] = "";
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    buf[n] = '\0';
    fclose(f);
    // The prepared file that the log did not open still begins with "stale" and is passed over.
    // Had the log appended instead of emptying its file, both would be passed over, fileName would
    // stay empty and the length check would return 4.
    if (strncmp(buf, "stale", 5) != 0) {
      fileText = buf;
      fileName = e->d_name;
    }
  }
  closedir(d);
  if (fileName.size() != 12) return (4);
  const std::string expectedNotice = "Created log file " + fileName + "\n";
  // Both the file and standard output hold the notice line, then the message line.
  for (const std::string &text : {fileText, out}) {
    // The notice is 17 + 12 + 1 = 30 characters and the message 12, so with two preambles the text
    // must be exactly 80 long; leftover or extra output fails here.
    if (text.size() != 19 + expectedNotice.size() + 19 + 12) return (5);
    if (text.substr(19, expectedNotice.size()) != expectedNotice) return (6);
    if (text.substr(19 + expectedNotice.size() + 19) != "to the file\n") return (7);
    if (!HasPreamble(text, 'I') || !HasPreamble(text.substr(19 + expectedNotice.size()), 'I')) return (8);
  }
  return 0;
}

// The log file appears in the current directory, so the child moves into a temporary one. mkdtemp
// fills in the X characters in place, hence the writable array. The files are deleted and the
// directory left before rmdir, which needs an empty directory.
static int FileLoggingChild() {
  char dir[] = "/tmp/narwenlogXXXXXX";
  if (mkdtemp(dir) == NULL || chdir(dir) != 0) return 1;
  const int ret = FileLoggingChildBody();
  DIR *d = opendir(".");
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] != '.') unlink(e->d_name);
  }
  closedir(d);
  if (chdir("/") == 0) rmdir(dir);
  return ret;
}

// The directory change and the file that stays open affect the child process alone. The empty
// pattern accepts any error output.
TEST_F(LogTest, FileLoggingCreatesANamedFileAndWritesInOrder) {
  EXPECT_EXIT(exit(FileLoggingChild()), ::testing::ExitedWithCode(0), "");
}

TEST_F(LogTest, LineCallbackGathersLines) {
  RecordingLineCallback cb;
  // "a" is delivered at once and "b" waits; "c" with its newline completes "bc". "d" has no
  // newline, so Flush delivers it, with the time and level of its own call. A second Flush finds
  // nothing.
  CallLog(cb, 100, 2, "a\nb");
  CallLog(cb, 200, 3, "c\n");
  CallLog(cb, 300, 4, "%s", "d");
  cb.Flush();
  ASSERT_EQ(3u, cb.lines.size());
  EXPECT_EQ("a", cb.lines[0].text);
  EXPECT_EQ("bc", cb.lines[1].text);
  EXPECT_EQ("d", cb.lines[2].text);
  EXPECT_EQ(300, cb.lines[2].when);
  EXPECT_EQ(4, cb.lines[2].level);
  cb.Flush();
  EXPECT_EQ(3u, cb.lines.size());

  RecordingLineCallback big;
  // Without any newline, 3000 characters still produce a line at once, cut to 2046; the remainder
  // is not delivered later.
  const std::string longText(3000, 'x');
  CallLog(big, 1, 1, "%s", longText.c_str());
  ASSERT_EQ(1u, big.lines.size());
  EXPECT_EQ(2046u, big.lines[0].text.size());
  big.Flush();
  EXPECT_EQ(1u, big.lines.size());  // nothing left pending
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  Ref<RecordingLineCallback> cb(new RecordingLineCallback);
  PutLogCallback(cb);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t]() {
      // Below the console level, so only the callback sees these.
      for (int i = 0; i < 200; i++) LogTime(NARWEN_LOG_DEBUG, "thread %i line %i\n", t, i);
    });
  }
  for (auto &th : threads) th.join();
  ASSERT_EQ(800u, cb()->lines.size());
  int next[4] = {0, 0, 0, 0};
  for (const Line &l : cb()->lines) {
    int t = -1, i = -1, n = 0;
    // %n stores how many characters were read and is not counted in the result of 2. Comparing it
    // with the line's length catches text from another thread stuck to the end.
    ASSERT_EQ(2, sscanf(l.text.c_str(), "thread %i line %i%n", &t, &i, &n)) << l.text;
    ASSERT_EQ(l.text.size(), (size_t)n) << l.text;
    ASSERT_TRUE(t >= 0 && t < 4);
    EXPECT_EQ(next[t]++, i);  // each thread's lines arrive in its order
  }
}

TEST_F(LogTest, OutOfMemoryReport) {
  CaptureStdout();
  ReportOutOfMemory("../narwen/util/Queue", 682);
  std::string out = GetCapturedStdout();
  ASSERT_EQ(19u, out.find("ERROR"));
  EXPECT_TRUE(HasPreamble(out, 'C')) << out;
  EXPECT_EQ("ERROR--OUT OF MEMORY!  (../narwen/util/Queue:682)\n", out.substr(19));

  CaptureStdout();
  // The macro must stay on the line directly below this one, since the report is expected to carry
  // that line number. Put nothing between them.
  const int line = __LINE__ + 1;
  NARWEN_WARN_OUT_OF_MEMORY;
  out = GetCapturedStdout();
  EXPECT_EQ("ERROR--OUT OF MEMORY!  (../narwen/system/LogTest:" + std::to_string(line) + ")\n",
            out.substr(19));
}

// The name starts at the last "narwen" or "platform" directory in the path, with "../" in front;
// without one, just the base name remains. The extension is dropped, but a dot in a directory name
// is left alone. A short buffer cuts the result: 6 bytes hold "../na" and the terminator.
TEST(FailureReportsTest, SourceNames) {
  struct {
    const char *path, *name;
  } cases[] = {
      {"/work/main/narwen/util/Queue.h", "../narwen/util/Queue"},
      {"narwen/system/SetupSystem.cpp", "../narwen/system/SetupSystem"},
      {"/home/narwen/src/narwen/util/ByteBuffer.cpp", "../narwen/util/ByteBuffer"},
      {"/src/platform/app/Looper.cpp", "../platform/app/Looper"},
      {"/src/application/DodirOruClient.cpp", "DodirOruClient"},
      {"DodirOruClient.cpp", "DodirOruClient"},
      {"/x/y.dir/Makefile", "Makefile"},
  };
  for (const auto &c : cases) {
    char buf[128];
    EXPECT_STREQ(c.name, GetReportSourceName(c.path, buf, sizeof(buf))) << c.path;
  }
  char tiny[6];
  EXPECT_STREQ("../na", GetReportSourceName("/a/narwen/util/Queue.h", tiny, sizeof(tiny)));
}

// Death tests match their pattern against standard error, while the log writes to standard output,
// so dup2 joins the two in the child.
TEST(FailureReportsTest, AssertionReportStopsInTheDebugger) {
  EXPECT_DEATH(
      {
        CompleteSetupSystem css;
        dup2(2, 1);
        NARWEN_ASSERT(1 + 1 == 3, "Index Out Of Bounds Exception");
      },
      "\\[C [^]]*\\] ASSERTION FAILED: \\(\\.\\./narwen/system/LogTest:[0-9]+\\) Index Out Of "
      "Bounds Exception.*narwen assertion failure");
  CompleteSetupSystem css;
  NARWEN_ASSERT(true, "never reported");
}

// Uses TEST rather than the fixture, whose setup object would prevent the exit being tested.
TEST(FailureReportsTest, LoggingWithoutSetupEndsTheProcess) {
  const char *notice =
      "Please instantiate a CompleteSetupSystem object on the stack before doing any logging "
      "\\(at beginning of main\\(\\) is preferred\\)";
  EXPECT_EXIT(
      {
        dup2(2, 1);
        LogTime(NARWEN_LOG_CRITICAL_ERROR, "too early\n");
      },
      ::testing::ExitedWithCode(10), notice);
  // The inner braces destroy the setup object before the call: having had one earlier is not
  // enough.
  EXPECT_EXIT(
      {
        { CompleteSetupSystem css; }
        dup2(2, 1);
        Log(NARWEN_LOG_INFO, "too late\n");
      },
      ::testing::ExitedWithCode(10), notice);
  // Even a getter that prints nothing needs the setup object.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        GetConsoleLogLevel();
      },
      ::testing::ExitedWithCode(10), notice);
  // Unlike the calls above, UnlockLog without setup returns an error and lets the process go on.
  EXPECT_EQ(-1, UnlockLog());
}

namespace {

// A burst passes up to the bound per period; the next line that passes tells how many were
// held back, and a new period lets lines through again.
TEST(LogRateLimiter, BoundsLinesPerPeriodAndCountsTheRest) {
  // Two lines per period of 1000, which starts at the first call, at 10. Time 1009 is still inside
  // it and 1010 opens the next. The count is then 5 refusals at 12 plus 1 at 1009, so 6, and it is
  // reported once before returning to 0.
  narwen::LogRateLimiter lim(2, 1000);
  uint32 held = 99;
  EXPECT_TRUE(lim.Allow(10, held));
  EXPECT_EQ(0u, held);
  EXPECT_TRUE(lim.Allow(11, held));
  for (int i = 0; i < 5; i++) EXPECT_FALSE(lim.Allow(12, held));
  EXPECT_FALSE(lim.Allow(1009, held));
  EXPECT_TRUE(lim.Allow(1010, held));
  EXPECT_EQ(6u, held);
  EXPECT_TRUE(lim.Allow(1011, held));
  EXPECT_EQ(0u, held);
  // The lines at 1010 and 1011 have used up the bound, so passing here shows that a new period has
  // begun.
  EXPECT_TRUE(lim.Allow(5, held));  // a clock that went back starts a new period
}

}  // namespace
