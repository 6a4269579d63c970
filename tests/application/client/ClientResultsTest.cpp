// The incoming half of the server client: each server message turned into window calls. The
// client runs on a link that never starts, so everything happens on the test's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/zlib/ZLibUtilityFunctions.h"
#include "tests/TestSetup.h"
#include "tests/application/client/RecordingShareWindow.h"
#include "tests/application/client/TestClient.h"
#include "tests/narwen/reflector/ReflectorTestUtil.h"

using namespace narwen;
using namespace kelvara;
using clienttest::RecordingShareWindow;
using clienttest::TestClient;

namespace {

::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

typedef std::vector<std::string> Lines;

// A node message built from (name, value) pairs: an int, a 64-bit int, a bool or a string.
struct Field {
  Field(const char *n, int32 v) : name(n), type('i'), i(v) {}
  Field(const char *n, int64 v) : name(n), type('l'), l(v) {}
  Field(const char *n, bool v) : name(n), type('b'), b(v) {}
  Field(const char *n, const char *v) : name(n), type('s'), s(v) {}
  const char *name;
  char type;
  int32 i = 0;
  int64 l = 0;
  bool b = false;
  const char *s = NULL;
};

MessageRef Node(const std::vector<Field> &fields, uint32 what = 0) {
  MessageRef m = GetMessageFromPool(what);
  for (const Field &f : fields) {
    switch (f.type) {
      case 'i': m()->AddInt32(f.name, f.i); break;
      case 'l': m()->AddInt64(f.name, f.l); break;
      case 'b': m()->AddBool(f.name, f.b); break;
      default: m()->AddString(f.name, f.s); break;
    }
  }
  return m;
}

MessageRef DataItems(const std::vector<std::pair<std::string, MessageRef> > &nodes,
                     const std::vector<std::string> &removed = std::vector<std::string>()) {
  MessageRef m = GetMessageFromPool(PR_RESULT_DATAITEMS);
  for (const std::string &r : removed) m()->AddString(PR_NAME_REMOVED_DATAITEMS, r.c_str());
  for (const auto &n : nodes) m()->AddMessage(n.first.c_str(), n.second);
  return m;
}

// The calls between the batch brackets of one data result (checks the brackets too).
Lines InBatch(const Lines &all) {
  if (all.size() < 2 || all.front() != "BeginBatch" || all.back() != "EndBatch") return Lines{"<no batch brackets>"};
  return Lines(all.begin() + 1, all.end() - 1);
}

class ClientResultsTest : public testing::Test {
 protected:
  ClientResultsTest() : client(&window, TestClient::NULL_LINK) {}
  void SetUp() override {
    client.ConnectToServer("server", 2960);
    ASSERT_TRUE(client.IsLinkPresent());
    window.Clear();
    client.log.Clear();
  }
  Lines Receive(const MessageRef &m) {
    window.Clear();
    client.MessageReceived(m);
    return window.Lines();
  }

