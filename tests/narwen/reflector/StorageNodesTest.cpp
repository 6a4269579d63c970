// Storage sessions without sockets: node storage by path, subtree archives and clones, node
// limits, path bounds, traversal pruning, result batching, jettisoning queued results, and
// routing helpers. All sessions are attached to one server on the test's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "narwen/message/MessageNesting.h"

using namespace narwen;
using namespace storagetest;

namespace {

std::string Path(const DataNode *n) {
  String p;
  if (n == NULL || n->GetNodePath(p, 0) != B_NO_ERROR) return "";
  return p.Cstr();
}

std::string Deep(uint32 clauses) {
  std::string p;
  for (uint32 i = 0; i < clauses; i++) p += (i ? "/n" : "n");
  return p;
}

int32 ValueAt(StorageReflectSession *s, const char *path) {
  DataNode *n = s->GetDataNode(path);
  int32 v = -999;
  if (n && n->GetDataPointer()) (void)n->GetDataPointer()->FindInt32("v", &v);
  return v;
}

std::vector<std::string> Keys(const DataNode *n) {
  std::vector<std::string> r;
  const DataNodeIndex *idx = n ? n->GetIndex() : NULL;
  for (uint32 i = 0; idx && i < idx->GetNumItems(); i++) r.push_back((*idx)[i].Cstr());
  return r;
}

class StorageNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = harness.Add();
    b = harness.Add();
    ASSERT_TRUE(a && b);
  }
  Harness harness;
  RecordingSession *a = NULL;
  RecordingSession *b = NULL;
};

TEST_F(StorageNodesTest, SetDataNodeCreatesOverwritesAndRefuses) {
  ASSERT_EQ(0, a->SetDataNode("p/q/r", Data("v", 1)));
  EXPECT_EQ(3u, a->GetCurrentNodeCount());
  EXPECT_EQ(1, ValueAt(a, "p/q/r"));
  EXPECT_EQ(StorageReflectSession::GetBlankMessage()(), a->GetDataNode("p/q")->GetDataPointer());

  EXPECT_EQ(-1, a->SetDataNode("p/q/r", Data("v", 2), false));  // overwrite not allowed
  EXPECT_EQ(1, ValueAt(a, "p/q/r"));
  EXPECT_EQ(-1, a->SetDataNode("p/new", Data("v", 2), true, false));  // creation not allowed
  EXPECT_EQ(0, a->SetDataNode("/abs/path", Data("v", 3)));  // absolute: nothing happens
  EXPECT_EQ(0, a->SetDataNode("", Data("v", 3)));
  EXPECT_EQ(3u, a->GetCurrentNodeCount());

  // Lookups: empty path is the session node; absolute paths reach other sessions.
  EXPECT_EQ(a->GetSessionNode()(), a->GetDataNode(""));
  const std::string absR = Path(a->GetDataNode("p/q/r"));
  EXPECT_EQ(a->GetDataNode("p/q/r"), b->GetDataNode(absR.c_str()));
  EXPECT_EQ(a->GetSessionNode()(), b->GetDataNode(a->GetSessionRootPath()));
  EXPECT_EQ(NULL, b->GetDataNode("p/q/r"));

  // Removal keeps the count equal to the nodes in the tree.
  ASSERT_EQ(0, a->RemoveDataNodes("p"));
  EXPECT_EQ(0u, a->GetCurrentNodeCount());
  EXPECT_EQ(NULL, a->GetDataNode("p"));
}

