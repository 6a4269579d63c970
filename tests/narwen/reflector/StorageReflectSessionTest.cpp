// Storage sessions over real loopback connections: every storage command and result, the
// subscriptions with their quiet form and query filters, routing by node path, ordered
// indexes, parameters, privileges and ping.
#include "narwen/reflector/StorageReflectSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "narwen/regex/QueryFilter.h"

using namespace narwen;
using namespace storagetest;

namespace {

typedef std::vector<MessageRef> Results;

// All messages with that code.
Results WithCode(const Results &rs, uint32 what) {
  Results r;
  for (const MessageRef &m : rs)
    if (m()->what == what) r.push_back(m);
  return r;
}

// Field names of the message fields of every data result, in order of arrival.
std::vector<std::string> NodePaths(const Results &rs) {
  std::vector<std::string> r;
  for (const MessageRef &m : WithCode(rs, PR_RESULT_DATAITEMS)) {
    MessageFieldNameIterator it(*m(), B_MESSAGE_TYPE);
    const String *n;
    while ((n = it.GetNextFieldNameString()) != NULL) r.push_back(n->Cstr());
  }
  return r;
}

std::vector<std::string> RemovedPaths(const Results &rs) {
  std::vector<std::string> r;
  for (const MessageRef &m : WithCode(rs, PR_RESULT_DATAITEMS)) {
    const char *p;
    for (uint32 i = 0; m()->FindString(PR_NAME_REMOVED_DATAITEMS, i, &p) == B_NO_ERROR; i++) r.push_back(p);
  }
  return r;
}

// The "v" value of the last update of the path, or -999 when there is none.
int32 LastValue(const Results &rs, const std::string &path) {
  int32 ret = -999;
  for (const MessageRef &m : WithCode(rs, PR_RESULT_DATAITEMS)) {
    MessageRef d;
    for (uint32 i = 0; m()->FindMessage(path.c_str(), i, d) == B_NO_ERROR; i++) {
      int32 v;
      if (d()->FindInt32("v", &v) == B_NO_ERROR) ret = v;
      else ret = -1;  // a node with the blank message
    }
  }
  return ret;
}

std::vector<std::string> Strings(const Message &m, const char *name) {
  std::vector<std::string> r;
  const char *s;
  for (uint32 i = 0; m.FindString(name, i, &s) == B_NO_ERROR; i++) r.push_back(s);
  return r;
}

Message SetDataCmd(const char *path, int32 v) {
  Message m(PR_COMMAND_SETDATA);
  (void)m.AddMessage(path, Data("v", v));
  return m;
}

Message KeysCmd(uint32 what, const char *path) {
  Message m(what);
  (void)m.AddString(PR_NAME_KEYS, path);
  return m;
}

Message Subscribe(const char *path, bool quiet = false, const QueryFilter *filter = NULL) {
  Message m(PR_COMMAND_SETPARAMETERS);
  const String name = String(PR_NAME_SUBSCRIBE_PREFIX) + path;
  if (filter) {
    MessageRef archive = GetMessageFromPool(0);
    (void)filter->SaveToArchive(*archive());
    (void)m.AddMessage(name, archive);
  } else {
    (void)m.AddBool(name, true);
  }
  if (quiet) (void)m.AddBool(PR_NAME_SUBSCRIBE_QUIETLY, true);
  return m;
}

class StorageSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(NULL)); }

  bool StartServer(Message *centralState, uint32 maxMessageSize = 0xFFFFFFFF) {
    server.reset(new StorageServer);
    if (!server->Start(centralState, maxMessageSize)) return false;
    for (Client *c : {&a, &b, &c3}) {
      if (!c->Connect(server->GetPort())) return false;
    }
    rootA = a.GetRoot();
    rootB = b.GetRoot();
    rootC = c3.GetRoot();
    return !rootA.empty() && !rootB.empty() && !rootC.empty();
  }
  void TearDown() override {
    a.Close();
    b.Close();
    c3.Close();
    if (server) server->Stop();
  }

  std::unique_ptr<StorageServer> server;
  Client a, b, c3;
  std::string rootA, rootB, rootC;
};

TEST_F(StorageSessionTest, RootPathNamesTheHostAndTheSession) {
  EXPECT_EQ(0u, rootA.find(std::string("/") + LOOPBACK_HOST + "/"));
  EXPECT_NE(rootA, rootB);
}

TEST_F(StorageSessionTest, PingComesBackAsPongWithEveryField) {
  Message ping(PR_COMMAND_PING);
  (void)ping.AddString("s", "text");
  (void)ping.AddInt64("n", 1234567890123ll);
  (void)ping.AddMessage("m", Data("v", 5));
  ASSERT_TRUE(a.Send(ping));
  MessageRef pong = a.Receive();
  ASSERT_TRUE(pong() != NULL);
  EXPECT_EQ((uint32)PR_RESULT_PONG, pong()->what);
  ping.what = PR_RESULT_PONG;
  EXPECT_TRUE(*pong() == ping);
}

