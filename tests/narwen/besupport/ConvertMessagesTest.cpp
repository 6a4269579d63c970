// Conversion between narwen messages and platform messages, both ways.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "narwen/besupport/ConvertMessages.h"
#include "narwen/message/DataArrays.h"
#include "narwen/message/Message.h"
#include "platform/app/Message.h"

using namespace narwen;

namespace {

const uint32 RGB_COLOR = 0x52474243;  // 'RGBC': a platform type without an array class here

// A copy of what GetInfo reports for one field, so that whole messages can be compared in order.
struct FieldInfo {
  std::string name;
  type_code type;
  int32 count;
};

// B_ANY_TYPE makes the index run over all the fields, and the first failing index ends the walk.
// The name is copied into a string, since GetInfo only lends a pointer.
std::vector<FieldInfo> PlatformFields(const BMessage &b) {
  std::vector<FieldInfo> ret;
  const char *name;
  type_code type;
  int32 count;
  for (int32 i = 0; b.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++)
    ret.push_back({name, type, count});
  return ret;
}

// The values expose a type that got narrowed: 300 does not fit a byte, 1 << 40 does not fit 32
// bits, and 1e300 does not fit a float. "a" and "raw" hold two items each, and those of "raw"
// differ in length, 3 bytes and 1.
Message MakeSample() {
  Message m(0x61626364);
  m.AddInt32("a", 1);
  m.AddInt32("a", 2);
  m.AddString("s", "x");
  m.AddPoint("p", Point(1.5f, -2));
  m.AddRect("r", Rect(1, 2, 3, 4));
  m.AddBool("b", true);
  m.AddInt8("i8", -3);
  m.AddInt16("i16", 300);
  m.AddInt64("i64", 1LL << 40);
  m.AddFloat("f", 0.25f);
  m.AddDouble("d", 1e300);
  m.AddData("raw", B_RAW_TYPE, "\x01\x02\x03", 3);
  m.AddData("raw", B_RAW_TYPE, "\x04", 1);
  Message inner(5);
  inner.AddString("name", "inner");
  m.AddMessage("m", inner);
  return m;
}

}  // namespace

TEST(ConvertMessages, EmptyMessageBothWays) {
  Message m(0x61626364);
  BMessage b(7);
  // The target starts with another code and an old field. Conversion has to replace both, not
  // merge into them; the way back is checked the same way.
  b.AddInt32("stale", 1);
  ASSERT_EQ(0, ConvertToBMessage(m, b));
  EXPECT_EQ(0x61626364u, b.what);
  EXPECT_TRUE(b.IsEmpty());
  Message back(1);
  back.AddInt32("stale", 1);
  ASSERT_EQ(0, ConvertFromBMessage(b, back));
  EXPECT_EQ(0x61626364u, back.what);
  EXPECT_TRUE(back.IsEmpty());
}