TEST_F(StorageNodesTest, PathsLongerThanTheClauseLimitAreRefused) {
  ASSERT_EQ(0, a->SetDataNode(Deep(MAX_NODE_PATH_CLAUSES).c_str(), Data("v", 1)));
  EXPECT_EQ(MAX_NODE_PATH_CLAUSES, a->GetCurrentNodeCount());
  EXPECT_EQ(-1, a->SetDataNode(Deep(MAX_NODE_PATH_CLAUSES + 1).c_str(), Data("v", 1)));
  EXPECT_EQ(MAX_NODE_PATH_CLAUSES, a->GetCurrentNodeCount());

  // The command path: a huge path is refused, nothing is made, nothing breaks.
  Message sd(PR_COMMAND_SETDATA);
  (void)sd.AddMessage(Deep(20000).c_str(), Data("v", 1));
  a->FromClient(sd);
  EXPECT_EQ(MAX_NODE_PATH_CLAUSES, a->GetCurrentNodeCount());

  // Ordered children cannot grow the tree below the deepest level either.
  Message ins(PR_COMMAND_INSERTORDEREDDATA);
  (void)ins.AddString(PR_NAME_KEYS, Deep(MAX_NODE_PATH_CLAUSES).c_str());
  (void)ins.AddMessage("x", Data("v", 2));
  a->FromClient(ins);
  EXPECT_EQ(MAX_NODE_PATH_CLAUSES, a->GetCurrentNodeCount());

  // Queries with huge paths and whole-tree archives of the deepest branch stay bounded.
  Message get(PR_COMMAND_GETDATA);
  (void)get.AddString(PR_NAME_KEYS, Deep(20000).c_str());
  (void)get.AddString(PR_NAME_KEYS, "*");
  b->FromClient(get);
  Message trees(PR_COMMAND_GETDATATREES);
  (void)trees.AddString(PR_NAME_KEYS, "n");
  b->FromClient(trees);
  ASSERT_FALSE(b->results.empty());
  EXPECT_EQ((uint32)PR_RESULT_DATATREES, b->results.back()()->what);
  ASSERT_EQ(0, a->RemoveDataNodes("*"));
  EXPECT_EQ(0u, a->GetCurrentNodeCount());
}

TEST(StorageNodeLimitTest, TheMaximumNodeCountStopsCreationNotOverwriting) {
  Harness h;
  (void)h.GetServer().GetCentralState().AddInt32(PR_NAME_MAX_NODES_PER_SESSION, 2);
  RecordingSession *s = h.Add();
  ASSERT_TRUE(s != NULL);
  EXPECT_EQ(2u, s->GetMaxNodeCount());
  ASSERT_EQ(0, s->SetDataNode("a", Data("v", 1)));
  ASSERT_EQ(0, s->SetDataNode("b", Data("v", 1)));
  EXPECT_EQ(-1, s->SetDataNode("c", Data("v", 1)));
  EXPECT_EQ(0, s->SetDataNode("a", Data("v", 2)));
  EXPECT_EQ(2, ValueAt(s, "a"));

  Message ins(PR_COMMAND_INSERTORDEREDDATA);
  (void)ins.AddString(PR_NAME_KEYS, "a");
  (void)ins.AddMessage("k", Data("v", 3));
  s->FromClient(ins);
  EXPECT_EQ(0u, s->GetDataNode("a")->CountChildren());
  EXPECT_FALSE(s->GetIndexingPresent());
  EXPECT_EQ(2u, s->GetCurrentNodeCount());
}