TEST_F(StorageSessionTest, CodesOfTheCommandRangeWithoutHandlerAreBouncedOthersRouted) {
  for (uint32 code : {0x21506330u /*!Pc0*/, 0x21506342u /*!PcB*/, 0x21506351u /*!PcQ*/}) {
    Message m(code);
    (void)m.AddInt32("tag", 7);
    ASSERT_TRUE(a.Send(m));
    MessageRef r = a.Receive();
    ASSERT_TRUE(r() != NULL);
    EXPECT_EQ((uint32)PR_RESULT_UNIMPLEMENTED, r()->what) << std::hex << code;
    MessageRef rejected;
    ASSERT_EQ(0, r()->FindMessage(PR_NAME_REJECTED_MESSAGE, rejected));
    EXPECT_EQ(code, rejected()->what);
  }
  // Just outside the range, and result codes, are ordinary messages: broadcast to the others.
  for (uint32 code : {0x2150632Fu /*!Pc/*/, 0x21506352u /*!PcR*/, (uint32)PR_RESULT_PARAMETERS}) {
    ASSERT_TRUE(a.Send(Message(code)));
    ASSERT_TRUE(a.Drain().empty());
    Results got = b.Drain();
    ASSERT_EQ(1u, got.size()) << std::hex << code;
    EXPECT_EQ(code, got[0]()->what);
    EXPECT_EQ(1u, c3.Drain().size());
  }
}

TEST_F(StorageSessionTest, ParametersAreStoredReportedAndRemoved) {
  Message sp(PR_COMMAND_SETPARAMETERS);
  (void)sp.AddString("custom", "yes");
  (void)sp.AddString(PR_NAME_SERVER_VERSION, "9.99");  // cannot hide the real figures
  (void)sp.AddString(PR_NAME_SESSION_ROOT, "/fake");
  (void)sp.AddInt32(PR_NAME_PRIVILEGE_BITS, -1);       // privileges are not the client's to set
  (void)sp.AddBool(PR_NAME_SUBSCRIBE_QUIETLY, true);   // not stored
  (void)sp.AddInt32(PR_NAME_MAX_UPDATE_MESSAGE_ITEMS, 7);
  ASSERT_TRUE(a.Send(sp));
  ASSERT_TRUE(a.Send(Message(PR_COMMAND_GETPARAMETERS)));
  Results got = WithCode(a.Drain(), PR_RESULT_PARAMETERS);
  ASSERT_EQ(1u, got.size());
  const Message &p = *got[0]();
  EXPECT_EQ((std::vector<std::string>{"yes"}), Strings(p, "custom"));
  EXPECT_EQ((std::vector<std::string>{"3.20"}), Strings(p, PR_NAME_SERVER_VERSION));
  EXPECT_EQ((std::vector<std::string>{rootA}), Strings(p, PR_NAME_SESSION_ROOT));
  EXPECT_FALSE(p.HasName(PR_NAME_PRIVILEGE_BITS));
  EXPECT_FALSE(p.HasName(PR_NAME_SUBSCRIBE_QUIETLY));
  int32 mx;
  EXPECT_EQ(0, p.FindInt32(PR_NAME_MAX_UPDATE_MESSAGE_ITEMS, &mx));
  EXPECT_EQ(7, mx);
  int64 v;
  EXPECT_EQ(0, p.FindInt64(PR_NAME_MAX_NODES_PER_SESSION, &v));
  EXPECT_EQ(0xFFFFFFFFll, v);
  for (const char *n : {PR_NAME_SERVER_MEM_AVAILABLE, PR_NAME_SERVER_MEM_USED, PR_NAME_SERVER_MEM_MAX,
                        PR_NAME_SERVER_UPTIME})
    EXPECT_EQ(0, p.FindInt64(n, &v)) << n;

  Message rp(PR_COMMAND_REMOVEPARAMETERS);
  (void)rp.AddString(PR_NAME_KEYS, "cust*");
  (void)rp.AddString(PR_NAME_KEYS, "custom");  // listed twice, removed once
  ASSERT_TRUE(a.Send(rp));
  ASSERT_TRUE(a.Send(Message(PR_COMMAND_GETPARAMETERS)));
  got = WithCode(a.Drain(), PR_RESULT_PARAMETERS);
  ASSERT_EQ(1u, got.size());
  EXPECT_FALSE(got[0]()->HasName("custom"));
  EXPECT_TRUE(got[0]()->HasName(PR_NAME_MAX_UPDATE_MESSAGE_ITEMS));
}