  RecordingShareWindow window;
  TestClient client;
};

TEST_F(ClientResultsTest, RemovedPathsRemoveUsersAtDepthTwoAndResultsAtDepthFive) {
  const struct {
    const char *path;
    Lines expected;
  } cases[] = {
      {"/h/s", {"RemoveUser s"}},
      {"/h/s/kelvara/files/a.txt", {"RemoveResult s a.txt"}},
      {"/h/s/kelvara/fires/b c.txt", {"RemoveResult s b c.txt"}},
      {"/h/s/kelvara/name", {}},
      {"/h/s/kelvara", {}},
      {"/h", {}},
      {"/h/s/kelvara/files/sub/deeper", {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.expected, InBatch(Receive(DataItems({}, {c.path})))) << c.path;
  }
  // Several in one result, in order, and a removal that is not a string ends nothing else.
  MessageRef m = DataItems({}, {"/h/1", "/h/2/kelvara/files/x"});
  m()->AddInt32("other", 5);
  EXPECT_EQ((Lines{"RemoveUser 1", "RemoveResult 2 x"}), InBatch(Receive(m)));
}

TEST_F(ClientResultsTest, UserNodesAreReadByNamePrefixAndNeedTheirFields) {
  const struct {
    const char *node;
    std::vector<Field> fields;
    Lines expected;
  } cases[] = {
      {"name",
       {{"name", "alice"}, {"port", (int32)7000}, {"installid", (int64)5}, {"version_name", "Kelvara"},
        {"version_num", "3.00"}, {"supports_partial_hashing", true}},
       {"PutUser s alice h 7000 bot=0 id=5 client=Kelvara v3.00 partial=1"}},
      {"namefoo", {{"name", "bob"}}, {"PutUser s bob h 0 bot=0 id=0 client=null partial=0"}},
      {"name", {{"name", "bot"}, {"bot", true}, {"version_name", "Other"}}, {"PutUser s bot h 0 bot=1 id=0 client=null partial=0"}},
      {"name", {{"port", (int32)7000}}, {}},
      {"name", {{"name", "x"}, {"port", "7000"}}, {}},           // a mistyped optional field
      {"name", {{"name", "x"}, {"installid", (int32)5}}, {}},
      {"userstatusX", {{"userstatus", "away"}}, {"SetUserStatus s away"}},
      {"userstatu", {{"userstatus", "away"}}, {}},
      {"userstatus", {{"userstatus", (int32)1}}, {}},
      {"uploadstats", {{"cur", (int32)2}, {"max", (int32)5}}, {"SetUserUploadStats s 2 5"}},
      {"uploadstats", {{"cur", (int32)2}}, {}},
      {"bandwidth", {{"label", "T1"}, {"bps", (int32)1500000}}, {"SetUserBandwidth s T1 1500000"}},
      {"bandwidth", {{"label", "T1"}}, {}},
      {"filecount", {{"filecount", (int32)42}}, {"SetUserFileCount s 42"}},
      {"filecount", {{"filecount", (int64)42}}, {}},
      {"fires", {}, {"SetUserIsFirewalled s 1"}},
      {"files", {}, {"SetUserIsFirewalled s 0"}},
      {"other", {{"name", "x"}}, {}},
  };
  for (const auto &c : cases) {
    const std::string path = std::string("/h/s/kelvara/") + c.node;
    EXPECT_EQ(c.expected, InBatch(Receive(DataItems({{path, Node(c.fields)}})))) << c.node;
  }
}

TEST_F(ClientResultsTest, ABadNodeIsSkippedAndTheRestOfTheResultStillApplies) {
  MessageRef m = DataItems({{"/h/1/kelvara/name", Node({{"port", (int32)1}})},
                            {"/h/2/kelvara/userstatus", Node({{"userstatus", "here"}})},
                            {"/h//kelvara/userstatus", Node({{"userstatus", "nobody"}})},
                            {"/h/3", Node({{"name", "session node"}})}},
                           {"/h/4"});
  m()->AddString("/h/5/kelvara/userstatus", "not a message");
  EXPECT_EQ((Lines{"RemoveUser 4", "SetUserStatus 2 here"}), InBatch(Receive(m)));
}

TEST_F(ClientResultsTest, FileNodesBecomeResultsOnlyForTheActiveQuery) {
  MessageRef info = Node({{"kelvara:File Size", (int64)1234}});
  MessageRef packed = DeflateMessage(info, 9, true);
  ASSERT_TRUE(packed() != NULL);
  MessageRef broken = GetMessageFromPool(0);
  const uint8 junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  broken()->AddData("_zlib", B_RAW_TYPE, junk, sizeof(junk));

  const char *const song = "/h/s/kelvara/files/song.mp3";
  EXPECT_EQ(Lines{}, InBatch(Receive(DataItems({{song, info}}))));  // no query yet

  client.StartQuery("s", "*.mp3");
  const struct {
    const char *path;
    MessageRef node;
    Lines expected;
  } cases[] = {
      {song, info, {"PutResult s song.mp3 0"}},
      {"/h/s/kelvara/fires/song.mp3", info, {"PutResult s song.mp3 1"}},
      {song, packed, {"PutResult s song.mp3 0"}},
      {song, broken, {}},
      {"/h/s/kelvara/files/a.txt", info, {}},
      {"/h/t/kelvara/files/song.mp3", info, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.expected, InBatch(Receive(DataItems({{c.path, c.node}})))) << c.path;
  }
  // The result carries the unpacked information.
  (void)Receive(DataItems({{song, packed}}));
  std::vector<RecordingShareWindow::Call> calls = window.Calls();
  ASSERT_EQ(3u, calls.size());
  ASSERT_TRUE(calls[1].msg() != NULL);
  EXPECT_TRUE(*calls[1].msg() == *info());

  client.StopQuery();
  EXPECT_EQ(Lines{}, InBatch(Receive(DataItems({{song, info}}))));
}

// The subscription of a firewalled user names only "files", but whatever the server sends is
// reported with the folder it came from, so the window can tell the sharer is firewalled too.
TEST_F(ClientResultsTest, AFirewalledSharersResultReachesAFirewalledUserMarkedAsSuch) {
  client.SetFirewalled(true);
  client.StartQuery("*", "*");
  EXPECT_EQ((Lines{"PutResult s x 1"}),
            InBatch(Receive(DataItems({{"/h/s/kelvara/fires/x", Node({{"kelvara:File Size", (int64)1}})}}))));
}

TEST_F(ClientResultsTest, TheQueryEndsWithThePongOfItsLatestPing) {
  for (int i = 0; i < 6; i++) client.StartQuery("*", "*");
  ASSERT_EQ(6u, client.GetQueryCounter());
  const struct {
    std::vector<Field> fields;
    bool ends;
  } cases[] = {
      {{{"count", (int32)4}}, false},
      {{{"count", (int32)5}}, true},
      {{{"count", (int32)6}}, true},
      {{{"count", (int32)-7}}, false},
      {{{"count", (int64)5}}, false},
      {{}, false},
  };
  for (const auto &c : cases) {
    const Lines got = Receive(Node(c.fields, PR_RESULT_PONG));
    EXPECT_EQ(c.ends ? Lines{"SetQueryInProgress 0"} : Lines{}, got);
  }
}

TEST_F(ClientResultsTest, OnlyTheFirstPongAfterConnectingRunsTheOnLoginCommands) {
  ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_SESSION_CONNECTED));
  EXPECT_EQ(1u, Receive(Node({}, PR_RESULT_PONG)).size());
  EXPECT_EQ(1u, window.Count("SendOnLogins"));
  EXPECT_EQ(0u, Receive(Node({}, PR_RESULT_PONG)).size());
  // A new connection runs them again.
  client.ConnectToServer("server", 2960);
  ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_SESSION_CONNECTED));
  EXPECT_EQ((Lines{"SendOnLogins"}), Receive(Node({}, PR_RESULT_PONG)));
}