TEST_F(StorageNodesTest, ArchivesRestoreIndexedAndPlainChildren) {
  ASSERT_EQ(0, a->SetDataNode("src", Data("v", 1)));
  Message ins(PR_COMMAND_INSERTORDEREDDATA);
  (void)ins.AddString(PR_NAME_KEYS, "src");
  (void)ins.AddMessage("end", Data("v", 2));
  a->FromClient(ins);
  ASSERT_EQ(0, a->SetDataNode("src/y", Data("v", 3)));
  DataNode *src = a->GetDataNode("src");
  const std::vector<std::string> srcKeys = Keys(src);
  ASSERT_EQ(1u, srcKeys.size());

  Message archive;
  ASSERT_EQ(0, a->SaveNodeTreeToMessage(archive, src, true));
  MessageRef data, index, kids;
  ASSERT_EQ(0, archive.FindMessage(PR_NAME_NODEDATA, data));
  ASSERT_EQ(0, archive.FindMessage(PR_NAME_NODEINDEX, index));
  ASSERT_EQ(0, archive.FindMessage(PR_NAME_NODECHILDREN, kids));
  EXPECT_TRUE(kids()->HasName(srcKeys[0].c_str(), B_MESSAGE_TYPE));
  EXPECT_TRUE(kids()->HasName("y", B_MESSAGE_TYPE));

  // A node without children and without data saves as an empty message.
  Message empty;
  ASSERT_EQ(0, a->SaveNodeTreeToMessage(empty, a->GetDataNode("src/y"), false));
  EXPECT_TRUE(empty.IsEmpty());

  ASSERT_EQ(0, b->RestoreNodeTreeFromMessage(archive, "copy", true));
  DataNode *copy = b->GetDataNode("copy");
  ASSERT_TRUE(copy != NULL);
  EXPECT_EQ(1, ValueAt(b, "copy"));
  EXPECT_EQ(srcKeys, Keys(copy));  // the indexed child keeps its key as its name
  EXPECT_EQ(2, ValueAt(b, ("copy/" + srcKeys[0]).c_str()));
  EXPECT_EQ(3, ValueAt(b, "copy/y"));
  EXPECT_EQ(2u, copy->CountChildren());

  // Clone: the same shape at a new path, index entries included.
  ASSERT_EQ(0, b->CloneDataNodeSubtree(*src, "clone"));
  EXPECT_EQ(srcKeys, Keys(b->GetDataNode("clone")));
  EXPECT_EQ(3, ValueAt(b, "clone/y"));
  // Cloning a subtree into itself ends at the path bound instead of running forever.
  EXPECT_EQ(-1, a->CloneDataNodeSubtree(*src, "src/y/again", true, true));
}

int32 CountingCallback(StorageReflectSession *, DataNode &node, void *userData) {
  std::vector<std::string> &seen = *static_cast<std::vector<std::string> *>(userData);
  seen.push_back(node.GetNodeName().Cstr());
  if (node.GetNodeName() == "stop") return -1;
  if (node.GetNodeName() == "prune") return 2;
  return (int32)node.GetDepth();
}

TEST_F(StorageNodesTest, TraversalPrunesAndStopsAsTheCallbackSays) {
  ASSERT_EQ(0, a->SetDataNode("t1/x/prune", Data("v", 0)));
  ASSERT_EQ(0, a->SetDataNode("t1/x/after", Data("v", 0)));
  ASSERT_EQ(0, a->SetDataNode("t1/y/z", Data("v", 0)));
  ASSERT_EQ(0, b->SetDataNode("t1/x/other", Data("v", 0)));
  DataNode *root = a->GetGlobalRoot();

  StorageReflectSession::NodePathMatcher m;
  ASSERT_EQ(0, m.PutPathString("*/*/t1/*/*", Ref<QueryFilter>()));
  std::vector<std::string> seen;
  EXPECT_EQ(0, m.DoTraversal(CountingCallback, a, *root, false, &seen));
  // "prune" at depth 5 abandons the rest of a's t1 branch (after, y/z); b's nodes follow.
  EXPECT_EQ((std::vector<std::string>{"prune", "other"}), seen);

  ASSERT_EQ(0, a->SetDataNode("t2/stop", Data("v", 0)));
  ASSERT_EQ(0, b->SetDataNode("t2/late", Data("v", 0)));
  StorageReflectSession::NodePathMatcher m2;
  ASSERT_EQ(0, m2.PutPathString("*/*/t2/*", Ref<QueryFilter>()));
  seen.clear();
  EXPECT_EQ(-1, m2.DoTraversal(CountingCallback, a, *root, false, &seen));
  EXPECT_EQ((std::vector<std::string>{"stop"}), seen);

  // Two patterns leading to the same node pass it once.
  StorageReflectSession::NodePathMatcher m3;
  ASSERT_EQ(0, m3.PutPathString("*/*/t1", Ref<QueryFilter>()));
  ASSERT_EQ(0, m3.PutPathString("*/*/t*", Ref<QueryFilter>()));
  ASSERT_EQ(0, m3.PutPathString("*/*/t1/x", Ref<QueryFilter>()));
  seen.clear();
  (void)m3.DoTraversal(CountingCallback, a, *root, false, &seen);
  EXPECT_EQ((std::vector<std::string>{"t1", "x", "t2", "t1", "x", "t2"}), seen);
}

