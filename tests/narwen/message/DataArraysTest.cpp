// Field arrays: item rules, cloning, comparison, debug text, and storage kept by the pools.
#include <gtest/gtest.h>
#include <math.h>

#include "narwen/message/DataArrays.h"
#include "narwen/message/Message.h"

using namespace narwen;

TEST(DataArrays, ItemSizeIsCheckedAndNullAddsDefaults) {
  Int32DataArray a;
  int32 v = 7;
  // The size must match the item type exactly: for a 4-byte item both 2 and 8 are refused, and the
  // array stays empty. A NULL item with the right size is accepted and adds the type's default
  // value.
  EXPECT_EQ(-1, a.AddDataItem(&v, 2));
  EXPECT_EQ(-1, a.AddDataItem(&v, 8));
  EXPECT_EQ(0u, a.GetNumItems());
  EXPECT_EQ(0, a.AddDataItem(NULL, 4));
  EXPECT_EQ(0, a.ItemAt(0));

  RectDataArray r;
  ASSERT_EQ(0, r.AddDataItem(NULL, sizeof(Rect)));
  // The default rectangle is not all zeros: its last two values are -1, unlike the default point
  // below.
  EXPECT_TRUE(r.ItemAt(0) == Rect(0, 0, -1, -1));
  PointDataArray p;
  ASSERT_EQ(0, p.AddDataItem(NULL, sizeof(Point)));
  EXPECT_TRUE(p.ItemAt(0) == Point(0, 0));
  StringDataArray s;
  ASSERT_EQ(0, s.AddDataItem(NULL, sizeof(String)));
  EXPECT_EQ(0u, s.ItemAt(0).Length());
  MessageDataArray m;
  ASSERT_EQ(0, m.AddDataItem(NULL, sizeof(Ref<Message>)));
  EXPECT_TRUE(m.ItemAt(0)() == NULL);
}

TEST(DataArrays, PrependFindReplaceRemove) {
  Int32DataArray a;
  for (int32 v : {1, 2}) a.AddDataItem(&v, 4);
  int32 zero = 0;
  ASSERT_EQ(0, a.PrependDataItem(&zero, 4));
  EXPECT_EQ(0, a.ItemAt(0));
  EXPECT_EQ(1, a.ItemAt(1));
  EXPECT_EQ(2, a.ItemAt(2));

  const void *item = NULL;
  // After the prepend the items are 0, 1, 2, so index 3 is the first one past the end. A failed
  // find leaves the caller's pointer as it was, and removing index 0 then moves 1 to the front.
  EXPECT_EQ(-1, a.FindDataItem(3, &item));
  EXPECT_TRUE(item == NULL);
  EXPECT_EQ(-1, a.ReplaceDataItem(3, &zero, 4));
  EXPECT_EQ(-1, a.RemoveDataItem(3));
  EXPECT_EQ(0, a.RemoveDataItem(0));
  EXPECT_EQ(1, a.ItemAt(0));

  StringDataArray s;
  String abc("abc");
  s.AddDataItem(&abc, sizeof(String));
  ASSERT_EQ(0, s.FindDataItem(0, &item));
  // The find hands out the address of the array's own slot, not of a copy, so the pointer depends
  // on the array staying alive and unchanged.
  EXPECT_EQ(&s.ItemAt(0), item);
  // The size counts the three characters and the terminating zero byte, not sizeof(String), which
  // is what the add call takes.
  EXPECT_EQ(4u, s.GetItemSize(0));
  EXPECT_FALSE(s.ElementsAreFixedSize());
  Int64DataArray i64;
  i64.AddDataItem(NULL, 8);
  EXPECT_EQ(8u, i64.GetItemSize(0));
}

TEST(DataArrays, CloneSharesSubMessagesButCopiesStrings) {
  MessageDataArray m;
  Ref<Message> sub = GetMessageFromPool(1);
  m.AddDataItem(&sub, sizeof(sub));
  Ref<AbstractDataArray> c = m.Clone();
  ASSERT_TRUE(c() != NULL);
  // The clone holds a reference to the same sub-message, so a field added through the clone shows
  // up in the original. A string item is a value of its own, and changing it in the clone leaves
  // the source alone.
  static_cast<MessageDataArray *>(c())->ItemAt(0)()->AddInt32("seen", 1);
  EXPECT_TRUE(sub()->HasName("seen"));

  StringDataArray s;
  String x("x");
  s.AddDataItem(&x, sizeof(String));
  Ref<AbstractDataArray> sc = s.Clone();
  static_cast<StringDataArray *>(sc())->ItemAt(0) = "changed";
  EXPECT_EQ(String("x"), s.ItemAt(0));

  ByteBufferDataArray raw(0x41424344);
  Ref<FlatCountable> buf(GetByteBufferFromPool(3, (const uint8 *)"abc"));
  raw.AddDataItem(&buf, sizeof(buf));
  Ref<AbstractDataArray> rc = raw.Clone();
  // The type code given to the constructor belongs to this array object, so the clone has to carry
  // it over.
  EXPECT_EQ(0x41424344u, rc()->TypeCode());
  EXPECT_TRUE(static_cast<ByteBufferDataArray *>(rc())->ItemAt(0) == buf);
}

