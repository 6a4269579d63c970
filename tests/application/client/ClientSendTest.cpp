// What the server client sends and when: the connection's life cycle, the low-priority batches,
// the keep-alive, queries, the user's nodes and the user-to-user messages. The client runs on a
// link that never starts; the link's events are handed to it by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "narwen/reflector/StorageReflectConstants.h"
#include "tests/application/client/RecordingShareWindow.h"
#include "tests/application/client/TestClient.h"

using namespace narwen;
using namespace kelvara;
using clienttest::CommandLog;
using clienttest::FieldNames;
using clienttest::StringField;
using clienttest::RecordingShareWindow;
using clienttest::TestClient;

namespace {

typedef std::vector<std::string> Lines;

// A message of exactly the flattened size, told apart by its what code.
MessageRef MessageOfSize(uint32 what, uint32 flatSize) {
  MessageRef m = GetMessageFromPool(what);
  const uint8 one = 'x';
  m()->AddData("pad", B_RAW_TYPE, &one, 1);
  const uint32 overhead = m()->FlattenedSize() - 1;
  m()->Clear();
  std::vector<uint8> pad(flatSize - overhead, 'x');
  m()->AddData("pad", B_RAW_TYPE, pad.data(), (uint32)pad.size());
  EXPECT_EQ(flatSize, m()->FlattenedSize());
  return m;
}

// The log as text: each send by its what code in decimal, each drain request as "D".
std::string Batches(const CommandLog &log) {
  std::string r;
  for (const CommandLog::Command &c : log.Get()) {
    if (!r.empty()) r += " ";
    if (c.what == TRANSCEIVER_COMMAND_SEND_MESSAGE) r += std::to_string(c.msg()->what);
    else if (c.what == TRANSCEIVER_COMMAND_NOTIFY_ON_DRAIN) r += "D";
    else r += "?";
  }
  return r;
}

class ClientSendTest : public testing::Test {
 protected:
  ClientSendTest() : client(&window, TestClient::NULL_LINK) {}
  void Connect() {
    client.ConnectToServer("server", 2960);
    ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_SESSION_CONNECTED));
    MessageRef params = GetMessageFromPool(PR_RESULT_PARAMETERS);
    params()->AddString(PR_NAME_SESSION_ROOT, "/me/42");
    client.MessageReceived(params);
    window.Clear();
    client.log.Clear();
  }
  // The single message sent since the log was cleared, which the test expects there to be.
  MessageRef OnlySent() {
    const std::vector<MessageRef> sent = client.log.Sent();
    EXPECT_EQ(1u, sent.size());
    client.log.Clear();
    return sent.empty() ? GetMessageFromPool(0) : sent[0];
  }

  RecordingShareWindow window;
  TestClient client;
};

TEST_F(ClientSendTest, ConnectingPublishesTheUserAndPingsOnce) {
  window.compressionLevel = 6;
  client.SetLocalUserName("alice");
  client.SetLocalUserStatus("here");
  client.SetUploadBandwidth("T1", 1500000);
  EXPECT_TRUE(client.log.Get().empty());  // nothing goes out while disconnected

  client.ConnectToServer("server", 2960);
  EXPECT_EQ((Lines{"SetQueryInProgress 0", "UpdateTitleBar", "SetConnectStatus 1 0"}), window.Lines());
  std::vector<MessageRef> sent = client.log.Sent();
  ASSERT_EQ(1u, sent.size());
  int32 enc;
  ASSERT_EQ(0, sent[0]()->FindInt32(PR_NAME_REPLY_ENCODING, &enc));
  EXPECT_EQ(0x456E6336, enc);
  client.log.Clear();
  window.Clear();

  ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_SESSION_CONNECTED));
  EXPECT_EQ((Lines{"SetConnectStatus 1 1"}), window.Lines());
  sent = client.log.Sent();
  ASSERT_EQ(7u, sent.size());
  EXPECT_EQ((std::vector<uint32>{PR_COMMAND_GETPARAMETERS, PR_COMMAND_SETPARAMETERS, PR_COMMAND_SETPARAMETERS,
                                 PR_COMMAND_SETDATA, PR_COMMAND_SETDATA, PR_COMMAND_SETDATA, PR_COMMAND_PING}),
            client.log.SentWhats());
  EXPECT_EQ(Lines{"SUBSCRIBE:/*/*"}, FieldNames(*sent[1]()));
  EXPECT_EQ(Lines{"SUBSCRIBE:kelvara/*"}, FieldNames(*sent[2]()));
  EXPECT_EQ(Lines{"kelvara/name"}, FieldNames(*sent[3]()));
  EXPECT_EQ(Lines{"kelvara/bandwidth"}, FieldNames(*sent[4]()));
  EXPECT_EQ(Lines{"kelvara/userstatus"}, FieldNames(*sent[5]()));
  EXPECT_TRUE(sent[6]()->IsEmpty());

  MessageRef name;
  ASSERT_EQ(0, sent[3]()->FindMessage("kelvara/name", name));
  EXPECT_EQ((Lines{"name", "port", "installid", "version_name", "version_num", "supports_partial_hashing"}),
            FieldNames(*name()));
  int32 port;
  int64 id;
  bool partial;
  EXPECT_EQ("alice", StringField(*name(), "name"));
  ASSERT_EQ(0, name()->FindInt32("port", &port));
  EXPECT_EQ(7000, port);
  ASSERT_EQ(0, name()->FindInt64("installid", &id));
  EXPECT_EQ((int64)0x1122334455667788ll, id);
  EXPECT_EQ("Kelvara", StringField(*name(), "version_name"));
  EXPECT_EQ("3.00", StringField(*name(), "version_num"));
  ASSERT_EQ(0, name()->FindBool("supports_partial_hashing", &partial));
  EXPECT_TRUE(partial);
  MessageRef bw, status;
  ASSERT_EQ(0, sent[4]()->FindMessage("kelvara/bandwidth", bw));
  EXPECT_EQ("T1", StringField(*bw(), "label"));
  ASSERT_EQ(0, sent[5]()->FindMessage("kelvara/userstatus", status));
  EXPECT_EQ("here", StringField(*status(), "userstatus"));

  // While connected every change is published, and the bandwidth follows each name.
  client.log.Clear();
  client.SetLocalUserName("bob");
  EXPECT_EQ((Lines{"kelvara/name"}), FieldNames(*client.log.Sent()[0]()));
  EXPECT_EQ((Lines{"kelvara/bandwidth"}), FieldNames(*client.log.Sent()[1]()));
}