TEST_F(StorageNodesTest, ARemovalAfterAPendingUpdateOfTheSamePathComesLater) {
  b->FromClient(Message(PR_COMMAND_NOOP));
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool("SUBSCRIBE:n", true);
  b->FromClient(sub);
  b->results.clear();

  // Direct calls push nothing, so both updates wait in b's pending result.
  ASSERT_EQ(0, a->SetDataNode("n", Data("v", 1)));
  ASSERT_EQ(0, a->SetDataNode("n", Data("v", 2)));
  EXPECT_TRUE(b->results.empty());
  ASSERT_EQ(0, a->RemoveDataNodes("n"));  // pushes the pending updates first
  ASSERT_EQ(1u, b->results.size());
  EXPECT_EQ(2u, b->results[0]()->GetNumValuesInName((String(a->GetSessionRootPath()) + "/n").Cstr()));
  a->FromClient(Message(PR_COMMAND_NOOP));          // pushes the removal
  ASSERT_GE(b->results.size(), 2u);
  const Message &last = *b->results.back()();
  const char *removed;
  ASSERT_EQ(0, last.FindString(PR_NAME_REMOVED_DATAITEMS, 0, &removed));
  for (size_t i = 0; i + 1 < b->results.size(); i++)
    EXPECT_FALSE(b->results[i]()->HasName(PR_NAME_REMOVED_DATAITEMS));
}

TEST_F(StorageNodesTest, SessionsAreFoundAndMessagedByNodePath) {
  ASSERT_EQ(0, b->SetDataNode("here", Data("v", 0)));
  SessionResultTable found;
  ASSERT_EQ(0, a->FindMatchingSessions("here", Ref<QueryFilter>(), found, false));
  ASSERT_EQ(1u, found.GetNumItems());
  EXPECT_TRUE(found.ContainsKey(String(b->GetSessionIDString())));
  EXPECT_EQ(b, a->FindMatchingSession("here", Ref<QueryFilter>(), false)());
  EXPECT_EQ(NULL, a->FindMatchingSession("nowhere", Ref<QueryFilter>(), true)());
  found.Clear();
  ASSERT_EQ(0, a->FindMatchingSessions("", Ref<QueryFilter>(), found, true));
  EXPECT_EQ(2u, found.GetNumItems());

  ASSERT_EQ(0, a->SendMessageToMatchingSessions(GetMessageFromPool(77), "here", Ref<QueryFilter>(), false));
  ASSERT_EQ(1u, b->routed.size());
  EXPECT_EQ(77u, b->routed[0]()->what);
  ASSERT_EQ(0, a->SendMessageToMatchingSessions(GetMessageFromPool(78), "", Ref<QueryFilter>(), true));
  EXPECT_EQ(2u, b->routed.size());
  ASSERT_EQ(1u, a->results.size());  // the broadcast included the sender
  EXPECT_EQ(78u, a->results[0]()->what);
}

class JettisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender = harness.AddQueued();
    b = harness.AddQueued();
    c = harness.AddQueued();
    ASSERT_TRUE(sender && b && c);
  }
  static Queue<MessageRef> &QueueOf(StorageReflectSession *s) {
    return s->GetGateway()->GetOutgoingMessageQueue();
  }
  static void FromClient(StorageReflectSession *s, const Message &m) {
    s->CallMessageReceivedFromGateway(GetMessageFromPool(m), NULL);
  }
  Harness harness;
  StorageReflectSession *sender = NULL, *b = NULL, *c = NULL;
};