TEST_F(StorageSessionTest, SetAndGetDataLeaveOutOwnNodesUnlessReflectToSelf) {
  ASSERT_TRUE(a.Send(SetDataCmd("x", 1)));
  ASSERT_TRUE(a.Send(SetDataCmd("y/z", 2)));
  ASSERT_TRUE(a.Drain().empty());  // set-data is not answered

  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_GETDATA, "*")));
  Results got = b.Drain();
  EXPECT_EQ((std::vector<std::string>{rootA + "/x", rootA + "/y"}), NodePaths(got));
  EXPECT_EQ(1, LastValue(got, rootA + "/x"));
  EXPECT_EQ(-1, LastValue(got, rootA + "/y"));  // made on the way, with the blank message

  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_GETDATA, "y/z")));
  EXPECT_EQ(2, LastValue(b.Drain(), rootA + "/y/z"));

  // An absolute path reaches exactly one session's nodes.
  ASSERT_TRUE(c3.Send(SetDataCmd("x", 3)));
  ASSERT_TRUE(c3.Drain().empty());
  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_GETDATA, (rootC + "/x").c_str())));
  EXPECT_EQ((std::vector<std::string>{rootC + "/x"}), NodePaths(b.Drain()));

  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_GETDATA, "x")));
  EXPECT_EQ((std::vector<std::string>{rootC + "/x"}), NodePaths(a.Drain()));
  Message self(PR_COMMAND_SETPARAMETERS);
  (void)self.AddBool(PR_NAME_REFLECT_TO_SELF, true);
  ASSERT_TRUE(a.Send(self));
  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_GETDATA, "x")));
  EXPECT_EQ((std::vector<std::string>{rootA + "/x", rootC + "/x"}), NodePaths(a.Drain()));

  ASSERT_TRUE(a.Send(Message(PR_COMMAND_GETDATA)));  // no paths: no answer
  EXPECT_TRUE(a.Drain().empty());
}

TEST_F(StorageSessionTest, SubscriptionsSendCurrentDataThenChangesUnlessQuiet) {
  ASSERT_TRUE(a.Send(SetDataCmd("x", 1)));
  ASSERT_TRUE(a.Drain().empty());

  ASSERT_TRUE(b.Send(Subscribe("x")));
  Results got = b.Drain();
  EXPECT_EQ(1, LastValue(got, rootA + "/x"));
  ASSERT_TRUE(b.Send(Subscribe("x")));  // the same subscription again: current data again
  EXPECT_EQ(1, LastValue(b.Drain(), rootA + "/x"));

  ASSERT_TRUE(c3.Send(Subscribe("x", true)));  // quiet: nothing now
  EXPECT_TRUE(c3.Drain().empty());

  ASSERT_TRUE(a.Send(SetDataCmd("x", 2)));
  ASSERT_TRUE(a.Drain().empty());  // own changes are not reflected
  EXPECT_EQ(2, LastValue(b.Drain(), rootA + "/x"));
  EXPECT_EQ(2, LastValue(c3.Drain(), rootA + "/x"));

  // A quiet set-data changes the node without telling anybody.
  Message q = SetDataCmd("x", 3);
  (void)q.AddBool(PR_NAME_SET_QUIETLY, true);
  ASSERT_TRUE(a.Send(q));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_GETDATA, "x")));
  EXPECT_EQ(3, LastValue(b.Drain(), rootA + "/x"));

  // Removal is reported as "!SnRd"; a quiet removal is not.
  ASSERT_TRUE(a.Send(SetDataCmd("y", 1)));
  ASSERT_TRUE(b.Send(Subscribe("y")));
  ASSERT_TRUE(a.Drain().empty());
  (void)b.Drain();
  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_REMOVEDATA, "x")));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_EQ((std::vector<std::string>{rootA + "/x"}), RemovedPaths(b.Drain()));
  Message rq = KeysCmd(PR_COMMAND_REMOVEDATA, "y");
  (void)rq.AddBool(PR_NAME_REMOVE_QUIETLY, true);
  ASSERT_TRUE(a.Send(rq));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_GETDATA, "*")));
  EXPECT_TRUE(b.Drain().empty());

  // Unsubscribing ends the updates; disabling subscriptions stops them too.
  ASSERT_TRUE(a.Send(SetDataCmd("x", 4)));
  ASSERT_TRUE(a.Drain().empty());
  (void)b.Drain();
  Message rp = KeysCmd(PR_COMMAND_REMOVEPARAMETERS, "SUBSCRIBE:x");
  ASSERT_TRUE(b.Send(rp));
  Message dsub(PR_COMMAND_SETPARAMETERS);
  (void)dsub.AddBool(PR_NAME_DISABLE_SUBSCRIPTIONS, true);
  ASSERT_TRUE(c3.Send(dsub));
  (void)b.Drain();
  (void)c3.Drain();
  ASSERT_TRUE(a.Send(SetDataCmd("x", 5)));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
  EXPECT_TRUE(c3.Drain().empty());
}