TEST(ConvertMessages, FieldsKeepOrderTypesAndItems) {
  const Message m = MakeSample();
  BMessage b;
  ASSERT_EQ(0, ConvertToBMessage(m, b));

  // narwen -> platform, field by field.
  const std::vector<FieldInfo> expected = {
      {"a", B_INT32_TYPE, 2},  {"s", B_STRING_TYPE, 1}, {"p", B_POINT_TYPE, 1},
      {"r", B_RECT_TYPE, 1},   {"b", B_BOOL_TYPE, 1},   {"i8", B_INT8_TYPE, 1},
      {"i16", B_INT16_TYPE, 1}, {"i64", B_INT64_TYPE, 1}, {"f", B_FLOAT_TYPE, 1},
      {"d", B_DOUBLE_TYPE, 1}, {"raw", B_RAW_TYPE, 2},  {"m", B_MESSAGE_TYPE, 1},
  };
  const std::vector<FieldInfo> got = PlatformFields(b);
  // Has to stop the test on a mismatch, since the loop below indexes both lists with one counter.
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(expected[i].name, got[i].name);
    EXPECT_EQ(expected[i].type, got[i].type) << expected[i].name;
    EXPECT_EQ(expected[i].count, got[i].count) << expected[i].name;
  }
  int32 v = 0;
  ASSERT_EQ(B_OK, b.FindInt32("a", 1, &v));
  EXPECT_EQ(2, v);
  const void *data;
  ssize_t n;
  ASSERT_EQ(B_OK, b.FindData("p", B_POINT_TYPE, 0, &data, &n));
  BPoint bp;
  // Copied out because the field is handed over as plain bytes, which need not be aligned for a
  // BPoint.
  memcpy(&bp, data, sizeof(bp));
  EXPECT_EQ(1.5f, bp.x);
  EXPECT_EQ(-2.0f, bp.y);
  // The second item must keep its own length of 1 and not take the 3 bytes of the first.
  ASSERT_EQ(B_OK, b.FindData("raw", B_RAW_TYPE, 1, &data, &n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(4, *static_cast<const uint8 *>(data));
  const char *str = NULL;
  ASSERT_EQ(B_OK, b.FindString("s", &str));
  EXPECT_STREQ("x", str);

  // platform -> narwen gives back an equal message.
  Message back;
  back.AddString("old", "goes away");
  ASSERT_EQ(0, ConvertFromBMessage(b, back));
  // Equality covers the fields not looked at one by one above, such as the rectangle and the
  // nested message.
  EXPECT_TRUE(back == m);
  EXPECT_FALSE(back.HasName("old"));
}

TEST(ConvertMessages, ThreeLevelsOfNesting) {
  // Built from the inside out, with each level's code equal to its depth, so a level that is mixed
  // up or skipped shows in what.
  Message l3(3);
  l3.AddString("leaf", "deep");
  Message l2(2);
  l2.AddInt32("n", 2);
  l2.AddMessage("child", l3);
  Message l1(1);
  l1.AddMessage("child", l2);
  l1.AddString("top", "t");

  BMessage b;
  ASSERT_EQ(0, ConvertToBMessage(l1, b));
  BMessage b2;
  // FindMessage works only if the child was itself converted to a platform message, so each step
  // down proves one more level of the recursion.
  ASSERT_EQ(B_OK, b.FindMessage("child", &b2));
  EXPECT_EQ(2u, b2.what);
  BMessage b3;
  ASSERT_EQ(B_OK, b2.FindMessage("child", &b3));
  EXPECT_EQ(3u, b3.what);
  const char *leaf = NULL;
  ASSERT_EQ(B_OK, b3.FindString("leaf", &leaf));
  EXPECT_STREQ("deep", leaf);

  Message back;
  ASSERT_EQ(0, ConvertFromBMessage(b, back));
  EXPECT_TRUE(back == l1);
}

TEST(ConvertMessages, ForeignPlatformTypesBecomeRawFields) {
  BMessage b(9);
  const uint8 c1[4] = {255, 0, 0, 255}, c2[4] = {0, 255, 0, 128};
  // The last two arguments say that the items have a fixed size and that two are expected. Both
  // colours land in the one field.
  ASSERT_EQ(B_OK, b.AddData("color", RGB_COLOR, c1, 4, true, 2));
  ASSERT_EQ(B_OK, b.AddData("color", RGB_COLOR, c2, 4, true, 2));
  Message m;
  ASSERT_EQ(0, ConvertFromBMessage(b, m));
  // With no array class for this type, the items are kept as byte buffers, but the field is still
  // found under its original type code.
  EXPECT_NE(nullptr, dynamic_cast<const ByteBufferDataArray *>(m.GetArray("color", RGB_COLOR)));
  EXPECT_EQ(2u, m.GetNumValuesInName("color", RGB_COLOR));
  const void *data;
  uint32 n;
  ASSERT_EQ(0, m.FindData("color", RGB_COLOR, 1, &data, &n));
  EXPECT_EQ(4u, n);
  EXPECT_EQ(0, memcmp(data, c2, 4));

  // And back again with the same code.
  BMessage again;
  ASSERT_EQ(0, ConvertToBMessage(m, again));
  const std::vector<FieldInfo> f = PlatformFields(again);
  ASSERT_EQ(1u, f.size());
  EXPECT_EQ(RGB_COLOR, f[0].type);
  EXPECT_EQ(2, f[0].count);
}

TEST(ConvertMessages, UnconvertibleFieldsFail) {
  Message m;
  m.AddInt32("before", 1);
  m.AddTag("tag", Ref<RefCountable>(new Message(1)));  // not a byte buffer
  m.AddInt32("after", 2);
  BMessage b;
  EXPECT_EQ(-1, ConvertToBMessage(m, b));
  const std::vector<FieldInfo> f = PlatformFields(b);
  // The conversion stops at the first field it cannot convert: "before" is already in the target
  // and "after" is never reached. A caller that gets -1 must not use the half-filled message.
  ASSERT_EQ(1u, f.size());
  EXPECT_EQ("before", f[0].name);

  // A tag that is a byte buffer converts as raw data of type 'MTAG'.
  Message t;
  // Exactly two bytes, without the terminator, which is the length expected below. The target
  // still holds "before" from the failed call and is cleared by this one.
  t.AddTag("tag", Ref<RefCountable>(GetByteBufferFromPool(2, (const uint8 *)"hi")));
  ASSERT_EQ(0, ConvertToBMessage(t, b));
  const void *data;
  ssize_t n;
  ASSERT_EQ(B_OK, b.FindData("tag", B_TAG_TYPE, 0, &data, &n));
  EXPECT_EQ(2, n);
}

TEST(ConvertMessages, NestingIsBounded) {
  // A chain of MAX_MESSAGE_NESTING_DEPTH messages converts both ways; one more level fails.
  auto chain = [](uint32 levels) {
    // The innermost message counts as the first level, so the loop adds levels - 1 wrappers:
    // chain(1) is a single message and chain(3) has two around it.
    Ref<Message> cur = GetMessageFromPool(0);
    for (uint32 i = 1; i < levels; i++) {
      Ref<Message> outer = GetMessageFromPool(i);
      outer()->AddMessage("m", cur);
      cur = outer;
    }
    return cur;
  };
  Ref<Message> ok = chain(MAX_MESSAGE_NESTING_DEPTH);
  BMessage b;
  ASSERT_EQ(0, ConvertToBMessage(*ok(), b));
  Message back;
  ASSERT_EQ(0, ConvertFromBMessage(b, back));
  EXPECT_TRUE(back == *ok());

  Ref<Message> deep = chain(MAX_MESSAGE_NESTING_DEPTH + 1);
  // One wrapper more makes the whole conversion fail, although only the innermost message is too
  // deep. The error has to travel up through all the levels.
  EXPECT_EQ(-1, ConvertToBMessage(*deep(), b));
}