TEST_F(JettisonTest, AnotherSessionsJettisonNeverChangesARoutedMessage) {
  // A client sends a message that carries the data-result code; it is broadcast, and the very
  // same object waits in the queues of b and c.
  Message fake(PR_RESULT_DATAITEMS);
  (void)fake.AddMessage("/h/1/x", Data("v", 1));
  (void)fake.AddString(PR_NAME_REMOVED_DATAITEMS, "/h/1/y");
  FromClient(sender, fake);
  ASSERT_EQ(1u, QueueOf(b).GetNumItems());
  ASSERT_EQ(1u, QueueOf(c).GetNumItems());
  EXPECT_EQ(QueueOf(b)[0](), QueueOf(c)[0]());

  FromClient(b, Message(PR_COMMAND_JETTISONRESULTS));
  EXPECT_EQ(0u, QueueOf(b).GetNumItems());
  ASSERT_EQ(1u, QueueOf(c).GetNumItems());
  EXPECT_TRUE(*QueueOf(c)[0]() == fake);

  FromClient(sender, fake);
  Message some(PR_COMMAND_JETTISONRESULTS);
  (void)some.AddString(PR_NAME_KEYS, "/h/1/y");
  FromClient(b, some);
  ASSERT_EQ(1u, QueueOf(b).GetNumItems());
  EXPECT_FALSE(QueueOf(b)[0]()->HasName(PR_NAME_REMOVED_DATAITEMS));
  EXPECT_TRUE(QueueOf(b)[0]()->HasName("/h/1/x"));
  ASSERT_EQ(2u, QueueOf(c).GetNumItems());
  EXPECT_TRUE(*QueueOf(c)[1]() == fake);
}

// A result that waits behind others goes out as the very bytes it would have had, and a
// jettison still sifts its entries one by one.
TEST_F(JettisonTest, WaitingResultsKeepTheirBytesAndCanBeSifted) {
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool("SUBSCRIBE:*", true);
  FromClient(b, sub);
  QueueOf(b).Clear();
  ASSERT_EQ(0, sender->SetDataNode("a", Data("v", 1)));
  FromClient(sender, Message(PR_COMMAND_NOOP));
  ASSERT_EQ(0, sender->SetDataNode("b1", Data("v", 2)));
  ASSERT_EQ(0, sender->SetDataNode("b2", Data("v", 3)));
  FromClient(sender, Message(PR_COMMAND_NOOP));
  ASSERT_EQ(2u, QueueOf(b).GetNumItems());

  const String root = sender->GetSessionRootPath();
  Message want(PR_RESULT_DATAITEMS);
  (void)want.AddMessage(root + "/b1", Data("v", 2));
  (void)want.AddMessage(root + "/b2", Data("v", 3));
  const Message &waiting = *QueueOf(b)[1]();
  EXPECT_EQ(PR_RESULT_DATAITEMS, waiting.what);
  ASSERT_EQ(want.FlattenedSize(), waiting.FlattenedSize());
  ByteBufferRef got = waiting.GetFlattenedBytes(false);
  ByteBufferRef expected = want.GetFlattenedBytes(false);
  ASSERT_TRUE(got() && expected());
  EXPECT_TRUE(*got() == *expected());

  Message j(PR_COMMAND_JETTISONRESULTS);
  (void)j.AddString(PR_NAME_KEYS, "b1");
  FromClient(b, j);
  ASSERT_EQ(2u, QueueOf(b).GetNumItems());
  const Message &sifted = *QueueOf(b)[1]();
  EXPECT_EQ(1u, sifted.CountNames(B_ANY_TYPE));
  EXPECT_TRUE(sifted.HasName(root + "/b2"));
  EXPECT_TRUE(QueueOf(b)[0]()->HasName(root + "/a"));
}

TEST_F(JettisonTest, JettisonDropsMatchingSubscriptionResultsAndEmptyMessages) {
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool("SUBSCRIBE:*", true);
  FromClient(b, sub);
  QueueOf(b).Clear();
  ASSERT_EQ(0, sender->SetDataNode("keep", Data("v", 1)));
  ASSERT_EQ(0, sender->SetDataNode("drop", Data("v", 1)));
  FromClient(sender, Message(PR_COMMAND_NOOP));  // pushes b's pending result
  ASSERT_EQ(0, sender->SetDataNode("drop2", Data("v", 1)));
  FromClient(sender, Message(PR_COMMAND_NOOP));
  ASSERT_EQ(2u, QueueOf(b).GetNumItems());

  Message j(PR_COMMAND_JETTISONRESULTS);
  (void)j.AddString(PR_NAME_KEYS, "drop*");
  FromClient(b, j);
  ASSERT_EQ(1u, QueueOf(b).GetNumItems());  // the second message was left empty and dropped
  const Message &left = *QueueOf(b)[0]();
  EXPECT_EQ(1u, left.CountNames(B_ANY_TYPE));
  EXPECT_TRUE(left.HasName((sender->GetSessionRootPath() + "/keep").Cstr()));

  // Data-tree results: without an ID only those without one go; with one, the matching ones.
  Message t1(PR_COMMAND_GETDATATREES);
  FromClient(b, t1);
  Message t2(PR_COMMAND_GETDATATREES);
  (void)t2.AddString(PR_NAME_TREE_REQUEST_ID, "q1");
  FromClient(b, t2);
  FromClient(b, t2);
  ASSERT_EQ(4u, QueueOf(b).GetNumItems());
  FromClient(b, Message(PR_COMMAND_JETTISONDATATREES));
  EXPECT_EQ(3u, QueueOf(b).GetNumItems());
  Message jt(PR_COMMAND_JETTISONDATATREES);
  (void)jt.AddString(PR_NAME_TREE_REQUEST_ID, "q*");
  FromClient(b, jt);
  EXPECT_EQ(1u, QueueOf(b).GetNumItems());
}

