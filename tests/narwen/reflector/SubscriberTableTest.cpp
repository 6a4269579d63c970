// The compact subscriber table against a plain map: random puts and removals (which shift
// later index entries back into the gap and leave gaps in the slots that are later closed up)
// keep every ID findable with its count, long IDs included, and the IDs in the order they
// were first put.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "narwen/reflector/SubscriberTable.h"

using namespace narwen;

namespace {

// want: the IDs in the order they were first put (since their last removal), with counts.
void ExpectSame(const SubscriberTable &t, const std::vector<std::pair<std::string, uint32>> &want) {
  ASSERT_EQ(want.size(), t.GetNumItems());
  for (const auto &kv : want) {
    uint32 c = 0;
    ASSERT_EQ(B_NO_ERROR, t.GetValue(kv.first.c_str(), c)) << kv.first;
    EXPECT_EQ(kv.second, c) << kv.first;
  }
  Queue<String> ids;
  ASSERT_EQ(B_NO_ERROR, t.GetIDs(ids));
  ASSERT_EQ(want.size(), ids.GetNumItems());
  for (uint32 i = 0; i < ids.GetNumItems(); i++) EXPECT_STREQ(want[i].first.c_str(), ids[i].Cstr()) << i;
}

TEST(SubscriberTableTest, MatchesAMapThroughPutsAndRemovals) {
  std::mt19937 rng(17);
  SubscriberTable t;
  std::vector<std::pair<std::string, uint32>> want;
  auto at = [&](const std::string &id) {
    for (size_t i = 0; i < want.size(); i++)
      if (want[i].first == id) return (int)i;
    return -1;
  };
  for (int step = 0; step < 20000; step++) {
    const uint32 k = rng() % 300;
    // Short IDs like the server's, and some past the inline size.
    const std::string id = (k % 7 == 0) ? "a-session-id-longer-than-inline-" + std::to_string(k) : std::to_string(k);
    const int i = at(id);
    if (rng() % 3 == 0) {
      EXPECT_EQ(i >= 0 ? B_NO_ERROR : B_ERROR, t.Remove(id.c_str()));
      if (i >= 0) want.erase(want.begin() + i);
    } else {
      const uint32 c = rng() % 1000 + 1;
      ASSERT_EQ(B_NO_ERROR, t.Put(id.c_str(), c));
      if (i >= 0) want[i].second = c;  // a new count keeps the ID's place
      else want.emplace_back(id, c);
    }
    if (step % 997 == 0) ExpectSame(t, want);
  }
  ExpectSame(t, want);
  EXPECT_TRUE(t.GetValue("absent") == NULL);
  EXPECT_EQ(B_ERROR, t.Remove("absent"));
  t.Clear();
  ExpectSame(t, {});
  ASSERT_EQ(B_NO_ERROR, t.Put("1", 3));  // usable again after Clear
  ExpectSame(t, {{"1", 3}});
}

}  // namespace
