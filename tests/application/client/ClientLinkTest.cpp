// The server client over real sockets: against a fake server that shows every frame, and
// against a storage server (in-process, and the built narwend) with a second, raw client
// that sees what the server makes of the client's commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "narwen/reflector/StorageReflectConstants.h"
#include "tests/application/client/ClientTestUtil.h"

using namespace narwen;
using namespace kelvara;
using namespace clienttest;

namespace {

typedef std::vector<std::string> Lines;

// Reduces frames to their what codes in arrival order, so one assertion can compare a whole
// sequence.
std::vector<uint32> Whats(const std::vector<FrameTap::Frame> &frames) {
  std::vector<uint32> r;
  for (const FrameTap::Frame &f : frames) r.push_back(f.msg()->what);
  return r;
}


// ---- against the fake server ----

TEST(ClientLinkTest, TheConnectSequenceFrameByFrame) {
  // Runs the sequence once without compression and once at level 6. SCOPED_TRACE adds the level to
  // any failure message.
  for (uint32 level : {0u, 6u}) {
    SCOPED_TRACE(level);
    FrameTap tap;
    ASSERT_TRUE(tap.Start());
    ClientHarness h(TestClient::REAL_LINK);
    // Set before connecting, because the very first frame already asks for the matching reply
    // encoding.
    h.window.compressionLevel = level;
    h.Run([&] { h.client->SetLocalUserName("alice"); });
    h.Connect(tap.GetPort());
    ASSERT_TRUE(tap.Accept());
    // The ping closes the connect sequence, so reading up to it collects all the set-up frames.
    const std::vector<FrameTap::Frame> frames = tap.ReadThrough(PR_COMMAND_PING);
    ASSERT_EQ((std::vector<uint32>{PR_COMMAND_SETPARAMETERS, PR_COMMAND_GETPARAMETERS, PR_COMMAND_SETPARAMETERS,
                                   PR_COMMAND_SETPARAMETERS, PR_COMMAND_SETDATA, PR_COMMAND_SETDATA,
                                   PR_COMMAND_SETDATA, PR_COMMAND_PING}),
              Whats(frames));
    // The gateway leaves frames too small to gain anything plain.
    for (const FrameTap::Frame &f : frames) {
      const bool small = f.msg()->FlattenedSize() < MESSAGE_IO_GATEWAY_MIN_COMPRESS_SIZE;
      // At level 0 both outcomes are ENC0; the run at level 6 is the one that tells small and
      // large frames apart.
      EXPECT_EQ(small ? ENC0 : ENC0 + level, f.encoding) << f.msg()->what;
    }
    // Without this, the loop above would also pass if every frame were small and none had been
    // compressed.
    EXPECT_EQ(ENC0 + level, frames[4].encoding);  // the name node is big enough
    int32 enc;
    ASSERT_EQ(0, frames[0].msg()->FindInt32(PR_NAME_REPLY_ENCODING, &enc));
    EXPECT_EQ((int32)(ENC0 + level), enc);
    EXPECT_EQ(Lines{"SUBSCRIBE:/*/*"}, FieldNames(*frames[2].msg()));
    EXPECT_EQ(Lines{"SUBSCRIBE:kelvara/*"}, FieldNames(*frames[3].msg()));
    EXPECT_EQ((Lines{"kelvara/name"}), FieldNames(*frames[4].msg()));
    EXPECT_EQ((Lines{"kelvara/bandwidth"}), FieldNames(*frames[5].msg()));
    EXPECT_EQ((Lines{"kelvara/userstatus"}), FieldNames(*frames[6].msg()));
    // The window's calls arrive asynchronously, so the test waits for this one before sending any
    // replies.
    ASSERT_TRUE(h.WaitForCall("SetConnectStatus 1 1"));

    // Two pongs; a chat line after them shows both have been handled.
    ASSERT_TRUE(tap.SendPong());
    ASSERT_TRUE(tap.SendPong());
    Message chat(NET_CLIENT_CHAT_TEXT);
    chat.AddString("session", "3");
    chat.AddString("text", "after");
    ASSERT_TRUE(tap.Send(chat));
    ASSERT_TRUE(h.WaitForCall("LogMessage 4 [after]"));
    // The second pong must not repeat the login work.
    EXPECT_EQ(1u, h.window.Count("SendOnLogins"));
    // Compares the entire call log, so an extra or reordered window call fails here too.
    EXPECT_EQ((Lines{"SetQueryInProgress 0", "UpdateTitleBar", "SetConnectStatus 1 0", "SetConnectStatus 1 1",
                     "SendOnLogins", "LogMessage 4 [after] session=3 colour=none private=0"}),
              h.window.Lines());
  }
}

TEST(ClientLinkTest, LowPriorityBatchesWaitForTheLinksDrainedEvent) {
  FrameTap tap;
  ASSERT_TRUE(tap.Start());
  // This link records the commands given to it, which lets the test see the drain requests as well
  // as the frames that reach the tap.
  ClientHarness h(TestClient::RECORDING_LINK);
  h.Connect(tap.GetPort());
  ASSERT_TRUE(tap.Accept());
  ASSERT_FALSE(tap.ReadThrough(PR_COMMAND_PING).empty());
  ASSERT_TRUE(h.WaitForCall("SetConnectStatus 1 1"));
  // Drops the commands logged while connecting, so the recorded shape starts with the first batch.
  h.client->log.Clear();

  // All queued on the window's thread at once: the first goes, the rest wait for drains.
  h.Run([&] {
    for (uint32 i = 0; i < 11; i++) {
      // The codes 100 to 110 number the messages, so their order can be checked on arrival.
      MessageRef m = GetMessageFromPool(100 + i);
      std::vector<uint8> pad(950, 'x');
      m()->AddData("pad", B_RAW_TYPE, pad.data(), (uint32)pad.size());
      h.client->SendMessageToSessions(m, false);
    }
  });
  std::vector<uint32> got;
  FrameTap::Frame f;
  while (got.size() < 11 && tap.Next(f)) got.push_back(f.msg()->what);
  std::vector<uint32> expected;
  for (uint32 i = 0; i < 11; i++) expected.push_back(100 + i);
  // Splitting into batches must neither lose nor reorder messages.
  EXPECT_EQ(expected, got);

  // Writes the log as one letter per command, S for a send and D for a drain request, and leaves
  // out other commands.
  auto shapeOfLog = [&h] {
    std::string shape;
    for (const CommandLog::Command &c : h.client->log.Get()) {
      if (c.what == TRANSCEIVER_COMMAND_SEND_MESSAGE) shape += "S";
      else if (c.what == TRANSCEIVER_COMMAND_NOTIFY_ON_DRAIN) shape += "D";
    }
    return shape;
  };
  // The last batch's drain request follows its sends: the frames can reach the tap before it
  // is asked for.
  const std::string expectedShape = "SDSSSSSDSSSSSD";
  (void)WaitFor([&] { return shapeOfLog().size() >= expectedShape.size(); });
  // Flattened, each is a little over 950 bytes: one alone, then five per batch.
  EXPECT_EQ(expectedShape, shapeOfLog());
}

TEST(ClientLinkTest, AConnectionLostDuringAQueryEndsItAndAReconnectGoesOnCounting) {
  FrameTap tap;
  ASSERT_TRUE(tap.Start());
  ClientHarness h(TestClient::REAL_LINK);
  h.Connect(tap.GetPort());
  ASSERT_TRUE(tap.Accept());
  ASSERT_FALSE(tap.ReadThrough(PR_COMMAND_PING).empty());
  ASSERT_TRUE(h.WaitForCall("SetConnectStatus 1 1"));

  // No pong is sent in this test, so the query is still open when the connection drops.
  h.Run([&] { h.client->StartQuery("*", "*"); });
  std::vector<FrameTap::Frame> q = tap.ReadThrough(PR_COMMAND_PING);
  ASSERT_EQ((std::vector<uint32>{PR_COMMAND_REMOVEPARAMETERS, PR_COMMAND_JETTISONRESULTS, PR_COMMAND_SETPARAMETERS,
                                 PR_COMMAND_PING}),
            Whats(q));
  // Clears the log so that the next comparison holds just the calls caused by the lost connection.
  h.window.Clear();
  tap.CloseConnection();
  ASSERT_TRUE(h.WaitForCall("BeginAutoReconnect"));
  // The order matters: the query is ended first, then the status changes, and the reconnect begins
  // last.
  EXPECT_EQ((Lines{"SetQueryInProgress 0", "SetConnectStatus 0 0", "BeginAutoReconnect"}), h.window.Lines());

  // Reuses the same client and tap, so state kept inside the client survives into the second
  // connection.
  h.Connect(tap.GetPort());
  ASSERT_TRUE(tap.Accept());
  ASSERT_FALSE(tap.ReadThrough(PR_COMMAND_PING).empty());
  ASSERT_TRUE(h.WaitForCall("SetConnectStatus 1 1"));
  bool active = false;
  h.Run([&] {
    // Sampled before StartQuery within the same Run, so it shows the state left by reconnecting
    // and not the new query.
    active = h.client->IsQueryActive();
    h.client->StartQuery("*", "*");
  });
  EXPECT_TRUE(active);
  q = tap.ReadThrough(PR_COMMAND_PING);
  ASSERT_EQ(4u, q.size());
  int32 count = -1;
  // The last of the four frames is the ping that ends the query's commands, and it carries the
  // counter.
  ASSERT_EQ(0, q[3].msg()->FindInt32("count", &count));
  EXPECT_EQ(1, count);
}

// ---- against a storage server ----

enum ServerKind { IN_PROCESS, NARWEND };

// Runs each test against both kinds of server. SetUp leaves the port of the chosen one in _port,
// and the tests then call ConnectBoth before using the session ids.
class ClientServerTest : public testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    if (GetParam() == IN_PROCESS) {
      ASSERT_TRUE(_inProcess.Start());
      _port = _inProcess.GetPort();
    } else {
#ifdef NARWEND_PATH
      ASSERT_TRUE(_narwend.Start(NARWEND_PATH));
      _port = _narwend.GetPort();
#else
      // Skipping in SetUp also keeps the test body from running, so a build without the program
      // reports a skip and not a failure.
      GTEST_SKIP() << "narwend is not built";
#endif
    }
  }

  // Connects the client and the observer; the observer publishes a name and a file and
  // watches every user's "kelvara" nodes. Returns the client's and the observer's roots.
  void ConnectBoth(ClientHarness &h, storagetest::Client &obs) {
    // Results go into members because the fatal ASSERT macros need a function that returns void.
    ASSERT_TRUE(obs.Connect(_port));
    _obsRoot = obs.GetRoot();
    ASSERT_FALSE(_obsRoot.empty());
    // The id is the last part of the root: "/host/17" gives "17".
    _obsID = _obsRoot.substr(_obsRoot.rfind('/') + 1);
    // Subscribed before the client connects, so that the nodes the client publishes are reported
    // to the observer.
    Message sub(PR_COMMAND_SETPARAMETERS);
    sub.AddBool("SUBSCRIBE:/*/*/kelvara/*", true);
    ASSERT_TRUE(obs.Send(sub));
    Message set(PR_COMMAND_SETDATA);
    MessageRef name = GetMessageFromPool(0);
    name()->AddString("name", "watcher");
    name()->AddInt32("port", 7010);
    set.AddMessage("kelvara/name", name);
    MessageRef file = GetMessageFromPool(0);
    file()->AddInt64("kelvara:File Size", 4321);
    set.AddMessage("kelvara/files/song.mp3", file);
    // Published before the client connects, so the client has to learn of a user who was already
    // there.
    ASSERT_TRUE(obs.Send(set));
    (void)obs.Drain();

    h.Run([&] {
      h.client->SetLocalUserName("alice");
      h.client->SetLocalUserStatus("here");
    });
    h.Connect(_port);
    // By this call the client has handled the server's first answers, so its session id can be
    // read.
    ASSERT_TRUE(h.WaitForCall("SendOnLogins"));
    h.Run([&] {
      _clientID = h.client->GetLocalSessionID();
      _clientHost = h.client->GetLocalHostName();
    });
    ASSERT_FALSE(_clientID.empty());
  }

  // A message from the observer to the client's "kelvara" node.
  Message ToClient(uint32 what) {
    Message m(what);
    // The host level is a wildcard and the session level is exact, so the message is addressed by
    // session id alone.
    m.AddString(PR_NAME_KEYS, ("/*/" + _clientID + "/kelvara").c_str());
    return m;
  }

  storagetest::StorageServer _inProcess;