TEST_F(StorageSessionTest, QueryFiltersOnSubscriptionsFollowTheData) {
  const Int32QueryFilter atLeast10("v", NQF_OP_GREATER_OR_EQUAL_TO, 10);
  ASSERT_TRUE(a.Send(SetDataCmd("f1", 5)));
  ASSERT_TRUE(a.Send(SetDataCmd("f2", 20)));
  ASSERT_TRUE(a.Drain().empty());

  ASSERT_TRUE(b.Send(Subscribe("f*", false, &atLeast10)));
  EXPECT_EQ((std::vector<std::string>{rootA + "/f2"}), NodePaths(b.Drain()));

  // f2 stops passing: reported removed; f1 starts passing: reported with its data.
  ASSERT_TRUE(a.Send(SetDataCmd("f2", 1)));
  ASSERT_TRUE(a.Send(SetDataCmd("f1", 50)));
  ASSERT_TRUE(a.Drain().empty());
  Results got = b.Drain();
  EXPECT_EQ((std::vector<std::string>{rootA + "/f2"}), RemovedPaths(got));
  EXPECT_EQ((std::vector<std::string>{rootA + "/f1"}), NodePaths(got));
  EXPECT_EQ(50, LastValue(got, rootA + "/f1"));

  // A new node that fails the filter is not reported at all.
  ASSERT_TRUE(a.Send(SetDataCmd("f3", 2)));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());

  // Changing the filter reports what the new one accepts and the old one did not, and the
  // reverse as removed.
  const Int32QueryFilter below10("v", NQF_OP_LESS_THAN, 10);
  ASSERT_TRUE(b.Send(Subscribe("f*", true, &below10)));
  got = b.Drain();
  EXPECT_EQ((std::vector<std::string>{rootA + "/f1"}), RemovedPaths(got));
  EXPECT_EQ((std::vector<std::string>{rootA + "/f2", rootA + "/f3"}), NodePaths(got));
}

TEST_F(StorageSessionTest, FilterArchivesPairWithPathsByIndex) {
  ASSERT_TRUE(a.Send(SetDataCmd("f1", 5)));
  ASSERT_TRUE(a.Send(SetDataCmd("f2", 20)));
  ASSERT_TRUE(a.Send(SetDataCmd("g1", 5)));
  ASSERT_TRUE(a.Drain().empty());

  // Two paths and one filter archive: the filter belongs to the first path only, so every
  // "g" node comes back whatever its value.
  const Int32QueryFilter atLeast10("v", NQF_OP_GREATER_OR_EQUAL_TO, 10);
  Message get = KeysCmd(PR_COMMAND_GETDATA, "f*");
  (void)get.AddString(PR_NAME_KEYS, "g*");
  MessageRef archive = GetMessageFromPool(0);
  ASSERT_EQ(B_NO_ERROR, atLeast10.SaveToArchive(*archive()));
  ASSERT_EQ(B_NO_ERROR, get.AddMessage(PR_NAME_FILTERS, archive));
  ASSERT_TRUE(b.Send(get));
  EXPECT_EQ((std::vector<std::string>{rootA + "/f2", rootA + "/g1"}), NodePaths(b.Drain()));
}

TEST_F(StorageSessionTest, ItemLimitCutsDataResults) {
  Message sp(PR_COMMAND_SETPARAMETERS);
  (void)sp.AddInt32(PR_NAME_MAX_UPDATE_MESSAGE_ITEMS, 1);
  ASSERT_TRUE(b.Send(sp));
  ASSERT_TRUE(b.Send(Subscribe("n*", true)));
  (void)b.Drain();
  Message sd(PR_COMMAND_SETDATA);
  for (int i = 0; i < 4; i++) (void)sd.AddMessage((std::string("n") + std::to_string(i)).c_str(), Data("v", i));
  ASSERT_TRUE(a.Send(sd));
  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_REMOVEDATA, "n*")));
  ASSERT_TRUE(a.Drain().empty());
  Results got = WithCode(b.Drain(), PR_RESULT_DATAITEMS);
  ASSERT_EQ(8u, got.size());  // four updates, four removals, one field each
  for (const MessageRef &m : got) EXPECT_EQ(1u, m()->CountNames(B_ANY_TYPE));
  EXPECT_EQ(4u, RemovedPaths(got).size());

  // Back to the default of 50 after removing the parameter: one message for all four.
  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_REMOVEPARAMETERS, PR_NAME_MAX_UPDATE_MESSAGE_ITEMS)));
  (void)b.Drain();
  ASSERT_TRUE(a.Send(sd));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_EQ(1u, WithCode(b.Drain(), PR_RESULT_DATAITEMS).size());
}

