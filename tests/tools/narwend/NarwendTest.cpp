// End to end: the built narwend on a free port, with real clients.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/narwen/reflector/StorageTestUtil.h"
#include "tests/tools/narwend/NarwendTestUtil.h"

using namespace narwen;
using namespace storagetest;
using narwendtest::Narwend;
using narwendtest::PickFreePort;

namespace {

// Every option narwend has.
const char *const kOptions[] = {"--port",
                                "--max-message-size",
                                "--max-subscriptions",
                                "--max-output-bytes",
                                "--max-connections-per-address",
                                "--message-timeout"};

// Builds the command that sets one node: the field name is the node's path and the field's message
// is its data. The path has no session in it, yet the node turns up below the sender's own root,
// so two clients can send the same path without clashing.
Message SetName(const char *name) {
  Message m(PR_COMMAND_SETDATA);
  MessageRef d = GetMessageFromPool(0);
  (void)d()->AddString("name", name);
  (void)m.AddMessage("user/name", d);
  return m;
}


TEST(NarwendTest, ClientsSeeEachOtherAndMessagesReachOnlyTheAddressedSession) {
  EnsureSetup();
  const uint16 port = PickFreePort();
  ASSERT_NE(0, port);
  Narwend daemon;
  ASSERT_TRUE(daemon.Start({"--port", std::to_string(port), "--max-message-size", "1048576"}));
  // The line also serves as the start signal: connecting before it was read could find no listener
  // yet.
  ASSERT_EQ("narwend listening on port " + std::to_string(port), daemon.ReadLine());

  Client a, b, c;
  ASSERT_TRUE(a.Connect(port));
  ASSERT_TRUE(b.Connect(port));
  ASSERT_TRUE(c.Connect(port));
  const std::string rootA = a.GetRoot(), rootB = b.GetRoot(), rootC = c.GetRoot();
  ASSERT_FALSE(rootA.empty());
  ASSERT_FALSE(rootB.empty());

  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool("SUBSCRIBE:user/name", true);
  ASSERT_TRUE(a.Send(sub));
  ASSERT_TRUE(b.Send(sub));
  // Both subscriptions must be in place before either name is set. Nothing has been set so far, so
  // both drains come back empty.
  ASSERT_TRUE(a.Drain().empty());
  ASSERT_TRUE(b.Drain().empty());
  ASSERT_TRUE(a.Send(SetName("alice")));
  ASSERT_TRUE(b.Send(SetName("bob")));
  // The two connections have no fixed order between them: a's first drain can end before b's
  // command is handled, so one round may miss the other's update.
  std::vector<MessageRef> gotA = a.Drain(), gotB = b.Drain();
  // Both set-data commands are handled by now; what they caused follows with the next drain.
  for (const MessageRef &m : a.Drain()) gotA.push_back(m);
  for (const MessageRef &m : b.Drain()) gotB.push_back(m);
  // Each sees the other's node, never its own.
  EXPECT_EQ((std::vector<std::string>{rootB + "/user/name"}), ResultPaths(gotA));
  EXPECT_EQ((std::vector<std::string>{rootA + "/user/name"}), ResultPaths(gotB));

  // A message to one session's path reaches that session only.
  Message chat(0x63686174);
  (void)chat.AddString(PR_NAME_KEYS, (rootB + "/user/*").c_str());
  (void)chat.AddString("text", "hello");
  ASSERT_TRUE(a.Send(chat));
  // Draining the sender first makes sure the server has handled the message before b and c are
  // checked.
  ASSERT_TRUE(a.Drain().empty());
  std::vector<MessageRef> atB = b.Drain(), atC = c.Drain();
  ASSERT_EQ(1u, atB.size());
  EXPECT_EQ(0x63686174u, atB[0]()->what);
  EXPECT_TRUE(atC.empty());

  a.Close();
  b.Close();
  c.Close();
  // A clean exit gives 0; a server killed by the signal would give 128 + 15 = 143.
  EXPECT_EQ(0, daemon.StopWith(SIGTERM));
}

TEST(NarwendTest, BadArgumentsAreRefusedAndSigintStopsCleanly) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--port", "70000"}, std::vector<std::string>{"--port", "x"},
        std::vector<std::string>{"--max-message-size", "0"},
        std::vector<std::string>{"--max-subscriptions", "0"}, std::vector<std::string>{"--bogus"}}) {
    Narwend d;
    ASSERT_TRUE(d.Start(args));
    // Output that ends without a line gives "" at once; a server that started anyway would give
    // its listening line here.
    EXPECT_EQ("", d.ReadLine(2000));
    EXPECT_EQ(2, d.StopWith(0));  // signal 0: only wait for the exit
  }
  const uint16 port = PickFreePort();
  Narwend d;
  // The port as one argument, with an equals sign, where the other tests pass two.
  ASSERT_TRUE(d.Start({"--port=" + std::to_string(port)}));
  ASSERT_EQ("narwend listening on port " + std::to_string(port), d.ReadLine());
  EXPECT_EQ(0, d.StopWith(SIGINT));
}

// --help names every option, each with its default.
TEST(NarwendTest, HelpListsEveryOptionWithItsDefault) {
  Narwend d;
  ASSERT_TRUE(d.Start({"--help"}));
  std::vector<std::string> lines;
  // An empty string ends the loop, so a blank line within the help text would cut off the options
  // after it.
  for (std::string l = d.ReadLine(); !l.empty(); l = d.ReadLine(2000)) lines.push_back(l);
  EXPECT_EQ(0, d.StopWith(0));
  for (const char *option : kOptions) {
    bool found = false;
    // The added space keeps an option from matching a longer one that begins the same way.
    for (const std::string &l : lines)
      if (l.find(std::string(option) + " ") != std::string::npos) {
        found = true;
        EXPECT_NE(std::string::npos, l.find("(default ")) << l;
      }
    // Without this check an option missing from the help would pass, as the default is looked for
    // only in matching lines.
    EXPECT_TRUE(found) << option;
  }
}

}  // namespace