#ifdef NARWEND_PATH
  NarwendProcess _narwend;
#endif
  uint16 _port = 0;
  std::string _obsRoot, _obsID, _clientID, _clientHost;
};

TEST_P(ClientServerTest, UsersSeeEachOthersNodesAndQueryResults) {
  ClientHarness h(TestClient::REAL_LINK);
  storagetest::Client obs;
  ConnectBoth(h, obs);

  // What the observer sees of the client: its three nodes under its own session.
  std::vector<MessageRef> seen = obs.Drain();
  // Appended in arrival order, because the order of the paths is checked below.
  for (const MessageRef &m : obs.Drain()) seen.push_back(m);
  std::vector<std::string> paths;
  MessageRef nameNode;
  for (const MessageRef &m : seen) {
    // Node updates come as data items messages; other replies hold no paths of interest.
    if (m()->what != PR_RESULT_DATAITEMS) continue;
    // Each message-typed field is named after the full path of the node it contains.
    MessageFieldNameIterator it(*m(), B_MESSAGE_TYPE);
    const String *n;
    while ((n = it.GetNextFieldNameString()) != NULL) {
      paths.push_back(n->Cstr());
      if (n->EndsWith("/kelvara/name")) (void)m()->FindMessage(*n, nameNode);
    }
  }
  const std::string croot = "/" + _clientHost + "/" + _clientID;
  // An exact comparison: a repeated node, a missing one or another order would fail.
  EXPECT_EQ((Lines{croot + "/kelvara/name", croot + "/kelvara/bandwidth", croot + "/kelvara/userstatus"}), paths);
  ASSERT_TRUE(nameNode() != NULL);
  EXPECT_EQ("alice", StringField(*nameNode(), "name"));
  EXPECT_EQ("3.00", StringField(*nameNode(), "version_num"));

  // What the client makes of the observer.
  ASSERT_TRUE(h.WaitForCall("PutUser " + _obsID + " watcher"));
  // Cuts the host out of the root: for "/host/17" the last slash is at 5, so substr(1, 4) gives
  // "host".
  EXPECT_EQ(1u, h.window.Count("PutUser " + _obsID + " watcher " + _obsRoot.substr(1, _obsRoot.rfind('/') - 1) +
                               " 7010 bot=0 id=0 client=null partial=0"));
  EXPECT_TRUE(h.WaitForCall("SetUserIsFirewalled " + _obsID + " 0"));

  h.Run([&] { h.client->StartQuery("*", "*.mp3"); });
  ASSERT_TRUE(h.WaitForCall("SetQueryInProgress 0", 2));  // the first came from connecting
  // The one matching file must be reported a single time, under the observer's id.
  EXPECT_EQ(1u, h.window.Count("PutResult " + _obsID + " song.mp3 0"));
  // Finishing a query must not trigger the login work again.
  EXPECT_EQ(1u, h.window.Count("SendOnLogins"));

  // Ending the observer's session has to reach the client as the removal of that user.
  obs.Close();
  EXPECT_TRUE(h.WaitForCall("RemoveUser " + _obsID));
}