TEST_F(StorageSessionTest, MessagesAreRoutedToTheSessionsWhoseNodesMatch) {
  ASSERT_TRUE(b.Send(SetDataCmd("inbox", 0)));
  ASSERT_TRUE(c3.Send(SetDataCmd("other", 0)));
  ASSERT_TRUE(b.Drain().empty());
  ASSERT_TRUE(c3.Drain().empty());

  Message chat(0x1001);
  (void)chat.AddString(PR_NAME_KEYS, "inbox");
  (void)chat.AddString(PR_NAME_SESSION, "forged");
  ASSERT_TRUE(a.Send(chat));
  ASSERT_TRUE(a.Drain().empty());
  Results got = b.Drain();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0x1001u, got[0]()->what);
  const std::string idA = rootA.substr(rootA.rfind('/') + 1);
  EXPECT_EQ((std::vector<std::string>{idA}), Strings(*got[0](), PR_NAME_SESSION));
  EXPECT_TRUE(c3.Drain().empty());

  // An absolute path names one session; a path that matches nothing reaches nobody.
  Message direct(0x1002);
  (void)direct.AddString(PR_NAME_KEYS, (rootC + "/*").c_str());
  ASSERT_TRUE(a.Send(direct));
  Message nowhere(0x1003);
  (void)nowhere.AddString(PR_NAME_KEYS, "no-such-node");
  ASSERT_TRUE(a.Send(nowhere));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
  got = c3.Drain();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0x1002u, got[0]()->what);

  // Two matching depth-3 nodes of one session: delivered once per node.
  ASSERT_TRUE(b.Send(SetDataCmd("inbox2", 0)));
  ASSERT_TRUE(b.Drain().empty());
  Message twice(0x1004);
  (void)twice.AddString(PR_NAME_KEYS, "inbox*");
  ASSERT_TRUE(a.Send(twice));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_EQ(2u, b.Drain().size());

  // The default route: messages without "!SnKy" follow the route parameter, until it goes.
  Message route(PR_COMMAND_SETPARAMETERS);
  (void)route.AddString(PR_NAME_KEYS, "other");
  ASSERT_TRUE(a.Send(route));
  ASSERT_TRUE(a.Send(Message(0x1005)));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
  EXPECT_EQ(1u, c3.Drain().size());
  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_REMOVEPARAMETERS, PR_NAME_KEYS)));
  ASSERT_TRUE(a.Send(Message(0x1006)));
  ASSERT_TRUE(a.Drain().empty());
  EXPECT_EQ(1u, b.Drain().size());
  EXPECT_EQ(1u, c3.Drain().size());
}

TEST_F(StorageSessionTest, OrderedIndexesAreReportedInsertedReorderedAndListed) {
  ASSERT_TRUE(a.Send(SetDataCmd("list", 0)));
  ASSERT_TRUE(b.Send(Subscribe("list", true)));
  ASSERT_TRUE(b.Send(Subscribe("list/*", true)));
  (void)b.Drain();
  ASSERT_TRUE(a.Send(Subscribe("list", true)));  // its own index changes reach it too
  (void)a.Drain();

  // Generated names continue a node's own counter (which a pooled node keeps), so the test
  // reads them from the reports.
  const std::string list = rootA + "/list";
  auto opsOf = [&list](const Results &rs) {
    std::vector<std::string> ops;
    for (const MessageRef &m : WithCode(rs, PR_RESULT_INDEXUPDATED))
      for (const std::string &s : Strings(*m(), list.c_str())) ops.push_back(s);
    return ops;
  };
  Message ins = KeysCmd(PR_COMMAND_INSERTORDEREDDATA, "list");
  (void)ins.AddMessage("end", Data("v", 10));
  (void)ins.AddMessage("end", Data("v", 11));
  ASSERT_TRUE(a.Send(ins));
  std::vector<std::string> ops = opsOf(a.Drain());
  ASSERT_EQ(2u, ops.size());
  ASSERT_EQ("i0:", ops[0].substr(0, 3));
  ASSERT_EQ("i1:", ops[1].substr(0, 3));
  const std::string n0 = ops[0].substr(3), n1 = ops[1].substr(3);
  EXPECT_EQ('I', n0[0]);

  Message ins2 = KeysCmd(PR_COMMAND_INSERTORDEREDDATA, "list");
  (void)ins2.AddMessage(n1.c_str(), Data("v", 12));  // before n1
  ASSERT_TRUE(a.Send(ins2));
  ops = opsOf(a.Drain());
  ASSERT_EQ(1u, ops.size());
  ASSERT_EQ("i1:", ops[0].substr(0, 3));
  const std::string n2 = ops[0].substr(3);

  Results got = b.Drain();
  EXPECT_EQ((std::vector<std::string>{list + "/" + n0, list + "/" + n1, list + "/" + n2}), NodePaths(got));
  EXPECT_EQ(12, LastValue(got, list + "/" + n2));
  EXPECT_EQ((std::vector<std::string>{"i0:" + n0, "i1:" + n1, "i1:" + n2}), opsOf(got));

  Message reorder(PR_COMMAND_REORDERDATA);
  (void)reorder.AddString(("list/" + n0).c_str(), n1.c_str());  // n0 before n1: n2 n0 n1
  ASSERT_TRUE(a.Send(reorder));
  EXPECT_EQ((std::vector<std::string>{"r0:" + n0, "i1:" + n0}), opsOf(a.Drain()));
  EXPECT_EQ((std::vector<std::string>{"r0:" + n0, "i1:" + n0}), opsOf(b.Drain()));

  ASSERT_TRUE(c3.Send(KeysCmd(PR_COMMAND_GETDATA, "list")));
  got = WithCode(c3.Drain(), PR_RESULT_INDEXUPDATED);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((std::vector<std::string>{"c", "i0:" + n2, "i1:" + n0, "i2:" + n1}),
            Strings(*got[0](), list.c_str()));

  // Own indexed nodes are listed for their owner once it has indexed something.
  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_GETDATA, "list/*")));
  EXPECT_EQ(3u, NodePaths(a.Drain()).size());
}