TEST_F(ClientSendTest, ConnectingAgainDisconnectsFirstAndAFailedStartLeavesNoLink) {
  Connect();
  EXPECT_STREQ("42", client.GetLocalSessionID());
  client.ConnectToServer("other", 2960);
  EXPECT_EQ((Lines{"SetQueryInProgress 0", "SetConnectStatus 0 0", "SetConnectStatus 1 0"}), window.Lines());
  EXPECT_STREQ("", client.GetLocalSessionID());

  RecordingShareWindow w2;
  TestClient failing(&w2, TestClient::FAILING_LINK);
  failing.ConnectToServer("server", 2960);
  EXPECT_FALSE(failing.IsLinkPresent());
  EXPECT_EQ((Lines{"SetQueryInProgress 0", "UpdateTitleBar",
                   "LogMessage 2 [Error, couldn't create connect thread! (Try quitting Kelvara, then Restarting "
                   "Networking)] session=null colour=none private=0"}),
            w2.Lines());
}

TEST_F(ClientSendTest, ALostConnectionDisconnectsFullyAndStartsTheReconnect) {
  Connect();
  client.StartQuery("*", "*");
  for (int i = 0; i < 3; i++) client.SendMessageToSessions(MessageOfSize(100 + i, 3000), false);
  window.Clear();
  ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_SESSION_DISCONNECTED));
  EXPECT_EQ((Lines{"SetQueryInProgress 0", "SetConnectStatus 0 0", "BeginAutoReconnect"}), window.Lines());
  EXPECT_FALSE(client.IsLinkPresent());
  EXPECT_STREQ("", client.GetLocalSessionID());
  // The query survives; the queued low-priority messages do not.
  EXPECT_TRUE(client.IsQueryActive());
  Connect();
  client.SendMessageToSessions(MessageOfSize(200, 100), false);
  EXPECT_EQ("200 D", Batches(client.log));
}