TEST_P(ClientServerTest, UserMessagesTravelThroughTheServerBothWays) {
  ClientHarness h(TestClient::REAL_LINK);
  storagetest::Client obs;
  ConnectBoth(h, obs);
  (void)obs.Drain();

  // Out: public and private chat, a ping and a connect-back request.
  h.Run([&] {
    h.client->SendChatMessage("*", "hello all");
    h.client->SendChatMessage(_obsID.c_str(), "psst");
    h.client->SendPing(_obsID.c_str());
    h.client->SendConnectBackRequestMessage(_obsID.c_str(), 7006);
  });
  std::vector<MessageRef> got;
  // Node updates may arrive between the relayed messages. They are left out so that got[0] to
  // got[3] line up with the four sends above.
  while (got.size() < 4) {
    MessageRef m = obs.Receive();
    ASSERT_TRUE(m() != NULL);
    if (m()->what != PR_RESULT_DATAITEMS) got.push_back(m);
  }
  EXPECT_EQ((uint32)NET_CLIENT_CHAT_TEXT, got[0]()->what);
  // The private field is present just on the directed message, which is how the receiver tells the
  // two kinds of chat apart.
  EXPECT_FALSE(got[0]()->HasName("private"));
  EXPECT_EQ(_clientID, StringField(*got[0](), "session"));
  EXPECT_EQ("psst", StringField(*got[1](), "text"));
  EXPECT_TRUE(got[1]()->HasName("private"));
  EXPECT_EQ((uint32)NET_CLIENT_PING, got[2]()->what);
  // Compares the field names in order, so an added or moved field in the ping is noticed.
  EXPECT_EQ((Lines{PR_NAME_KEYS, "session", "when"}), FieldNames(*got[2]()));
  EXPECT_EQ((uint32)NET_CLIENT_CONNECT_BACK_REQUEST, got[3]()->what);
  int32 port = 0;
  ASSERT_EQ(0, got[3]()->FindInt32("port", &port));
  EXPECT_EQ(7006, port);

  // In: a ping whose sender lies about its session is answered to its real one.
  Message ping = ToClient(NET_CLIENT_PING);
  // A made-up id; the reply's key path below must name _obsID instead, which shows that this value
  // was replaced on the way.
  ping.AddString("session", "99999");
  ping.AddInt64("when", 42);
  // A field the client has no use for, to show that the pong carries the ping's own fields back.
  ping.AddString("extra", "kept");
  ASSERT_TRUE(obs.Send(ping));
  MessageRef pong;
  // Skips whatever else arrives before the pong; an empty reference fails the test instead of
  // looping on.
  do {
    pong = obs.Receive();
    ASSERT_TRUE(pong() != NULL);
  } while (pong()->what != NET_CLIENT_PONG);
  EXPECT_EQ((Lines{"when", "extra", PR_NAME_KEYS, "session", "version", "uptime", "onlinetime"}), FieldNames(*pong()));
  EXPECT_EQ("/*/" + _obsID + "/kelvara", StringField(*pong(), PR_NAME_KEYS));
  EXPECT_EQ(_clientID, StringField(*pong(), "session"));

  // A chat line, a connect-back request (the client is firewalled now) and a relayed ban.
  h.Run([&] { h.client->SetFirewalled(true); });
  Message chat = ToClient(NET_CLIENT_CHAT_TEXT);
  chat.AddString("session", "99999");
  chat.AddString("text", "hi alice");
  Message back = ToClient(NET_CLIENT_CONNECT_BACK_REQUEST);
  back.AddString("session", "99999");
  back.AddInt32("port", 7011);
  Message ban = ToClient(TRANSFER_BAN_NOTICE);
  ban.AddString("session", "99999");
  ban.AddInt64("timeleft", 5000000);
  ASSERT_TRUE(obs.Send(chat));
  ASSERT_TRUE(obs.Send(back));
  ASSERT_TRUE(obs.Send(ban));
  // The ban was sent last on the same connection, so once it shows up the chat line and the
  // connect-back request should have been handled as well.
  ASSERT_TRUE(h.WaitForCall("TransferCallbackRejected"));
  // All three calls must name the real session id and not the 99999 that was sent.
  EXPECT_EQ(1u, h.window.Count("LogMessage 4 [hi alice] session=" + _obsID + " colour=none private=0"));
  EXPECT_EQ(1u, h.window.Count("ConnectBackRequestReceived " + _obsID + " 7011"));
  EXPECT_EQ(1u, h.window.Count("TransferCallbackRejected " + _obsID + " 5000000"));
}

// Creates one set of tests per server kind. The lambda gives them readable suffixes in place of
// the default index.
INSTANTIATE_TEST_SUITE_P(Servers, ClientServerTest, testing::Values(IN_PROCESS, NARWEND),
                         [](const testing::TestParamInfo<ServerKind> &i) {
                           return std::string(i.param == IN_PROCESS ? "InProcess" : "Narwend");
                         });

}  // namespace