TEST_F(StorageSessionTest, RemoveDataReachesOnlyOwnNodesBelowTheSessionNode) {
  ASSERT_TRUE(a.Send(SetDataCmd("p/q/r", 1)));
  ASSERT_TRUE(a.Send(SetDataCmd("s", 1)));
  ASSERT_TRUE(b.Send(SetDataCmd("p", 2)));
  ASSERT_TRUE(b.Drain().empty());
  ASSERT_TRUE(c3.Send(Subscribe("p", true)));
  ASSERT_TRUE(c3.Send(Subscribe("p/*/*", true)));
  ASSERT_TRUE(c3.Send(Subscribe("p/q", true)));
  (void)c3.Drain();

  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_REMOVEDATA, "*")));
  ASSERT_TRUE(a.Drain().empty());
  // Descendants are reported before their ancestors.
  EXPECT_EQ((std::vector<std::string>{rootA + "/p/q/r", rootA + "/p/q", rootA + "/p"}),
            RemovedPaths(c3.Drain()));
  ASSERT_TRUE(c3.Send(KeysCmd(PR_COMMAND_GETDATA, "*")));
  EXPECT_EQ((std::vector<std::string>{rootB + "/p"}), NodePaths(c3.Drain()));

  ASSERT_TRUE(a.Send(KeysCmd(PR_COMMAND_REMOVEDATA, (rootB + "/p").c_str())));  // not its own
  ASSERT_TRUE(a.Drain().empty());
  ASSERT_TRUE(c3.Send(KeysCmd(PR_COMMAND_GETDATA, "*")));
  EXPECT_EQ((std::vector<std::string>{rootB + "/p"}), NodePaths(c3.Drain()));
}

TEST_F(StorageSessionTest, DataTreesCarryWholeSubtrees) {
  ASSERT_TRUE(a.Send(SetDataCmd("t/leaf", 7)));
  Message ins = KeysCmd(PR_COMMAND_INSERTORDEREDDATA, "t");
  (void)ins.AddMessage("x", Data("v", 8));
  ASSERT_TRUE(a.Send(ins));
  ASSERT_TRUE(a.Drain().empty());

  Message req = KeysCmd(PR_COMMAND_GETDATATREES, "t");
  (void)req.AddString(PR_NAME_TREE_REQUEST_ID, "req1");
  ASSERT_TRUE(b.Send(req));
  Results got = WithCode(b.Drain(), PR_RESULT_DATATREES);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((std::vector<std::string>{"req1"}), Strings(*got[0](), PR_NAME_TREE_REQUEST_ID));
  MessageRef tree, kids, leaf, index, data;
  ASSERT_EQ(0, got[0]()->FindMessage((rootA + "/t").c_str(), tree));
  ASSERT_EQ(0, tree()->FindMessage(PR_NAME_NODEDATA, data));
  ASSERT_EQ(0, tree()->FindMessage(PR_NAME_NODEINDEX, index));
  const std::vector<std::string> keys = Strings(*index(), PR_NAME_KEYS);
  ASSERT_EQ(1u, keys.size());
  ASSERT_EQ(0, tree()->FindMessage(PR_NAME_NODECHILDREN, kids));
  EXPECT_TRUE(kids()->HasName(keys[0].c_str(), B_MESSAGE_TYPE));
  ASSERT_EQ(0, kids()->FindMessage("leaf", leaf));
  ASSERT_EQ(0, leaf()->FindMessage(PR_NAME_NODEDATA, data));
  int32 v;
  EXPECT_EQ(0, data()->FindInt32("v", &v));
  EXPECT_EQ(7, v);

  // Answered also when nothing matches.
  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_GETDATATREES, "none")));
  got = WithCode(b.Drain(), PR_RESULT_DATATREES);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(0u, got[0]()->CountNames(B_ANY_TYPE));
}

TEST_F(StorageSessionTest, BatchHandlesEachContainedMessageInTurn) {
  Message batch(PR_COMMAND_BATCH);
  (void)batch.AddMessage(PR_NAME_KEYS, GetMessageFromPool(SetDataCmd("bx", 1)));
  MessageRef ping = GetMessageFromPool(PR_COMMAND_PING);
  (void)ping()->AddInt32("n", 1);
  (void)batch.AddMessage(PR_NAME_KEYS, ping);
  MessageRef inner = GetMessageFromPool(PR_COMMAND_BATCH);
  (void)inner()->AddMessage(PR_NAME_KEYS, GetMessageFromPool(SetDataCmd("by", 2)));
  (void)batch.AddMessage(PR_NAME_KEYS, inner);
  (void)batch.AddMessage(PR_NAME_KEYS, GetMessageFromPool(Message(PR_COMMAND_NOOP)));
  ASSERT_TRUE(a.Send(batch));
  Results got = a.Drain();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((uint32)PR_RESULT_PONG, got[0]()->what);
  ASSERT_TRUE(b.Send(KeysCmd(PR_COMMAND_GETDATA, "b*")));
  EXPECT_EQ((std::vector<std::string>{rootA + "/bx", rootA + "/by"}), NodePaths(b.Drain()));
}