TEST_F(JettisonTest, EncodingParameterSwitchesTheGatewayAndBack) {
  MessageIOGateway *gw = dynamic_cast<MessageIOGateway *>(b->GetGateway());
  ASSERT_TRUE(gw != NULL);
  Message sp(PR_COMMAND_SETPARAMETERS);
  (void)sp.AddInt32(PR_NAME_REPLY_ENCODING, MESSAGE_ENCODING_ZLIB_9);
  FromClient(b, sp);
  EXPECT_EQ((int32)MESSAGE_ENCODING_ZLIB_9, gw->GetOutgoingEncoding());
  Message rp(PR_COMMAND_REMOVEPARAMETERS);
  (void)rp.AddString(PR_NAME_KEYS, PR_NAME_REPLY_ENCODING);
  FromClient(b, rp);
  EXPECT_EQ((int32)MESSAGE_ENCODING_DEFAULT, gw->GetOutgoingEncoding());
}

TEST(StorageSharedDataTest, TheSharedRecordLivesFromTheFirstAttachToTheLastDetach) {
  Harness h;
  EXPECT_FALSE(h.GetServer().GetCentralState().HasName(SRS_SHARED_DATA_NAME));
  RecordingSession *s1 = h.Add();
  RecordingSession *s2 = h.Add();
  ASSERT_TRUE(s1 && s2);
  EXPECT_TRUE(h.GetServer().GetCentralState().HasName(SRS_SHARED_DATA_NAME));
  EXPECT_EQ(s1->GetGlobalRoot(), s2->GetGlobalRoot());
  // Both come from the same (default) host: one host node with two session nodes.
  ASSERT_EQ(1u, s1->GetGlobalRoot()->CountChildren());
  EXPECT_EQ(s1->GetSessionNode()()->GetParent(), s2->GetSessionNode()()->GetParent());
  EXPECT_EQ(2u, s1->GetSessionNode()()->GetParent()->CountChildren());
  h.GetServer().Cleanup();
  EXPECT_FALSE(h.GetServer().GetCentralState().HasName(SRS_SHARED_DATA_NAME));
}

}  // namespace