TEST_F(ClientSendTest, LowPriorityMessagesGoInBatchesOfAboutFourKilobytes) {
  // A first message (99) goes at once and puts a batch in flight; the case's messages queue
  // behind it and leave in batches, one after each drained event.
  const struct {
    std::vector<uint32> sizes;
    std::vector<std::string> batches;  // the log after each drained event
  } cases[] = {
      {{10000}, {"0 D", ""}},
      {{10000, 1000, 1000}, {"0 D", "1 2 D", ""}},
      {std::vector<uint32>(10, 1000), {"0 1 2 3 4 D", "5 6 7 8 9 D", ""}},
      {{4095, 100}, {"0 1 D", ""}},
      {{4096, 100}, {"0 D", "1 D", ""}},
  };
  for (const auto &c : cases) {
    Connect();
    client.SendMessageToSessions(MessageOfSize(99, 100), false);
    for (size_t i = 0; i < c.sizes.size(); i++) client.SendMessageToSessions(MessageOfSize((uint32)i, c.sizes[i]), false);
    EXPECT_EQ("99 D", Batches(client.log));
    for (size_t step = 0; step < c.batches.size(); step++) {
      client.log.Clear();
      ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_OUTPUT_DRAINED));
      EXPECT_EQ(c.batches[step], Batches(client.log)) << "case of " << c.sizes.size() << ", step " << step;
    }
  }
  // While a batch is in flight further sends only queue, whatever their number.
  Connect();
  client.SendMessageToSessions(MessageOfSize(1, 100), false);
  client.SendMessageToSessions(MessageOfSize(2, 100), false);
  client.SendMessageToSessions(MessageOfSize(3, 100), false);
  EXPECT_EQ("1 D", Batches(client.log));
  // High priority passes the queue at once.
  client.SendMessageToSessions(MessageOfSize(9, 100), true);
  EXPECT_EQ("1 D 9", Batches(client.log));
  client.log.Clear();
  ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_OUTPUT_DRAINED));
  EXPECT_EQ("2 3 D", Batches(client.log));

  // Removing the share drops what has not gone yet and removes both file folders at once.
  client.SendMessageToSessions(MessageOfSize(4, 100), false);
  client.log.Clear();
  client.RemoveFileSharing();
  MessageRef rm = OnlySent();
  EXPECT_EQ((uint32)PR_COMMAND_REMOVEDATA, rm()->what);
  EXPECT_EQ("kelvara/fi*es", StringField(*rm(), PR_NAME_KEYS));
  ASSERT_TRUE(client.InjectEvent(TRANSCEIVER_EVENT_OUTPUT_DRAINED));
  EXPECT_EQ("", Batches(client.log));
}

TEST_F(ClientSendTest, KeepAliveOnlyAfterThreeHundredSecondsWithoutTrafficEitherWay) {
  const bigtime_t T = 1000000000;
  const bigtime_t S = 1000000;
  const struct {
    bigtime_t sentAt, receivedAt, checkAt;  // receivedAt 0: nothing received
    bool noop;
  } cases[] = {
      {T, 0, T + 300 * S, false},
      {T, 0, T + 300 * S + 1, true},
      {T, T + 3301 * S, T + 3600 * S, false},  // received 299 s ago, nothing sent for an hour
      {T, T + 3300 * S, T + 3600 * S + 1, true},
  };
  for (const auto &c : cases) {
    Connect();
    client.now = c.sentAt;
    client.SendChatMessage("*", "hello");
    if (c.receivedAt) {
      client.now = c.receivedAt;
      client.MessageReceived(GetMessageFromPool(777));
    }
    client.log.Clear();
    client.now = c.checkAt;
    client.CheckServer();
    EXPECT_EQ(c.noop ? std::vector<uint32>{PR_COMMAND_NOOP} : std::vector<uint32>{}, client.log.SentWhats())
        << c.checkAt - T;
  }
  // Without a link there is nothing to keep alive.
  client.DisconnectFromServer();
  client.log.Clear();
  client.now = 6 * T;
  client.CheckServer();
  EXPECT_TRUE(client.log.SentWhats().empty());
}

TEST_F(ClientSendTest, QueriesStopThePreviousOneAndNumberTheirPingsForLife) {
  RecordingShareWindow w2;
  TestClient offline(&w2, TestClient::NULL_LINK);
  offline.StartQuery("*", "*");
  EXPECT_FALSE(offline.IsQueryActive());
  EXPECT_EQ(0u, offline.GetQueryCounter());
  EXPECT_TRUE(w2.Lines().empty());

  Connect();
  const struct {
    bool firewalled, reconnectFirst;
    const char *subscription;
    int32 count;
  } cases[] = {
      {false, false, "SUBSCRIBE:/*/*/kelvara/fi*/*.mp3", 0},
      {false, false, "SUBSCRIBE:/*/*/kelvara/fi*/*.mp3", 1},
      {true, true, "SUBSCRIBE:/*/*/kelvara/files/*.mp3", 2},
  };
  for (const auto &c : cases) {
    if (c.reconnectFirst) Connect();
    client.SetFirewalled(c.firewalled);
    client.log.Clear();
    window.Clear();
    client.StartQuery("*", "*.mp3");
    const std::vector<MessageRef> sent = client.log.Sent();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ((uint32)PR_COMMAND_REMOVEPARAMETERS, sent[0]()->what);
    EXPECT_EQ("SUBSCRIBE:*kelvara/fi*", StringField(*sent[0](), PR_NAME_KEYS));
    EXPECT_EQ((uint32)PR_COMMAND_JETTISONRESULTS, sent[1]()->what);
    EXPECT_EQ("kelvara/fi*/*", StringField(*sent[1](), PR_NAME_KEYS));
    EXPECT_EQ((uint32)PR_COMMAND_SETPARAMETERS, sent[2]()->what);
    EXPECT_EQ(Lines{c.subscription}, FieldNames(*sent[2]()));
    EXPECT_EQ((uint32)PR_COMMAND_PING, sent[3]()->what);
    int32 count = -1;
    ASSERT_EQ(0, sent[3]()->FindInt32("count", &count));
    EXPECT_EQ(c.count, count);
    EXPECT_EQ(Lines{"SetQueryInProgress 1"}, window.Lines());
    EXPECT_TRUE(client.IsQueryActive());
  }
  client.log.Clear();
  client.StopQuery();
  EXPECT_EQ((std::vector<uint32>{PR_COMMAND_REMOVEPARAMETERS, PR_COMMAND_JETTISONRESULTS}), client.log.SentWhats());
  EXPECT_FALSE(client.IsQueryActive());
}