TEST_F(ClientResultsTest, PingRepliesShowTheRoundTripVersionAndTimes) {
  client.now = 100000000;
  const int64 when = 100000000 - 12345678;
  const std::string head = "LogMessage 4 [Ping returned in 12345 milliseconds";
  const std::string tail = "] session=9 colour=ping private=1";
  const struct {
    std::vector<Field> fields;
    std::string expected;  // "" for nothing shown
  } cases[] = {
      {{{"session", "9"}, {"when", when}}, head + tail},
      {{{"session", "9"}, {"when", when}, {"version", "3.00"}}, head + " (Kelvara v3.00)" + tail},
      {{{"session", "9"}, {"when", when}, {"version", "Other 1.2"}}, head + " (Other 1.2)" + tail},
      {{{"session", "9"}, {"when", when}, {"uptime", (int64)100}, {"onlinetime", (int64)50}},
       head + " (System Uptime: T100, logged in for T50)" + tail},
      {{{"session", "9"}, {"when", when}, {"uptime", (int64)100}}, head + tail},
      {{{"session", "9"}, {"when", when}, {"version", (int32)3}}, ""},
      {{{"session", "9"}, {"when", (int32)5}}, ""},
      {{{"when", when}}, ""},
  };
  for (const auto &c : cases) {
    const Lines got = Receive(Node(c.fields, NET_CLIENT_PONG));
    EXPECT_EQ(c.expected.empty() ? Lines{} : Lines{c.expected}, got);
  }
}

TEST_F(ClientResultsTest, APingIsAnsweredWithItsOwnFieldsFollowedByOurs) {
  client.now = 5000000;
  MessageRef ping = Node({{PR_NAME_KEYS, "/*/1/kelvara"}, {"session", "77"}, {"when", (int64)999},
                          {"extra", "kept"}, {"uptime", "theirs"}},
                         NET_CLIENT_PING);
  EXPECT_EQ(Lines{}, Receive(ping));
  const std::vector<MessageRef> sent = client.log.Sent();
  ASSERT_EQ(1u, sent.size());
  const Message &pong = *sent[0]();
  EXPECT_EQ((uint32)NET_CLIENT_PONG, pong.what);
  EXPECT_EQ((Lines{"when", "extra", PR_NAME_KEYS, "session", "version", "uptime", "onlinetime"}),
            clienttest::FieldNames(pong));
  const char *s;
  int64 v;
  ASSERT_EQ(0, pong.FindString(PR_NAME_KEYS, &s));
  EXPECT_STREQ("/*/77/kelvara", s);
  ASSERT_EQ(0, pong.FindInt64("when", &v));
  EXPECT_EQ(999, v);
  ASSERT_EQ(0, pong.FindString("version", &s));
  EXPECT_STREQ("3.00", s);
  ASSERT_EQ(0, pong.FindInt64("uptime", &v));
  EXPECT_EQ(5000000, v);
  ASSERT_EQ(0, pong.FindInt64("onlinetime", &v));
  EXPECT_EQ(0, v);  // never connected
  EXPECT_EQ(1u, pong.GetNumValuesInName("uptime"));

  // Online time counts from the connected event; a ping without its sender is not answered.
  client.log.Clear();
  client.now = 1000000;
  ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_SESSION_CONNECTED));
  client.log.Clear();
  client.now = 3500000;
  (void)Receive(Node({{"session", "8"}, {"when", (int64)1}}, NET_CLIENT_PING));
  (void)Receive(Node({{"when", (int64)1}}, NET_CLIENT_PING));
  ASSERT_EQ(1u, client.log.Sent().size());
  ASSERT_EQ(0, client.log.Sent()[0]()->FindInt64("onlinetime", &v));
  EXPECT_EQ(2500000, v);
}