namespace {

// Replies built from stored nodes or from the client's own message never nest deeper than a
// reader accepts: the part that would is left out and the rest still arrives.
TEST_F(StorageNodesTest, RepliesStayWithinTheReadersNestingBound) {
  ASSERT_EQ(0, a->SetDataNode(Deep(50).c_str(), Data("v", 1)));
  ASSERT_EQ(0, a->SetDataNode("deepdata", Nested(7, MAX_MESSAGE_NESTING_DEPTH - 1)));
  struct {
    MessageRef request;
    uint32 what;
  } cases[] = {
      {GetMessageFromPool(PR_COMMAND_GETDATATREES), PR_RESULT_DATATREES},
      {Nested(END_PR_COMMANDS, MAX_MESSAGE_NESTING_DEPTH), PR_RESULT_UNIMPLEMENTED},
      {Nested(END_PR_COMMANDS, 3), PR_RESULT_UNIMPLEMENTED},
  };
  (void)cases[0].request()->AddString(PR_NAME_KEYS, "n");
  (void)cases[0].request()->AddString(PR_NAME_KEYS, "deepdata");
  for (auto &c : cases) {
    b->results.clear();
    b->FromClient(c.request);
    ASSERT_EQ(1u, b->results.size());
    const Message &reply = *b->results[0]();
    EXPECT_EQ(c.what, reply.what);
    EXPECT_LE(GetMessageNestingDepth(reply), (uint32)MAX_MESSAGE_NESTING_DEPTH);
  }
  // A short bounce keeps the message it rejects.
  EXPECT_TRUE(b->results[0]()->HasName(PR_NAME_REJECTED_MESSAGE));
}

TEST(MessageNesting, Depth) {
  EXPECT_EQ(1u, GetMessageNestingDepth(*Nested(1, 1)()));
  EXPECT_EQ(7u, GetMessageNestingDepth(*Nested(1, 7)()));
  EXPECT_EQ(6u, GetMessageNestingDepth(*Nested(1, 200)(), 5));  // stops past the limit
}

}  // namespace

namespace {

uint32 SubscriberCount(DataNode *n, const char *sessionID) {
  const uint32 *c = n ? n->GetSubscriberTable().GetValue(sessionID) : NULL;
  return c ? *c : 0;
}

// A session holds at most the configured number of subscriptions; one remove-parameters takes
// many of them off in one walk and leaves every node's subscriber count right, also where
// several removed paths matched the same node.
TEST(StorageSubscriptionLimitTest, BoundAndBatchRemoval) {
  Harness h;
  (void)h.GetServer().GetCentralState().AddInt32(PR_NAME_MAX_SUBSCRIPTIONS_PER_SESSION, 3);
  RecordingSession *owner = h.Add();
  RecordingSession *s = h.Add();
  ASSERT_TRUE(owner && s);
  EXPECT_EQ(3u, s->GetMaxSubscriptionCount());
  ASSERT_EQ(0, owner->SetDataNode("x", Data("v", 1)));
  ASSERT_EQ(0, owner->SetDataNode("y", Data("v", 1)));
  DataNode *x = owner->GetDataNode("x");
  DataNode *y = owner->GetDataNode("y");

  Message sub(PR_COMMAND_SETPARAMETERS);
  for (const char *p : {"SUBSCRIBE:x", "SUBSCRIBE:*", "SUBSCRIBE:y", "SUBSCRIBE:z", "SUBSCRIBE:w"})
    (void)sub.AddBool(p, true);
  s->FromClient(sub);
  EXPECT_EQ(3u, s->GetSubscriptionCount());
  EXPECT_EQ(2u, SubscriberCount(x, s->GetSessionIDString()));
  EXPECT_EQ(2u, SubscriberCount(y, s->GetSessionIDString()));
  // A refused path is no parameter either.
  s->results.clear();
  s->FromClient(Cmd(PR_COMMAND_GETPARAMETERS));
  ASSERT_EQ(1u, s->results.size());
  EXPECT_FALSE(s->results[0]()->HasName("SUBSCRIBE:z"));
  EXPECT_TRUE(s->results[0]()->HasName("SUBSCRIBE:y"));

  Message unsubXAll(PR_COMMAND_REMOVEPARAMETERS);
  (void)unsubXAll.AddString(PR_NAME_KEYS, "SUBSCRIBE:x");
  (void)unsubXAll.AddString(PR_NAME_KEYS, "SUBSCRIBE:\\*");
  s->FromClient(unsubXAll);
  EXPECT_EQ(1u, s->GetSubscriptionCount());
  EXPECT_EQ(0u, SubscriberCount(x, s->GetSessionIDString()));
  EXPECT_EQ(1u, SubscriberCount(y, s->GetSessionIDString()));

  // Room again for a new one.
  Message again(PR_COMMAND_SETPARAMETERS);
  (void)again.AddBool("SUBSCRIBE:x", true);
  s->FromClient(again);
  EXPECT_EQ(2u, s->GetSubscriptionCount());
  EXPECT_EQ(1u, SubscriberCount(x, s->GetSessionIDString()));
}

}  // namespace
