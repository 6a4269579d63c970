/*
 * Checks platform::StableMergeSort on an array of small rows, first against std::stable_sort and
 * then with comparators that break the rules of ordering. Each row keeps its starting position as
 * its id, so the ids afterwards reveal both whether equal keys kept their order and whether a row
 * was lost or doubled.
 */
#include "platform/columnlistview/CLVSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

struct Row {
  int key;
  int id;  // position before sorting
};

// The same seed gives the same rows on each run, so a failure can be repeated. Keys lie from 0 to
// distinctKeys - 1, and distinctKeys must be positive because it is the divisor.
std::vector<Row> MakeRows(size_t n, int distinctKeys, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Row> rows(n);
  for (size_t i = 0; i < n; i++) rows[i] = {(int)(random() % (unsigned)distinctKeys), (int)i};
  return rows;
}

std::vector<int> Ids(const std::vector<Row>& rows) {
  std::vector<int> ids;
  for (const Row& r : rows) ids.push_back(r.id);
  return ids;
}

// Sizes around the insertion runs and merge widths, with many equal keys so that stability
// shows.
TEST(CLVSortTest, MatchesAStableSortAtEverySize) {
  for (size_t n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 100, 1000, 4097}) {
    std::vector<Row> rows = MakeRows(n, 7, (unsigned)n);
    std::vector<Row> want = rows;
    std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    // Subtracting is a valid comparison here because keys run from 0 to 6 and the difference
    // cannot overflow.
    ASSERT_TRUE(platform::StableMergeSort(rows.data(), rows.size(),
                                          [](const Row& a, const Row& b) { return a.key - b.key; }));
    EXPECT_EQ(Ids(want), Ids(rows)) << n;
  }
}

TEST(CLVSortTest, SortedAndReversedInput) {
  std::vector<Row> rows;
  // Dividing by 3 gives the keys 0, 0, 0, 1, 1, 1 and so on, so the input is sorted but full of
  // equal neighbours.
  for (int i = 0; i < 500; i++) rows.push_back({i / 3, i});
  std::vector<Row> sorted = rows;
  ASSERT_TRUE(platform::StableMergeSort(sorted.data(), sorted.size(),
                                        [](const Row& a, const Row& b) { return a.key - b.key; }));
  EXPECT_EQ(Ids(rows), Ids(sorted));
  // Descending order must not simply mirror the array: rows with equal keys still keep rising ids,
  // so it starts with ids 498 and 499, then 495, 496 and 497.
  ASSERT_TRUE(platform::StableMergeSort(sorted.data(), sorted.size(),
                                        [](const Row& a, const Row& b) { return b.key - a.key; }));
  for (size_t i = 1; i < sorted.size(); i++) {
    ASSERT_GE(sorted[i - 1].key, sorted[i].key);
    if (sorted[i - 1].key == sorted[i].key) {
      ASSERT_LT(sorted[i - 1].id, sorted[i].id);
    }
  }
}

// Comparators that contradict themselves must still leave every row exactly once.
TEST(CLVSortTest, InconsistentComparatorsGiveAPermutation) {
  std::mt19937 noise(42);
  struct Case {
    const char* name;
    std::function<int(const Row&, const Row&)> compare;
  } cases[] = {
      {"always less", [](const Row&, const Row&) { return -1; }},
      {"always greater", [](const Row&, const Row&) { return 1; }},
      // Rows of different kinds are each "first" (two attributes of different types).
      {"mixed kinds", [](const Row& a, const Row& b) { return a.key % 2 != b.key % 2 ? -1 : a.key - b.key; }},
      {"random", [&noise](const Row&, const Row&) { return (int)(noise() % 3) - 1; }},
  };
  for (const Case& c : cases) {
    for (size_t n : {3, 17, 64, 1001}) {
      std::vector<Row> rows = MakeRows(n, 11, 7);
      ASSERT_TRUE(platform::StableMergeSort(rows.data(), rows.size(), c.compare));
      std::vector<int> ids = Ids(rows);
      // No correct order exists for these comparators, so only completeness is checked. Once
      // sorted, the ids must read 0 to n - 1, and a lost or doubled row breaks that sequence.
      std::sort(ids.begin(), ids.end());
      for (size_t i = 0; i < n; i++) ASSERT_EQ((int)i, ids[i]) << c.name << " " << n;
    }
  }
}

}  // namespace
