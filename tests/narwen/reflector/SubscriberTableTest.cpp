// The compact subscriber table against a plain map: random puts and removals (which shift
// later entries back into the gap) keep every ID findable with its count, long IDs included.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "narwen/reflector/SubscriberTable.h"

using namespace narwen;

namespace {

void ExpectSame(const SubscriberTable &t, const std::map<std::string, uint32> &want) {
  ASSERT_EQ(want.size(), t.GetNumItems());
  for (const auto &kv : want) {
    uint32 c = 0;
    ASSERT_EQ(B_NO_ERROR, t.GetValue(kv.first.c_str(), c)) << kv.first;
    EXPECT_EQ(kv.second, c) << kv.first;
  }
  Queue<String> ids;
  ASSERT_EQ(B_NO_ERROR, t.GetIDs(ids));
  std::map<std::string, uint32> seen;
  for (uint32 i = 0; i < ids.GetNumItems(); i++) seen[ids[i].Cstr()] = 1;
  ASSERT_EQ(want.size(), seen.size());
  for (const auto &kv : want) EXPECT_EQ(1u, seen.count(kv.first)) << kv.first;
}

TEST(SubscriberTableTest, MatchesAMapThroughPutsAndRemovals) {
  std::mt19937 rng(17);
  SubscriberTable t;
  std::map<std::string, uint32> want;
  for (int step = 0; step < 20000; step++) {
    const uint32 k = rng() % 300;
    // Short IDs like the server's, and some past the inline size.
    const std::string id = (k % 7 == 0) ? "a-session-id-longer-than-inline-" + std::to_string(k) : std::to_string(k);
    if (rng() % 3 == 0) {
      EXPECT_EQ(want.erase(id) ? B_NO_ERROR : B_ERROR, t.Remove(id.c_str()));
    } else {
      const uint32 c = rng() % 1000 + 1;
      ASSERT_EQ(B_NO_ERROR, t.Put(id.c_str(), c));
      want[id] = c;
    }
    if (step % 997 == 0) ExpectSame(t, want);
  }
  ExpectSame(t, want);
  EXPECT_TRUE(t.GetValue("absent") == NULL);
  EXPECT_EQ(B_ERROR, t.Remove("absent"));
  t.Clear();
  ExpectSame(t, std::map<std::string, uint32>());
  ASSERT_EQ(B_NO_ERROR, t.Put("1", 3));  // usable again after Clear
  ExpectSame(t, {{"1", 3}});
}

}  // namespace