TEST_F(ClientResultsTest, ChatLinesConnectBacksAndBanNotices) {
  client.SetFirewalled(true);
  reflectortest::ScopedLogCapture logged;
  const struct {
    uint32 what;
    std::vector<Field> fields;
    Lines expected;
  } cases[] = {
      {NET_CLIENT_CHAT_TEXT, {{"session", "5"}, {"text", "hi"}}, {"LogMessage 4 [hi] session=5 colour=none private=0"}},
      {NET_CLIENT_CHAT_TEXT, {{"session", "5"}, {"text", "psst"}, {"private", (int32)0}},
       {"LogMessage 4 [psst] session=5 colour=private private=1"}},
      {NET_CLIENT_CHAT_TEXT, {{"session", "5"}}, {}},
      {NET_CLIENT_CHAT_TEXT, {{"session", (int32)5}, {"text", "hi"}}, {}},
      {NET_CLIENT_CONNECT_BACK_REQUEST, {{"session", "5"}, {"port", (int32)7001}}, {"ConnectBackRequestReceived 5 7001"}},
      {NET_CLIENT_CONNECT_BACK_REQUEST, {{"session", "5"}, {"port", (int32)65535}}, {"ConnectBackRequestReceived 5 65535"}},
      {NET_CLIENT_CONNECT_BACK_REQUEST, {{"session", "5"}, {"port", (int32)0}}, {}},
      {NET_CLIENT_CONNECT_BACK_REQUEST, {{"session", "5"}, {"port", (int32)70000}}, {}},
      {NET_CLIENT_CONNECT_BACK_REQUEST, {{"session", "5"}, {"port", (int32)-1}}, {}},
      {NET_CLIENT_CONNECT_BACK_REQUEST, {{"port", (int32)7001}}, {}},
      {TRANSFER_BAN_NOTICE, {{"session", "5"}, {"timeleft", (int64)5000000}}, {"TransferCallbackRejected 5 5000000"}},
      {TRANSFER_BAN_NOTICE, {{"session", "5"}}, {"TransferCallbackRejected 5 -1"}},
      {TRANSFER_BAN_NOTICE, {{"session", "5"}, {"timeleft", (int32)5}}, {}},
      {TRANSFER_BAN_NOTICE, {{"timeleft", (int64)5}}, {}},
      {12345, {{"session", "5"}, {"text", "hi"}}, {}},
  };
  for (const auto &c : cases) EXPECT_EQ(c.expected, Receive(Node(c.fields, c.what))) << c.what;
  EXPECT_EQ(3, logged->Count("Dropped a connect-back request from session 5"));

  // An unfirewalled user is connected to directly and ignores the request.
  client.SetFirewalled(false);
  EXPECT_EQ(Lines{}, Receive(Node({{"session", "5"}, {"port", (int32)7001}}, NET_CLIENT_CONNECT_BACK_REQUEST)));
}

TEST_F(ClientResultsTest, TheParametersResultSetsOurRootOnlyWhenItHasASlash) {
  const struct {
    std::vector<Field> fields;
    const char *host, *session;
  } cases[] = {
      {{{PR_NAME_SESSION_ROOT, "/h/1234"}}, "h", "1234"},
      {{{PR_NAME_SESSION_ROOT, "noslash"}}, "h", "1234"},
      {{{PR_NAME_SESSION_ROOT, (int32)5}}, "h", "1234"},
      {{}, "h", "1234"},
      {{{PR_NAME_SESSION_ROOT, "/127.0.0.1/77"}}, "127.0.0.1", "77"},
      {{{PR_NAME_SESSION_ROOT, "/9"}}, "", "9"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Lines{"ServerParametersReceived"}, Receive(Node(c.fields, PR_RESULT_PARAMETERS)));
    EXPECT_STREQ(c.host, client.GetLocalHostName());
    EXPECT_STREQ(c.session, client.GetLocalSessionID());
  }
  client.MessageReceived(MessageRef());  // nothing at all
}

}  // namespace