TEST_F(ClientSendTest, UserMessagesAreAddressedToTheTargetsKelvaraNode) {
  Connect();
  client.now = 123456789;
  const struct {
    const char *target;
    const char *key;
    bool isPrivate;
  } chats[] = {
      {"*", "/*/*/kelvara", false},
      {"**", "/*/**/kelvara", true},
      {"", "/*//kelvara", true},
      {"17", "/*/17/kelvara", true},
  };
  for (const auto &c : chats) {
    client.SendChatMessage(c.target, "hi there");
    MessageRef m = OnlySent();
    EXPECT_EQ((uint32)NET_CLIENT_CHAT_TEXT, m()->what);
    const Lines expected = c.isPrivate ? Lines{PR_NAME_KEYS, "session", "text", "private"}
                                       : Lines{PR_NAME_KEYS, "session", "text"};
    EXPECT_EQ(expected, FieldNames(*m())) << c.target;
    EXPECT_EQ(c.key, StringField(*m(), PR_NAME_KEYS));
    EXPECT_EQ("42", StringField(*m(), "session"));
    EXPECT_EQ("hi there", StringField(*m(), "text"));
  }

  client.SendPing("17");
  MessageRef ping = OnlySent();
  EXPECT_EQ((uint32)NET_CLIENT_PING, ping()->what);
  EXPECT_EQ((Lines{PR_NAME_KEYS, "session", "when"}), FieldNames(*ping()));
  int64 when;
  ASSERT_EQ(0, ping()->FindInt64("when", &when));
  EXPECT_EQ(123456789, when);

  client.SendConnectBackRequestMessage("17", 7003);
  MessageRef back = OnlySent();
  EXPECT_EQ((uint32)NET_CLIENT_CONNECT_BACK_REQUEST, back()->what);
  EXPECT_EQ((Lines{PR_NAME_KEYS, "session", "port"}), FieldNames(*back()));
  int32 port;
  ASSERT_EQ(0, back()->FindInt32("port", &port));
  EXPECT_EQ(7003, port);

  client.DisconnectFromServer();
  client.SendChatMessage("*", "x");
  client.SendPing("17");
  client.SendConnectBackRequestMessage("17", 1);
  EXPECT_TRUE(client.log.Sent().empty());
}

TEST_F(ClientSendTest, UploadStatsArePublishedOnChangeOrWhenForced) {
  Connect();
  const struct {
    uint32 cur, max;
    bool force, sends;
  } steps[] = {
      {2, 5, false, true}, {2, 5, false, false}, {2, 5, true, true}, {3, 5, false, true}, {3, 6, false, true},
  };
  for (const auto &s : steps) {
    client.SetUploadStats(s.cur, s.max, s.force);
    const std::vector<MessageRef> sent = client.log.Sent();
    client.log.Clear();
    ASSERT_EQ(s.sends ? 1u : 0u, sent.size());
    if (!s.sends) continue;
    MessageRef stats;
    ASSERT_EQ(0, sent[0]()->FindMessage("kelvara/uploadstats", stats));
    int32 cur, max;
    ASSERT_EQ(0, stats()->FindInt32("cur", &cur));
    ASSERT_EQ(0, stats()->FindInt32("max", &max));
    EXPECT_EQ(s.cur, (uint32)cur);
    EXPECT_EQ(s.max, (uint32)max);
  }
  EXPECT_STREQ("kelvara/files/", client.GetFilesNodePath());
  client.SetFirewalled(true);
  EXPECT_STREQ("kelvara/fires/", client.GetFilesNodePath());
}

}  // namespace
