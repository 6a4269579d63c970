/*
 * Checks how be_roster decides what is running and how Launch turns a program path, signature,
 * type, message or file into a started process. Launched programs run on their own, so the tests
 * mostly use touch and watch for the file it creates in a fresh folder. Each Launch is also
 * recorded, refused ones included, and the tests read that record by index. Handlers and the
 * executable path are shared settings, which is why the fixture resets them around each test.
 */
#include "platform/app/Roster.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/app/AppDefs.h"
#include "platform/app/Application.h"
#include "platform/app/Message.h"
#include "platform/kernel/OS.h"

namespace {

// A fresh folder for the files the launched programs create.
class RosterTest : public ::testing::Test {
 protected:
  // The launch record is emptied here because tests expect their own first launch at index 0.
  void SetUp() override {
    char pattern[] = "/tmp/kelvara-roster-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    platform::testing::ClearRosterLaunches();
    platform::testing::ClearLaunchHandlers();
  }
  void TearDown() override {
    platform::testing::ClearLaunchHandlers();
    platform::testing::SetExecutablePath(NULL);
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // Waits for a launched program to have made its file (bounded: 10 s).
  static bool AppearsSoon(const std::string& path) {
    // snooze counts in microseconds, so 10000 rounds of 1000 make up the 10 s. The check is
    // repeated after the loop to tell success from running out of rounds.
    for (int i = 0; i < 10000 && !Exists(path); i++) snooze(1000);
    return Exists(path);
  }

  std::string folder;
};

TEST_F(RosterTest, OnlyOurselvesAndTheFileManagerAreRunning) {
  EXPECT_FALSE(be_roster->IsRunning("application/x-vnd.Be-NETS"));
  EXPECT_TRUE(be_roster->IsRunning("application/x-vnd.Be-TRAK"));
  EXPECT_FALSE(be_roster->IsRunning(NULL));
  EXPECT_FALSE(be_roster->IsRunning("application/x-vnd.Dravo-Kelvara"));
  {
    // Our own signature counts as running only while an application object with it exists, so the
    // block's end makes the last check false again.
    BApplication app("application/x-vnd.Dravo-Kelvara");
    EXPECT_TRUE(be_roster->IsRunning("application/x-vnd.Dravo-Kelvara"));
    EXPECT_FALSE(be_roster->IsRunning("application/x-vnd.Be-NETS"));
  }
  EXPECT_FALSE(be_roster->IsRunning("application/x-vnd.Dravo-Kelvara"));
}

TEST_F(RosterTest, LaunchRunsAProgramWithItsArgumentsAndNoShell) {
  // Characters a shell would act on reach the program as they are.
  std::string path = folder + "/a b;touch injected $(echo x)|&`y`";
  // Holds the arguments only; the program's name is not repeated as the first entry.
  const char* argv[] = {path.c_str()};
  team_id team = -1;
  ASSERT_EQ(B_OK, be_roster->Launch("/usr/bin/touch", 1, argv, &team));
  EXPECT_GT(team, 0);
  EXPECT_TRUE(AppearsSoon(path));
  // A shell would have split the path at its first space and created a file called "a".
  EXPECT_FALSE(Exists(folder + "/a"));

  auto launches = platform::testing::RosterLaunches();
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ("/usr/bin/touch", launches[0].type);
  EXPECT_EQ(std::vector<std::string>{path}, launches[0].argv);

  EXPECT_EQ(B_OK, be_roster->Launch("/bin/true", 0, NULL));
  // A program that cannot be started is reported by Launch itself, not left to fail unnoticed in
  // the child process.
  EXPECT_NE(B_OK, be_roster->Launch((folder + "/no-such-program").c_str(), 0, NULL));
}

TEST_F(RosterTest, OwnSignatureStartsTheSameExecutableAgain) {
  BApplication app("application/x-vnd.Dravo-Kelvara");
  // Stands in for the executable, so that the test does not start itself.
  platform::testing::SetExecutablePath("/usr/bin/touch");
  std::string path = folder + "/second-instance";
  const char* argv[] = {path.c_str()};
  ASSERT_EQ(B_OK, be_roster->Launch("application/x-vnd.Dravo-Kelvara", 1, argv));
  EXPECT_TRUE(AppearsSoon(path));
}

TEST_F(RosterTest, TypesGoToConfiguredHandlersAndHaveNoneByDefault) {
  std::string url = folder + "/mailto-target";
  const char* argv[] = {url.c_str()};
  // Nothing handles these types yet, so both launches are refused, but they still take places 0
  // and 1 in the record.
  EXPECT_NE(B_OK, be_roster->Launch("text/x-email", 1, argv));
  EXPECT_NE(B_OK, be_roster->Launch("application/x-vnd.Be.URL.http", 1, argv));
  EXPECT_FALSE(Exists(url));

  platform::testing::SetLaunchHandler("text/x-email", {"/usr/bin/touch"});
  // The handler was set under the lower-case name, so this succeeds only if types are matched
  // without regard to case.
  ASSERT_EQ(B_OK, be_roster->Launch("TEXT/X-EMAIL", 1, argv));
  EXPECT_TRUE(AppearsSoon(url));

  // A playlist by message: its "be:url" strings are the arguments.
  platform::testing::SetLaunchHandler("audio/x-scpls", {"/usr/bin/touch", "--"});
  std::string stream = folder + "/stream";
  BMessage message(B_REFS_RECEIVED);
  message.AddString("be:url", stream.c_str());
  ASSERT_EQ(B_OK, be_roster->Launch("audio/x-scpls", &message));
  EXPECT_TRUE(AppearsSoon(stream));

  auto launches = platform::testing::RosterLaunches();
  // Two refused launches, the mail one and the playlist make four, which puts the playlist at
  // index 3.
  ASSERT_EQ(4u, launches.size());
  EXPECT_EQ("text/x-email", launches[0].type);
  EXPECT_EQ("audio/x-scpls", launches[3].type);
  EXPECT_TRUE(launches[3].hasMessage);
  // The record keeps the arguments taken from the message, without the "--" that belongs to the
  // handler.
  EXPECT_EQ(std::vector<std::string>{stream}, launches[3].argv);
}

TEST_F(RosterTest, FilesGoToTheOpenerAndAreNeverRunThemselves) {
  // An executable file that would leave a mark if it were run.
  std::string script = folder + "/script.sh";
  std::string mark = folder + "/ran";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fprintf(f, "#!/bin/sh\ntouch '%s'\n", mark.c_str());
  fclose(f);
  chmod(script.c_str(), 0755);

  entry_ref ref;
  ASSERT_EQ(B_OK, ref.set_path(script.c_str()));
  EXPECT_NE(B_OK, be_roster->Launch(&ref));  // no opener by default
  auto launches = platform::testing::RosterLaunches();
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ(script, launches[0].refPath);

  // The opener gets the path; here it only touches a file beside it.
  std::string opened = folder + "/opened";
  platform::testing::SetFileOpener({"/usr/bin/touch", opened});
  ASSERT_EQ(B_OK, be_roster->Launch(&ref));
  EXPECT_TRUE(AppearsSoon(opened));
  // That something does not happen cannot be waited for, so a wrongly started script gets 20 ms to
  // leave its mark.
  snooze(20000);
  EXPECT_FALSE(Exists(mark));
}

}  // namespace
