// DataNode: paths, children, ordered indexes, subscriber counts and the node pool.
#include "narwen/reflector/DataNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StorageTestUtil.h"

using namespace narwen;
using namespace storagetest;

namespace {

DataNodeRef MakeNode(const char *name, const MessageRef &data = MessageRef()) {
  DataNode *n = GetDataNodePool().ObtainObject();
  n->Init(name, data);
  return DataNodeRef(n);
}

std::vector<std::string> IndexOf(const DataNode &n) {
  std::vector<std::string> r;
  const DataNodeIndex *idx = n.GetIndex();
  for (uint32 i = 0; idx && i < idx->GetNumItems(); i++) r.push_back((*idx)[i].Cstr());
  return r;
}

class DataNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureSetup(); }
};

TEST_F(DataNodeTest, PathsAndClausesFollowTheAncestors) {
  DataNodeRef root = MakeNode("");
  DataNodeRef h = MakeNode("h"), s = MakeNode("s"), a = MakeNode("a");
  ASSERT_EQ(0, root()->PutChild(h, NULL, NULL));
  ASSERT_EQ(0, h()->PutChild(s, NULL, NULL));
  ASSERT_EQ(0, s()->PutChild(a, NULL, NULL));
  EXPECT_EQ(3u, a()->GetDepth());

  struct Case {
    const DataNode *node;
    uint32 startDepth;
    const char *expected;
  } cases[] = {
      {root(), 0, "/"}, {root(), 1, ""},      {a(), 0, "/h/s/a"}, {a(), 1, "h/s/a"},
      {a(), 2, "s/a"},  {a(), 3, "a"},        {a(), 4, ""},       {h(), 0, "/h"},
  };
  for (const Case &c : cases) {
    String p;
    ASSERT_EQ(0, c.node->GetNodePath(p, c.startDepth));
    EXPECT_STREQ(c.expected, p.Cstr()) << "start depth " << c.startDepth;
  }
  EXPECT_STREQ("", a()->GetPathClause(0));
  EXPECT_STREQ("s", a()->GetPathClause(2));
  EXPECT_STREQ("a", a()->GetPathClause(3));
  EXPECT_EQ(NULL, a()->GetPathClause(4));

  // Long paths leave the stack buffer for the heap and still come out whole.
  std::string longName(300, 'x');
  DataNodeRef deep = MakeNode(longName.c_str());
  ASSERT_EQ(0, a()->PutChild(deep, NULL, NULL));
  String p;
  ASSERT_EQ(0, deep()->GetNodePath(p, 0));
  EXPECT_EQ("/h/s/a/" + longName, std::string(p.Cstr()));

  root()->Reset();  // children must not keep pointing at a recycled parent
  EXPECT_EQ(NULL, h()->GetParent());
}

TEST_F(DataNodeTest, ReplacingAChildReportsTheOldDataAndKeepsTheNewName) {
  DataNodeRef parent = MakeNode("p");
  MessageRef d1 = Data("v", 1), d2 = Data("v", 2);
  ASSERT_EQ(0, parent()->PutChild(MakeNode("x", d1), NULL, NULL));
  DataNodeRef second = MakeNode("x", d2);
  ASSERT_EQ(0, parent()->PutChild(second, NULL, NULL));
  EXPECT_EQ(1u, parent()->CountChildren());
  DataNodeRef found;
  ASSERT_EQ(0, parent()->GetChild("x", found));
  EXPECT_EQ(second(), found());
  // The stored key is the new child's own name text (the old child is gone by now).
  DataNodeChildIterator it = parent()->GetChildIterator();
  const char *key = NULL;
  ASSERT_EQ(0, it.GetNextKey(key));
  EXPECT_EQ(second()->GetNodeName().Cstr(), key);
  EXPECT_EQ(-1, parent()->PutChild(DataNodeRef(), NULL, NULL));
}

TEST_F(DataNodeTest, SubscriptionCountsRiseFallAndVanish) {
  DataNodeRef n = MakeNode("n");
  struct Step {
    int32 delta;
    int expected;  // -1: no entry
  } steps[] = {{0, -1}, {-3, -1}, {2, 2}, {3, 5}, {-1, 4}, {0, 4}, {-4, -1}, {5, 5}, {-2147483647, -1}};
  for (const Step &st : steps) {
    n()->IncrementSubscriptionRefCount("7", st.delta);
    uint32 count = 0;
    const bool has = (n()->GetSubscriberTable().GetValue("7", count) == 0);
    if (st.expected < 0) EXPECT_FALSE(has) << "delta " << st.delta;
    else {
      EXPECT_TRUE(has);
      EXPECT_EQ((uint32)st.expected, count) << "delta " << st.delta;
    }
  }
}

class OrderedIndexTest : public DataNodeTest {
 protected:
  void SetUp() override {
    DataNodeTest::SetUp();
    session = harness.Add();
    ASSERT_TRUE(session != NULL);
    node = DataNodeRef(new DataNode);  // a fresh node: its name counter starts at 0
    node()->Init("list", MessageRef());
  }
  status_t Insert(const char *before, const char *name = NULL) {
    return node()->InsertOrderedChild(Data("v", 0), before, name, session, NULL, NULL);
  }
  Harness harness;
  RecordingSession *session = NULL;
  DataNodeRef node;
};