TEST_F(StorageSessionTest, PrivilegedCommandsAreRefusedWithoutPrivileges) {
  ASSERT_TRUE(b.Send(SetDataCmd("x", 1)));
  ASSERT_TRUE(b.Drain().empty());
  for (uint32 code : {(uint32)PR_COMMAND_KICK, (uint32)PR_COMMAND_ADDBANS, (uint32)PR_COMMAND_REMOVEBANS,
                      (uint32)PR_COMMAND_ADDREQUIRES, (uint32)PR_COMMAND_REMOVEREQUIRES}) {
    ASSERT_TRUE(a.Send(KeysCmd(code, "x")));
    Results got = a.Drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ((uint32)PR_RESULT_ACCESSDENIED, got[0]()->what);
    MessageRef rejected;
    ASSERT_EQ(0, got[0]()->FindMessage(PR_NAME_REJECTED_MESSAGE, rejected));
    EXPECT_EQ(code, rejected()->what);
  }
  ASSERT_TRUE(b.Send(Message(PR_COMMAND_NOOP)));
  EXPECT_TRUE(b.Drain().empty());  // still connected
}

// The central state grants privileges by host name pattern under "priv0".."priv3"; "priv3"
// grants every bit. The other spelling of the all-privileges key grants nothing.
TEST(StoragePrivilegesTest, PrivilegeKeysOfTheCentralStateGrantBits) {
  struct Case {
    const char *key;
    const char *pattern;
    int32 expectedBits;  // 0: no "!Priv" at all
  } cases[] = {
      {"priv0", "127.0.0.*", 1}, {"priv2", "*", 4}, {"priv3", "127.*", -1},
      {"fidd1", "*", 0},         {"priv1", "10.*", 0},
  };
  for (const Case &c : cases) {
    StorageServer server;
    Message state;
    (void)state.AddString(c.key, "no.match");
    (void)state.AddString(c.key, c.pattern);
    ASSERT_TRUE(server.Start(&state));
    Client cl;
    ASSERT_TRUE(cl.Connect(server.GetPort()));
    ASSERT_TRUE(cl.Send(Message(PR_COMMAND_GETPARAMETERS)));
    Results got = WithCode(cl.Drain(), PR_RESULT_PARAMETERS);
    ASSERT_EQ(1u, got.size());
    int32 bits = 0;
    (void)got[0]()->FindInt32(PR_NAME_PRIVILEGE_BITS, &bits);
    EXPECT_EQ(c.expectedBits, bits) << c.key << " " << c.pattern;
  }
}

TEST(StoragePrivilegesTest, KickEndsOtherSessionsButNeverTheKicker) {
  StorageServer server;
  Message state;
  (void)state.AddString("priv0", "*");
  ASSERT_TRUE(server.Start(&state));
  Client kicker, victim;
  ASSERT_TRUE(kicker.Connect(server.GetPort()));
  ASSERT_TRUE(victim.Connect(server.GetPort()));
  ASSERT_TRUE(kicker.Send(SetDataCmd("me", 1)));
  ASSERT_TRUE(victim.Send(SetDataCmd("you", 1)));
  ASSERT_TRUE(victim.Drain().empty());
  ASSERT_TRUE(kicker.Send(KeysCmd(PR_COMMAND_KICK, "me")));
  ASSERT_TRUE(kicker.Drain().empty());
  ASSERT_TRUE(victim.Send(Message(PR_COMMAND_NOOP)));
  ASSERT_TRUE(victim.Drain().empty());  // not named: stays
  ASSERT_TRUE(kicker.Send(KeysCmd(PR_COMMAND_KICK, "you")));
  ASSERT_TRUE(kicker.Drain().empty());
  EXPECT_TRUE(victim.Receive(5000)() == NULL);  // closed by the server
  ASSERT_TRUE(kicker.Send(Message(PR_COMMAND_NOOP)));
  EXPECT_TRUE(kicker.Drain().empty());
}

TEST_F(StorageSessionTest, DetachReportsEveryNodeOfTheSessionRemoved) {
  ASSERT_TRUE(a.Send(SetDataCmd("d1/d2", 1)));
  ASSERT_TRUE(a.Drain().empty());
  ASSERT_TRUE(b.Send(Subscribe("d1", true)));
  ASSERT_TRUE(b.Send(Subscribe("d1/d2", true)));
  (void)b.Drain();
  // A subscription to session nodes sees a new session arrive.
  ASSERT_TRUE(b.Send(Subscribe("/*/*", true)));
  (void)b.Drain();
  a.Close();
  std::vector<std::string> removed;
  for (int i = 0; i < 200 && removed.size() < 3; i++) {
    for (const std::string &p : RemovedPaths(b.Drain())) removed.push_back(p);
  }
  EXPECT_EQ((std::vector<std::string>{rootA + "/d1/d2", rootA + "/d1", rootA}), removed);

  Client late;
  ASSERT_TRUE(late.Connect(server->GetPort()));
  const std::string rootLate = late.GetRoot();
  EXPECT_EQ((std::vector<std::string>{rootLate}), NodePaths(b.Drain()));
}

