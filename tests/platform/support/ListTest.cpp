/*
 * Checks BList as an ordered list of plain pointers: inserting, looking up, removing, sorting and
 * moving. The items are local variables, so the list must not free them. Each test works on one
 * list step by step, and the expected values depend on the earlier steps.
 */
#include <gtest/gtest.h>

#include "platform/support/List.h"

TEST(List, HoldsPointersInOrderAndNeverOwnsThem) {
  int a = 1, b = 2, c = 3;
  BList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(nullptr, list.ItemAt(0));
  ASSERT_TRUE(list.AddItem(&a));
  ASSERT_TRUE(list.AddItem(&c));
  // Inserting at 1 pushes c back and gives a, b, c.
  ASSERT_TRUE(list.AddItem(&b, 1));
  EXPECT_FALSE(list.AddItem(&b, 5));
  EXPECT_FALSE(list.AddItem(&b, -1));
  ASSERT_EQ(3, list.CountItems());
  EXPECT_EQ(&a, list.ItemAt(0));
  EXPECT_EQ(&b, list.ItemAt(1));
  EXPECT_EQ(&c, list.LastItem());
  EXPECT_EQ(nullptr, list.ItemAt(3));
  EXPECT_EQ(nullptr, list.ItemAt(-1));
  EXPECT_EQ(2, list.IndexOf(&c));
  EXPECT_TRUE(list.HasItem(&b));

  EXPECT_TRUE(list.RemoveItem(&b));
  EXPECT_FALSE(list.RemoveItem(&b));
  // The cast selects the overload that takes an index instead of an item pointer. With b gone,
  // index 1 is c.
  EXPECT_EQ(&c, list.RemoveItem((int32)1));
  EXPECT_EQ(nullptr, list.RemoveItem((int32)1));
  EXPECT_EQ(1, list.CountItems());

  BList copy(list);
  list.AddList(&list);  // adding a list to itself doubles it
  EXPECT_EQ(2, list.CountItems());
  EXPECT_EQ(1, copy.CountItems());
  list.MakeEmpty();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(1, a);  // nothing was deleted or touched
}

namespace {
// The arguments point at list slots, hence the double dereference. Dividing by 10 makes 21 and 20
// compare equal, which is what lets the test see whether the sort is stable.
int _ByValue(const void* x, const void* y) {
  int a = **static_cast<int* const*>(x) / 10, b = **static_cast<int* const*>(y) / 10;
  return a - b;
}
}  // namespace

TEST(List, SortIsStableAndSwapsMove) {
  int v[] = {21, 10, 20, 11, 5};
  BList list;
  for (int& x : v) list.AddItem(&x);
  list.SortItems(_ByValue);
  // The keys are 2, 1, 2, 1, 0, and items with equal keys keep their order: 10 before 11, and 21
  // before 20.
  int expect[] = {5, 10, 11, 21, 20};
  for (int i = 0; i < 5; i++) EXPECT_EQ(expect[i], *static_cast<int*>(list.ItemAt(i))) << i;
  ASSERT_TRUE(list.SwapItems(0, 4));
  EXPECT_EQ(20, *static_cast<int*>(list.FirstItem()));
  // The swap left 20, 10, 11, 21, 5; moving the first item to index 2 gives 10, 11, 20, 21, 5.
  ASSERT_TRUE(list.MoveItem(0, 2));
  EXPECT_EQ(20, *static_cast<int*>(list.ItemAt(2)));
  EXPECT_FALSE(list.SwapItems(0, 5));
  // A count beyond the end is cut to the four items that remain after index 0.
  ASSERT_TRUE(list.RemoveItems(1, 100));
  EXPECT_EQ(1, list.CountItems());
}