TEST_F(OrderedIndexTest, GeneratedNamesSkipNamesInUse) {
  ASSERT_EQ(0, node()->PutChild(MakeNode("I0"), NULL, NULL));
  ASSERT_EQ(0, Insert(NULL));
  ASSERT_EQ(0, Insert(NULL));
  EXPECT_EQ((std::vector<std::string>{"I1", "I2"}), IndexOf(*node()));
  EXPECT_TRUE(node()->HasChild("I0"));
}

TEST_F(OrderedIndexTest, InsertBeforeOnlyIndexKeys) {
  ASSERT_EQ(0, Insert(NULL));        // I0
  ASSERT_EQ(0, Insert(NULL));        // I1
  ASSERT_EQ(0, Insert("I1"));        // I2 before I1
  ASSERT_EQ(0, Insert("nope"));      // not an index key: appended
  ASSERT_EQ(0, Insert("I99"));       // not in the index: appended
  EXPECT_EQ((std::vector<std::string>{"I0", "I2", "I1", "I3", "I4"}), IndexOf(*node()));

  DataNodeRef i3;
  ASSERT_EQ(0, node()->GetChild("I3", i3));
  ASSERT_EQ(0, node()->ReorderChild(*i3(), "I0", NULL));
  EXPECT_EQ((std::vector<std::string>{"I3", "I0", "I2", "I1", "I4"}), IndexOf(*node()));
  EXPECT_EQ(-1, node()->ReorderChild(*i3(), "I3", NULL));  // before itself: refused, unchanged
  EXPECT_EQ((std::vector<std::string>{"I3", "I0", "I2", "I1", "I4"}), IndexOf(*node()));
  ASSERT_EQ(0, node()->ReorderChild(*i3(), NULL, NULL));   // to the end
  EXPECT_EQ((std::vector<std::string>{"I0", "I2", "I1", "I4", "I3"}), IndexOf(*node()));

  ASSERT_EQ(0, node()->RemoveIndexEntryAt(0, NULL));
  EXPECT_EQ(-1, node()->RemoveIndexEntryAt(4, NULL));
  ASSERT_EQ(0, node()->InsertIndexEntryAt(0, session, "I0"));
  EXPECT_EQ(-1, node()->InsertIndexEntryAt(0, session, "absent"));
  EXPECT_EQ((std::vector<std::string>{"I0", "I2", "I1", "I4", "I3"}), IndexOf(*node()));
}

TEST_F(OrderedIndexTest, RemovingANamedChildLeavesItsIndexEntry) {
  ASSERT_EQ(0, Insert(NULL, "x"));  // an index entry whose text does not begin with I
  ASSERT_EQ(0, Insert(NULL));       // I0
  ASSERT_EQ(0, node()->RemoveChild("x", NULL, false, NULL));
  EXPECT_FALSE(node()->HasChild("x"));
  // The entry keeps its own copy of the text, so nothing points into the removed child.
  EXPECT_EQ((std::vector<std::string>{"x", "I0"}), IndexOf(*node()));
  ASSERT_EQ(0, node()->RemoveChild("I0", NULL, false, NULL));
  EXPECT_EQ((std::vector<std::string>{"x"}), IndexOf(*node()));
  EXPECT_EQ(-1, node()->RemoveChild("I0", NULL, false, NULL));
}

TEST_F(OrderedIndexTest, RecursiveRemovalCountsEveryNodeAndResetsThePooledOnes) {
  DataNodeRef a = MakeNode("a"), b = MakeNode("b"), c = MakeNode("c");
  ASSERT_EQ(0, node()->PutChild(a, NULL, NULL));
  ASSERT_EQ(0, a()->PutChild(b, NULL, NULL));
  ASSERT_EQ(0, b()->PutChild(c, NULL, NULL));
  ASSERT_EQ(0, a()->PutChild(MakeNode("d"), NULL, NULL));
  uint32 counter = 10;
  ASSERT_EQ(0, node()->RemoveChild("a", NULL, true, &counter));
  EXPECT_EQ(6u, counter);  // a, b, c, d
  EXPECT_EQ(0u, a()->CountChildren());
  EXPECT_EQ(NULL, c()->GetParent());
  EXPECT_EQ(0u, c()->GetDepth());

  // A node given back to the pool is reset: no children, data or subscribers; name kept.
  (void)GetDataNodePool().FlushCachedObjects();
  DataNode *raw = GetDataNodePool().ObtainObject();
  raw->Init("kept", Data("v", 1));
  raw->IncrementSubscriptionRefCount("3", 1);
  ASSERT_EQ(0, raw->PutChild(MakeNode("kid"), NULL, NULL));
  GetDataNodePool().RecycleTypedObject(raw);
  DataNode *again = GetDataNodePool().ObtainObject();
  EXPECT_EQ(raw, again);  // the most recently returned node comes back first
  EXPECT_EQ(0u, again->CountChildren());
  EXPECT_EQ(NULL, again->GetDataPointer());
  EXPECT_EQ(0u, again->GetSubscriberTable().GetNumItems());
  EXPECT_STREQ("kept", again->GetNodeName().Cstr());
  GetDataNodePool().RecycleTypedObject(again);
}

}  // namespace