TEST(DataArrays, ContentEquality) {
  FloatDataArray f1, f2;
  float nan = NAN;
  f1.AddDataItem(&nan, 4);
  f2.AddDataItem(&nan, 4);
  // NaN is unequal even to itself, so two float arrays with identical bits still compare as
  // different.
  EXPECT_FALSE(f1.AreContentsEqual(&f2));

  StringDataArray s1, s2;
  String hi("hi");
  s1.AddDataItem(&hi, sizeof(String));
  s2.AddDataItem(&hi, sizeof(String));
  EXPECT_TRUE(s1.AreContentsEqual(&s2));
  EXPECT_FALSE(s1.AreContentsEqual(&f1));

  ByteBufferDataArray r1, r2;
  // Two separate buffers with the same bytes: equality has to look at the content, since the
  // references differ. Changing the last byte from 'b' to 'c' then breaks it.
  Ref<FlatCountable> a(GetByteBufferFromPool(2, (const uint8 *)"ab"));
  Ref<FlatCountable> b(GetByteBufferFromPool(2, (const uint8 *)"ab"));
  r1.AddDataItem(&a, sizeof(a));
  r2.AddDataItem(&b, sizeof(b));
  EXPECT_TRUE(r1.AreContentsEqual(&r2));
  Ref<FlatCountable> c(GetByteBufferFromPool(2, (const uint8 *)"ac"));
  r2.ReplaceDataItem(0, &c, sizeof(c));
  EXPECT_FALSE(r1.AreContentsEqual(&r2));
}

TEST(DataArrays, DebugText) {
  struct Case {
    uint32 rawBytes;
    const char *expected;
  };
  const Case cases[] = {
      {0, "    0. [flattenedSize=0] \n"},
      {10, "    0. [flattenedSize=10] [00 01 02 03 04 05 06 07 08 09]\n"},
      {11, "    0. [flattenedSize=11] [00 01 02 03 04 05 06 07 08 09 ...]\n"},
  };
  // At most ten bytes are printed: 10 bytes appear in full, 11 show the first ten and then "...",
  // and an empty buffer gets no byte list at all.
  for (const Case &c : cases) {
    uint8 bytes[16];
    for (int i = 0; i < 16; i++) bytes[i] = (uint8)i;
    ByteBufferDataArray raw;
    Ref<FlatCountable> buf(GetByteBufferFromPool(c.rawBytes, bytes));
    raw.AddDataItem(&buf, sizeof(buf));
    String s;
    raw.AddToString(s, false, 0);
    EXPECT_STREQ(c.expected, s.Cstr()) << c.rawBytes;
  }

  Int32DataArray i;
  int32 v = 42;
  i.AddDataItem(&v, 4);
  String s;
  i.AddToString(s, false, 0);
  EXPECT_STREQ("    0. [42]\n", s.Cstr());
  s.Clear();
  // The last argument is an indent added to the fixed four spaces, so 2 gives six.
  i.AddToString(s, false, 2);
  EXPECT_STREQ("      0. [42]\n", s.Cstr());

  MessageDataArray m;
  Ref<Message> sub = GetMessageFromPool(0x61626364);
  sub()->AddInt32("x", 1);
  m.AddDataItem(&sub, sizeof(sub));
  s.Clear();
  m.AddToString(s, false, 0);
  EXPECT_STREQ("    0. [what='abcd' (1633837924/0x61626364), flattenedSize=30, numFields=1]\n", s.Cstr());

  PointDataArray p;
  Point pt(1, 2);
  p.AddDataItem(&pt, sizeof(pt));
  s.Clear();
  p.AddToString(s, false, 0);
  EXPECT_STREQ("    0. Point: 1.000000 2.000000\n", s.Cstr());
}

TEST(DataArrays, PoolKeepsStorageOfAtMost100Items) {
  ObjectPool<Int32DataArray> &pool = GetInt32DataArrayPool();
  (void)pool.FlushCachedObjects();
  // Both sides of the limit: after 100 items the recycled array keeps its slots, after 101 it
  // gives them up. Either way it comes back with no items.
  for (uint32 n : {100u, 101u}) {
    Int32DataArray *a = pool.ObtainObject();
    ASSERT_TRUE(a != NULL);
    {
      Ref<AbstractDataArray> r(a);
      for (uint32 i = 0; i < n; i++) a->AddDataItem(&i, 4);
    }  // back to the pool, which hands the same array out next
    Int32DataArray *b = pool.ObtainObject();
    // The storage checks below mean something only if this is the same array, so the test relies
    // on the pool handing out the one just returned. The pool is flushed at the start to begin
    // from a known state.
    ASSERT_EQ(a, b);
    EXPECT_EQ(0u, b->GetNumItems());
    if (n <= 100) {
      EXPECT_GE(b->GetItems().GetNumAllocatedItemSlots(), 100u);
    } else {
      EXPECT_LT(b->GetItems().GetNumAllocatedItemSlots(), 100u);
    }
    // The reference takes over the array and returns it to the pool at the end of the round.
    Ref<AbstractDataArray> drop(b);
  }
}

TEST(DataArrays, PointAndRectFlattenLittleEndian) {
  Rect r(1.0f, -2.0f, 3.5f, 0.0f);
  uint8 b[16];
  r.Flatten(b);
  // Four 32-bit floats, lowest byte first: 1.0 is 0x3F800000 and so becomes 00 00 80 3F, and 3.5
  // is 0x40600000, giving 00 00 60 40.
  const uint8 expect[16] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0x60, 0x40, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(expect, b, 16));
  Rect back;
  // One byte short of the four floats is refused.
  EXPECT_EQ(-1, back.Unflatten(b, 15));
  ASSERT_EQ(0, back.Unflatten(b, 16));
  EXPECT_TRUE(back == r);
  Point p;
  EXPECT_EQ(8u, p.FlattenedSize());
  EXPECT_EQ(0x42504E54u, p.TypeCode());
  EXPECT_EQ(0x52454354u, r.TypeCode());
}