TEST(StorageLimitsTest, MessagesAboveTheFactoryLimitCloseTheConnection) {
  StorageServer server;
  ASSERT_TRUE(server.Start(NULL, 1000));
  Client cl;
  ASSERT_TRUE(cl.Connect(server.GetPort()));
  Message small(PR_COMMAND_PING);
  ASSERT_TRUE(cl.Send(small));
  ASSERT_TRUE(cl.Receive()() != NULL);
  Message big(PR_COMMAND_PING);
  (void)big.AddString("pad", std::string(2000, 'p').c_str());
  ASSERT_TRUE(cl.Send(big));
  EXPECT_TRUE(cl.Receive()() == NULL);
}

}  // namespace

// Routing keeps one matcher per distinct path list, within its bound, and a kept matcher
// still finds the nodes as they are now; lists that concatenate alike stay apart.
TEST(StorageRoutingTest, RouteMatchersAreKeptPerPathListAndBounded) {
  Harness h;
  RecordingSession *a = h.Add();
  RecordingSession *b = h.Add();
  ASSERT_TRUE(a && b);
  b->FromClient(SetDataCmd("ab", 1));
  auto route = [&](std::vector<const char *> paths) {
    Message m(0x2001);
    for (const char *p : paths) (void)m.AddString(PR_NAME_KEYS, p);
    b->routed.clear();
    a->FromClient(m);
    return b->routed.size();
  };
  EXPECT_EQ(1u, route({"ab"}));
  EXPECT_EQ(0u, route({"a", "b"}));
  EXPECT_EQ(1u, route({"ab"}));
  EXPECT_EQ(2u, a->GetRouteMatcherCache().GetNumEntries());
  // The kept matcher meets a node made after it was built.
  b->FromClient(SetDataCmd("a", 2));
  EXPECT_EQ(1u, route({"a", "b"}));

  const uint32 bound = a->GetRouteMatcherCache().GetMaxEntries();
  char path[32];
  for (uint32 i = 0; i < 3 * bound; i++) {
    snprintf(path, sizeof(path), "n%u", (unsigned)i);
    EXPECT_EQ(0u, route({path}));
    EXPECT_LE(a->GetRouteMatcherCache().GetNumEntries(), bound);
  }
  EXPECT_EQ(1u, route({"ab"}));  // evicted long ago: built again, same result
}

namespace {

// A session that, once armed, makes a node of its own the first time a routed message reaches
// it: the tree changes shape in the middle of a delivery.
class NodeMakingSession : public RecordingSession {
 public:
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                          void *userData) {
    RecordingSession::MessageReceivedFromSession(from, msg, userData);
    if (&from != this && armed && !made) {
      made = true;
      FromClient(SetDataCmd("made", 1));
    }
  }
  bool armed = false;
  bool made = false;
};

}  // namespace

// A route taken again goes where a walk of the tree as it is now would go: to sessions and
// nodes that came after it was first taken, not to nodes that went, to the sender itself only
// while it asks for that, and exactly once per session also when a receiver changes the tree
// during the delivery.
TEST(StorageRoutingTest, RepeatedRoutesFollowTheTreeAsItIsNow) {
  Harness h;
  RecordingSession *a = h.Add();
  NodeMakingSession *m = new NodeMakingSession;  // early in the walk's order
  ASSERT_EQ(B_NO_ERROR, h.GetServer().AddNewSession(AbstractReflectSessionRef(m), -1));
  RecordingSession *b = h.Add();
  RecordingSession *c = h.Add();
  ASSERT_TRUE(a && b && c);
  std::vector<RecordingSession *> all = {a, m, b, c};
  for (RecordingSession *s : all) s->FromClient(SetDataCmd("x", 1));
  auto route = [&]() {
    for (RecordingSession *s : all) s->routed.clear();
    a->results.clear();
    a->FromClient(KeysCmd(0x2002, "x"));
    std::vector<size_t> got;
    for (RecordingSession *s : all) got.push_back(s->routed.size());
    // What the sender routes to itself is recorded with its results.
    for (const MessageRef &r : a->results) got[0] += (r()->what == 0x2002) ? 1 : 0;
    return got;
  };
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 1}), route());
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 1}), route());

  RecordingSession *d = h.Add();  // a newcomer with the node
  ASSERT_TRUE(d);
  all.push_back(d);
  d->FromClient(SetDataCmd("x", 1));
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 1, 1}), route());

  Message rm(PR_COMMAND_REMOVEDATA);  // c's node goes
  (void)rm.AddString(PR_NAME_KEYS, "x");
  c->FromClient(rm);
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 0, 1}), route());

  Message self(PR_COMMAND_SETPARAMETERS);
  (void)self.AddBool(PR_NAME_REFLECT_TO_SELF, true);
  a->FromClient(self);
  EXPECT_EQ((std::vector<size_t>{1, 1, 1, 0, 1}), route());
  Message noSelf(PR_COMMAND_REMOVEPARAMETERS);
  (void)noSelf.AddString(PR_NAME_KEYS, PR_NAME_REFLECT_TO_SELF);
  a->FromClient(noSelf);
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 0, 1}), route());

  m->armed = true;  // makes its node while this one is being delivered
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 0, 1}), route());
  EXPECT_TRUE(m->made);
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 0, 1}), route());
}
