/*
 * Checks that beep events are registered and recorded by name, and that a configured command is
 * started with the name as its argument. Each test works in a new temporary folder, where
 * WriteCommand puts a shell script that appends its arguments to a file, and Output reads that
 * file back. The command runs apart from the caller, so a test must wait for spawned programs
 * before it looks at the output.
 */
#include "platform/media/Beep.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/app/Spawn.h"

namespace {

using platform::testing::PlayedBeeps;
using platform::testing::RegisteredBeepEvents;

class BeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::ClearBeeps();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kelvara-beep-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
  }
  void TearDown() override {
    unsetenv(KELVARA_BEEP_COMMAND_VARIABLE);
    // Comes before the folder is removed, so no script is still reading or writing there. The
    // variable is unset first so that a later test doesn't start a command from a deleted folder.
    platform::testing::WaitForSpawnedPrograms();
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  // A sound command that first waits for a line on `gate` (when given), then appends its
  // arguments, one per line, to `out`.
  std::string WriteCommand(const std::string& gate) {
    std::string path = folder + "/play";
    std::ofstream script(path);
    script << "#!/bin/sh\n";
    if (!gate.empty()) script << "read line < '" << gate << "'\n";
    // The quoted "$@" keeps each argument whole and printf writes it unchanged, so a name split in
    // two would show up as two lines.
    script << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << folder << "/out'; done\n";
    // Flushes the text and gives up the write handle; Linux refuses to execute a file that is
    // still open for writing.
    script.close();
    chmod(path.c_str(), 0755);
    return path;
  }
  // Returns an empty string when the script has written nothing, since a failed open leaves the
  // stream without text.
  std::string Output() {
    std::ifstream in(folder + "/out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string folder;
};

TEST_F(BeepTest, RegistersOnceInOrderAndRecordsEveryPlayedName) {
  const char* events[] = {"Kelvara-Name Said", "Kelvara-Private Msg", "Kelvara-NoComplete"};
  for (const char* e : events) EXPECT_EQ(B_OK, add_system_beep_event(e));
  // Registering a name again succeeds but must not add a second entry to the list compared below.
  EXPECT_EQ(B_OK, add_system_beep_event("Kelvara-Name Said"));
  EXPECT_NE(B_OK, add_system_beep_event(NULL));
  EXPECT_NE(B_OK, add_system_beep_event(""));
  EXPECT_EQ(std::vector<std::string>(std::begin(events), std::end(events)), RegisteredBeepEvents());

  EXPECT_EQ(B_OK, system_beep("Kelvara-NoComplete"));
  // Playing doesn't depend on registration: the unknown name is accepted and recorded, while NULL
  // is refused and leaves no record.
  EXPECT_EQ(B_OK, system_beep("never registered"));
  EXPECT_NE(B_OK, system_beep(NULL));
  EXPECT_EQ(std::vector<std::string>({"Kelvara-NoComplete", "never registered"}), PlayedBeeps());
}

TEST_F(BeepTest, CommandGetsTheNameAsOneArgumentWithoutAShell) {
  setenv(KELVARA_BEEP_COMMAND_VARIABLE, WriteCommand("").c_str(), 1);
  // Full of characters a shell would act on. If one parsed the name, `touch` would create the file
  // checked below and `$(id)` would be expanded.
  const std::string tricky = "Kelvara-DL; touch " + folder + "/pwned $(id) `id` *";
  EXPECT_EQ(B_OK, system_beep(tricky.c_str()));
  platform::testing::WaitForSpawnedPrograms();
  EXPECT_EQ(tricky + "\n", Output());
  EXPECT_NE(0, access((folder + "/pwned").c_str(), F_OK));
}

TEST_F(BeepTest, CallerDoesNotWaitForTheCommand) {
  std::string gate = folder + "/gate";
  ASSERT_EQ(0, mkfifo(gate.c_str(), 0600));
  setenv(KELVARA_BEEP_COMMAND_VARIABLE, WriteCommand(gate).c_str(), 1);
  // The command blocks until the gate is written; returning here shows the caller never waits.
  EXPECT_EQ(B_OK, system_beep("Kelvara-ULStarted"));
  // Opening a FIFO for writing blocks until a reader opens it, so this also waits for the script
  // to reach its `read`.
  int fd = open(gate.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(1, write(fd, "\n", 1));
  close(fd);
  platform::testing::WaitForSpawnedPrograms();
  EXPECT_EQ("Kelvara-ULStarted\n", Output());
}

TEST_F(BeepTest, MissingCommandStillRecordsTheName) {
  // No file exists at this path, yet the beep must still report B_OK and keep the name.
  setenv(KELVARA_BEEP_COMMAND_VARIABLE, (folder + "/no-such-player").c_str(), 1);
  EXPECT_EQ(B_OK, system_beep("Kelvara-WatchedUser"));
  setenv(KELVARA_BEEP_COMMAND_VARIABLE, "", 1);
  EXPECT_EQ(B_OK, system_beep("Kelvara-ULFinished"));
  EXPECT_EQ(std::vector<std::string>({"Kelvara-WatchedUser", "Kelvara-ULFinished"}), PlayedBeeps());
}

}  // namespace
