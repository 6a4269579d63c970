// The 'PM00' flattened form: exact bytes, refusal of malformed input, round trips, nesting.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "narwen/message/DataArrays.h"
#include "narwen/message/Message.h"

using namespace narwen;

namespace {

typedef std::vector<uint8> Bytes;

// The buffer is sized from FlattenedSize() and starts zero-filled, so the size must be right
// before Flatten runs: if it is too small, Flatten writes past the end, and if it is too large,
// stray zeros are left for the byte comparisons to catch.
Bytes FlattenToBytes(const Message &m) {
  Bytes b(m.FlattenedSize());
  if (!b.empty()) m.Flatten(b.data());
  return b;
}

// Little builders for hand-made input.
void PutU32(Bytes &b, uint32 v) {
  // Lowest byte first: 0x504D3030 is appended as 30 30 4D 50, whatever the byte order of the host.
  for (int i = 0; i < 4; i++) b.push_back((uint8)(v >> (8 * i)));
}
void PutBytes(Bytes &b, const void *p, size_t n) {
  const uint8 *c = static_cast<const uint8 *>(p);
  b.insert(b.end(), c, c + n);
}
// Builds the 12 bytes that open a flattened message: format code, what code, entry count. The
// count is not tied to the entries appended later, so a test can announce more than it supplies.
Bytes Header(uint32 what, uint32 count) {
  Bytes b;
  PutU32(b, 0x504D3030);
  PutU32(b, what);
  PutU32(b, count);
  return b;
}
// One entry with the name written as given (nameBytes includes any NUL the test wants).
void PutEntry(Bytes &b, const std::string &nameBytes, uint32 type, const Bytes &payload) {
  // An entry costs 14 bytes beyond its name and payload-free fields aside: 4 for the name length,
  // 4 for the type and 4 for the payload length make 12, so the name "a" with its NUL and one
  // int32 take 12 + 2 + 4 = 18 bytes.
  PutU32(b, (uint32)nameBytes.size());
  PutBytes(b, nameBytes.data(), nameBytes.size());
  PutU32(b, type);
  PutU32(b, (uint32)payload.size());
  PutBytes(b, payload.data(), payload.size());
}
Bytes U32s(std::initializer_list<uint32> vs) {
  Bytes b;
  for (uint32 v : vs) PutU32(b, v);
  return b;
}
// The first argument is taken by value, so the append works on a private copy and a shared prefix
// such as longEntry stays unchanged for the next case.
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

status_t UnflattenBytes(Message &m, const Bytes &b) { return m.Unflatten(b.data(), (uint32)b.size()); }

// A type code with no typed array of its own, so values stored under it take the raw layout: an
// item count, then a length and the bytes for each item.
const uint32 ABCD = 0x41424344;

}  // namespace

TEST(MessageFlatten, ExampleMessageIsExactly55Bytes) {
  Message m(2);
  ASSERT_EQ(0, m.AddInt32("a", 5));
  ASSERT_EQ(0, m.AddString("s", "hi"));
  // The sum is 12 header bytes, 18 for "a" (4 + 2 + 4 + 4 + 4) and 25 for "s" (4 + 2 + 4 + 4 +
  // 11). The string payload of 11 (0x0B) is a count of 1, a length of 3 that includes the NUL, and
  // the three bytes of "hi".
  const uint8 expected[55] = {0x30, 0x30, 0x4D, 0x50, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                              0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x47, 0x4E, 0x4F, 0x4C,
                              0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                              0x00, 0x73, 0x00, 0x52, 0x54, 0x53, 0x43, 0x0B, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x68, 0x69, 0x00};
  ASSERT_EQ(55u, m.FlattenedSize());
  Bytes b = FlattenToBytes(m);
  EXPECT_EQ(0, memcmp(expected, b.data(), 55));

  Message back;
  // Reads the literal array rather than the bytes just written, so a mistake made alike in writing
  // and reading can't cancel out.
  ASSERT_EQ(0, back.Unflatten(expected, sizeof(expected)));
  EXPECT_EQ(2u, back.what);
  EXPECT_TRUE(back == m);
  EXPECT_EQ(b, FlattenToBytes(back));
}

TEST(MessageFlatten, EmptyMessageIsTwelveBytes) {
  const Bytes expected = {0x30, 0x30, 0x4D, 0x50, 0, 0, 0, 0, 0, 0, 0, 0};
  Message m;
  EXPECT_EQ(expected, FlattenToBytes(m));
  // The non-zero start value makes the later check on what prove that Unflatten stored the 0 from
  // the bytes.
  Message back(77);
  ASSERT_EQ(0, UnflattenBytes(back, expected));
  EXPECT_EQ(0u, back.what);
  EXPECT_TRUE(back.IsEmpty());

  // In-memory-only fields leave no trace.
  Message mem;
  int x = 0;
  // Pointer and tag fields are left out of the entry count as well as the body: the expected bytes
  // still announce 0 entries.
  ASSERT_EQ(0, mem.AddPointer("p", &x));
  ASSERT_EQ(0, mem.AddTag("t", Ref<RefCountable>(new Message)));
  EXPECT_EQ(expected, FlattenToBytes(mem));
}

// A message holding every flattenable kind, including nested messages and raw data.
static Message MakeEveryKind() {
  Message m(0x61626364);
  m.AddString("str", "hello");
  // An empty string must be written as a lone NUL with length 1, because an item length of 0 is
  // refused when read back.
  m.AddString("str", "");
  m.AddInt8("i8", -5);
  m.AddInt16("i16", -300);
  m.AddInt32("i32", 0x12345678);
  m.AddInt32("i32", -1);
  m.AddInt64("i64", -1234567890123LL);
  m.AddBool("b", true);
  m.AddBool("b", false);
  m.AddFloat("f", 1.5f);
  m.AddDouble("d", -2.25);
  m.AddPoint("pt", Point(1, 2));
  m.AddRect("rc", Rect(1, 2, 3, 4));
  const uint8 raw[5] = {1, 2, 3, 4, 5};
  m.AddData("raw", ABCD, raw, sizeof(raw));
  // Two items of different sizes, 5 and 2 bytes, under one name: only the length stored with each
  // item can separate them again.
  m.AddData("raw", ABCD, raw, 2);
  Message inner(7);
  inner.AddString("x", "y");
  Message inner2(8);
  // With the outer message this makes three levels, and the two items of "sub" differ in size, so
  // the reader has to step by each item's own length.
  inner2.AddMessage("deeper", inner);
  m.AddMessage("sub", inner);
  m.AddMessage("sub", inner2);
  m.AddString("", "empty name");
  return m;
}

TEST(MessageFlatten, RoundTripGivesEqualMessageAndSameBytes) {
  const Message m = MakeEveryKind();
  const Bytes b = FlattenToBytes(m);
  Message back;
  ASSERT_EQ(0, UnflattenBytes(back, b));
  EXPECT_TRUE(back == m);
  EXPECT_EQ(b, FlattenToBytes(back));

  // Field order survives.
  MessageFieldNameIterator a(m), c(back);
  const String *n1, *n2;
  while ((n1 = a.GetNextFieldNameString()) != NULL) {
    n2 = c.GetNextFieldNameString();
    // An assertion rather than an expectation, since the next line dereferences n2.
    ASSERT_TRUE(n2 != NULL);
    EXPECT_EQ(*n1, *n2);
  }
  EXPECT_TRUE(c.GetNextFieldNameString() == NULL);
}

TEST(MessageFlatten, EveryTruncationIsRefusedWithoutOverRead) {
  const Bytes b = FlattenToBytes(MakeEveryKind());
  // The full length is left out because it is the one that succeeds. A cut that falls exactly
  // between two entries must fail too, as the header then announces more entries than are there.
  for (size_t len = 0; len < b.size(); len++) {
    // A separate heap copy of exactly len bytes, so that a sanitizer sees any over-read.
    std::vector<uint8> cut(b.begin(), b.begin() + len);
    Message m;
    EXPECT_EQ(-1, m.Unflatten(len ? cut.data() : NULL, (uint32)len)) << "length " << len;
  }
}

// The table shows two kinds of failure. If an entry's frame is cut short or its type clashes with
// an existing field, the fields read earlier stay; if the payload itself can't be decoded, the
// message ends up without them. A bad header fails before any entry is read.
struct RefusalCase {
  const char *what;
  Bytes bytes;
  bool fieldsAfter;  // whether the fields read before the failing entry remain
};

TEST(MessageFlatten, MalformedInputIsRefused) {
  // The name is built with an explicit length of 2, since a std::string made from the bare literal
  // would stop at the NUL and drop it. This valid entry precedes the bad one, so its presence
  // afterwards shows how much was kept.
  const Bytes longEntry = [] {
    Bytes b;
    PutEntry(b, std::string("a\0", 2), B_INT32_TYPE, U32s({5}));
    return b;
  }();
  auto withEntry = [&](uint32 count, const std::string &name, uint32 type, const Bytes &payload) {
    Bytes b = Cat(Header(1, count), longEntry);
    PutEntry(b, name, type, payload);
    return b;
  };
  const std::string x("x\0", 2);

  std::vector<RefusalCase> cases;
  const Bytes twelve = Header(0, 0);
  cases.push_back({"eleven bytes", Bytes(twelve.begin(), twelve.begin() + 11), false});
  // A complete 12 bytes, so that only the format code can be the cause of refusal: read lowest
  // byte first it gives 0x30304D50.
  cases.push_back({"big-endian magic", Cat(Bytes{0x50, 0x4D, 0x30, 0x30}, U32s({0, 0})), false});
  cases.push_back({"more entries announced than present", Cat(Header(1, 2), longEntry), true});
  // The name would start at offset 34 (12 + 18 + 4). In 32 bits 34 + 0xFFFFFFFF wraps to 33, so a
  // check on the sum would pass; the length has to be compared with the bytes that remain.
  cases.push_back({"name length beyond the end", Cat(Cat(Header(1, 2), longEntry), U32s({0xFFFFFFFF})), true});
  {
    Bytes b = Cat(Cat(Header(1, 2), longEntry), U32s({2}));
    PutBytes(b, "x", 2);
    PutU32(b, B_INT32_TYPE);
    // The payload would start at offset 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, which
    // looks as if it lay inside the input.
    PutU32(b, 0xFFFFFFF0);  // payload length that would wrap an offset sum
    cases.push_back({"payload length beyond the end", b, true});
  }
  {
    Bytes b = Cat(Header(1, 2), longEntry);
    PutU32(b, 2);
    PutBytes(b, "x", 2);
    PutU32(b, B_INT32_TYPE);  // type code but no payload length
    cases.push_back({"missing payload length", b, true});
  }
  cases.push_back({"LONG payload of 6 bytes", withEntry(2, x, B_INT32_TYPE, Bytes(6, 0)), false});
  cases.push_back({"CSTR item of length 0", withEntry(2, x, B_STRING_TYPE, U32s({1, 0})), false});
  // Four length bytes per item times 0x40000000 is exactly 2^32, which is 0 in 32 bits, so a
  // multiplied bound would let this count through.
  cases.push_back({"CSTR count beyond its bytes", withEntry(2, x, B_STRING_TYPE, U32s({0x40000000, 2, 0x6161})), false});
  cases.push_back({"CSTR item length beyond payload", withEntry(2, x, B_STRING_TYPE, U32s({1, 0xFFFFFFFF})), false});
  cases.push_back({"raw count beyond its bytes", withEntry(2, x, ABCD, U32s({0xFFFFFFFF, 0})), false});
  // After the count and the length, 8 bytes are used; 8 + 0xFFFFFFFC wraps to 4 in 32 bits and
  // would seem to fit.
  cases.push_back({"raw item length beyond payload", withEntry(2, x, ABCD, U32s({1, 0xFFFFFFFC})), false});
  cases.push_back({"raw payload below 4 bytes", withEntry(2, x, ABCD, Bytes(3, 0)), false});
  cases.push_back({"RECT payload not a multiple of 16", withEntry(2, x, B_RECT_TYPE, Bytes(20, 0)), false});
  // This payload has no item count: items of a length and its bytes follow each other up to the
  // end. After 4 + 12 bytes the 3 left over can't hold another length.
  cases.push_back({"MSGG with 3 bytes left over", withEntry(2, x, B_MESSAGE_TYPE, Cat(Cat(U32s({12}), Header(0, 0)), Bytes(3, 0))), false});
  cases.push_back({"MSGG item length beyond payload", withEntry(2, x, B_MESSAGE_TYPE, U32s({0xFFFFFFFF})), false});
  cases.push_back({"sub-message shorter than 12 bytes", withEntry(2, x, B_MESSAGE_TYPE, Cat(U32s({8}), Bytes{0x30, 0x30, 0x4D, 0x50, 0, 0, 0, 0})), false});
  // Tag entries are refused outright, unlike pointer entries, which are stepped over.
  cases.push_back({"MTAG entry", withEntry(2, x, B_TAG_TYPE, U32s({0})), false});
  // The string payload is well formed with a count of 0, so the refusal comes from the type alone:
  // "a" already holds int32 values and keeps them.
  cases.push_back({"same name with another type", withEntry(2, std::string("a\0", 2), B_STRING_TYPE, U32s({0})), true});

  for (const RefusalCase &c : cases) {
    std::vector<uint8> exact(c.bytes);  // exact-size heap copy
    Message m;
    // A field from before the call, which has to be gone after every refusal, even one that
    // happens in the header.
    m.AddInt32("old", 1);
    EXPECT_EQ(-1, m.Unflatten(exact.data(), (uint32)exact.size())) << c.what;
    EXPECT_FALSE(m.HasName("old")) << c.what;
    EXPECT_EQ(c.fieldsAfter, m.HasName("a", B_INT32_TYPE)) << c.what;
  }
}

TEST(MessageFlatten, WhatCodeIsTakenOnceVersionAndCodeArePresent) {
  Message m(9);
  Bytes b = Header(0x1234, 1);  // announces an entry that is missing
  EXPECT_EQ(-1, UnflattenBytes(m, b));
  EXPECT_EQ(0x1234u, m.what);

  Message n(9);
  // With a wrong format code the what code behind it is not taken, so n keeps its 9.
  Bytes wrong = U32s({0x30304D50, 0x1234, 0});
  EXPECT_EQ(-1, UnflattenBytes(n, wrong));
  EXPECT_EQ(9u, n.what);
}

TEST(MessageFlatten, AcceptedOddities) {
  // Names: length 0, no NUL, early NUL.
  {
    Bytes b = Header(3, 3);
    PutEntry(b, "", B_INT32_TYPE, U32s({1}));
    PutEntry(b, "abc", B_INT32_TYPE, U32s({2}));
    // The entry's length of 5 moves the reader past "fg", while the name itself ends at the first
    // NUL and becomes "de".
    PutEntry(b, std::string("de\0fg", 5), B_INT32_TYPE, U32s({3}));
    PutU32(b, 0xDEADBEEF);  // bytes behind the last entry are ignored
    Message m;
    ASSERT_EQ(0, UnflattenBytes(m, b));
    int32 v = 0;
    EXPECT_EQ(0, m.FindInt32("", &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(0, m.FindInt32("abc", &v));
    EXPECT_EQ(2, v);
    EXPECT_EQ(0, m.FindInt32("de", &v));
    EXPECT_EQ(3, v);
  }
  // The same name twice keeps the second payload at the first position; 'ANYT' joins any type.
  {
    // The second "n" replaces the first payload instead of adding to it, so one value is left, not
    // three. The second "z" carries no type of its own to decode by, and its 4 bytes are read as
    // the int32 kind the field already has: 9 becomes 7.
    Bytes b = Header(0, 4);
    PutEntry(b, std::string("n\0", 2), B_INT32_TYPE, U32s({1, 2}));
    PutEntry(b, std::string("z\0", 2), B_INT32_TYPE, U32s({9}));
    PutEntry(b, std::string("n\0", 2), B_INT32_TYPE, U32s({3}));
    PutEntry(b, std::string("z\0", 2), B_ANY_TYPE, U32s({7}));
    Message m;
    ASSERT_EQ(0, UnflattenBytes(m, b));
    EXPECT_EQ(2u, m.CountNames());
    EXPECT_EQ(1u, m.GetNumValuesInName("n", B_INT32_TYPE));
    int32 v = 0;
    EXPECT_EQ(0, m.FindInt32("z", &v));
    EXPECT_EQ(7, v);
    MessageFieldNameIterator it(m);
    EXPECT_EQ(String("n"), *it.GetNextFieldNameString());
  }
  // BOOL 7 reads as true and is written back as 1; CSTR count 0 ignores what follows; empty
  // LONG and MSGG payloads give empty fields; a raw item of 0 bytes is an empty buffer; an
  // unknown type code survives unchanged.
  {
    Bytes b = Header(0, 6);
    PutEntry(b, std::string("b\0", 2), B_BOOL_TYPE, Bytes{7, 0});
    PutEntry(b, std::string("s\0", 2), B_STRING_TYPE, U32s({0, 55, 66}));
    PutEntry(b, std::string("l\0", 2), B_INT32_TYPE, Bytes());
    PutEntry(b, std::string("m\0", 2), B_MESSAGE_TYPE, Bytes());
    // Count 2, then length 0, then length 1 with the byte 00, which is the lowest byte of
    // 0xAB000000. The other three bytes, 00 00 AB, belong to no item, so the 16 payload bytes are
    // written back as 13.
    PutEntry(b, std::string("r\0", 2), ABCD, U32s({2, 0, 1, 0xAB000000}));
    PutEntry(b, std::string("q\0", 2), ABCD + 1, Cat(U32s({1, 3}), Bytes{1, 2, 3}));
    Message m;
    ASSERT_EQ(0, UnflattenBytes(m, b));
    bool flag = false;
    EXPECT_EQ(0, m.FindBool("b", &flag));
    EXPECT_TRUE(flag);
    // A field with no items still exists and is written again with count 0, which differs from a
    // field that is absent.
    EXPECT_EQ(0u, m.GetNumValuesInName("s", B_STRING_TYPE));
    EXPECT_TRUE(m.HasName("s", B_STRING_TYPE));
    EXPECT_TRUE(m.HasName("l", B_INT32_TYPE));
    EXPECT_TRUE(m.HasName("m", B_MESSAGE_TYPE));
    EXPECT_EQ(2u, m.GetNumValuesInName("r", ABCD));
    Ref<FlatCountable> raw;
    ASSERT_EQ(0, m.FindFlat("r", 0, raw));
    EXPECT_EQ(0u, raw()->FlattenedSize());

    Bytes again = FlattenToBytes(m);
    Bytes expected = Header(0, 6);
    PutEntry(expected, std::string("b\0", 2), B_BOOL_TYPE, Bytes{1, 0});
    PutEntry(expected, std::string("s\0", 2), B_STRING_TYPE, U32s({0}));
    PutEntry(expected, std::string("l\0", 2), B_INT32_TYPE, Bytes());
    PutEntry(expected, std::string("m\0", 2), B_MESSAGE_TYPE, Bytes());
    PutEntry(expected, std::string("r\0", 2), ABCD, Cat(U32s({2, 0, 1}), Bytes{0}));  // trailing bytes dropped
    PutEntry(expected, std::string("q\0", 2), ABCD + 1, Cat(U32s({1, 3}), Bytes{1, 2, 3}));
    EXPECT_EQ(expected, again);
  }
}

TEST(MessageFlatten, PointerEntriesFromOutsideAreSkipped) {
  // The count of 3 includes the pointer entries, so a skipped entry must still be counted and its
  // payload stepped over for "a" to be reached.
  Bytes b = Header(0, 3);
  PutEntry(b, std::string("p\0", 2), B_POINTER_TYPE, U32s({0x41414141, 0x41414141}));
  PutEntry(b, std::string("q\0", 2), B_POINTER_TYPE, Bytes(3, 0x41));  // skipped whatever its size
  PutEntry(b, std::string("a\0", 2), B_INT32_TYPE, U32s({5}));
  Message m;
  ASSERT_EQ(0, UnflattenBytes(m, b));
  void *p = NULL;
  EXPECT_EQ(-1, m.FindPointer("p", &p));
  EXPECT_FALSE(m.HasName("p"));
  EXPECT_FALSE(m.HasName("q"));
  EXPECT_EQ(1u, m.CountNames());
  EXPECT_TRUE(p == NULL);
}

// Flattened bytes of a chain of `levels` messages, each holding the next in field "m".
static Bytes NestedChain(uint32 levels) {
  Bytes b;
  // A level adds 12 header bytes, 4 for the name length, 2 for the name, 4 for the type, 4 for the
  // payload length and 4 for the item length.
  const uint32 perLevel = 30;
  for (uint32 d = levels - 1; d >= 1; d--) {
    // The size of everything inside this level. For levels = 3 the loop writes 42 and then 12, and
    // the whole chain is 2 * 30 + 12 = 72 bytes.
    const uint32 innerSize = 12 + perLevel * (d - 1);
    PutU32(b, 0x504D3030);
    PutU32(b, d);
    PutU32(b, 1);
    PutU32(b, 2);
    PutBytes(b, "m", 2);
    PutU32(b, B_MESSAGE_TYPE);
    PutU32(b, 4 + innerSize);
    PutU32(b, innerSize);
  }
  Bytes last = Header(0, 0);
  b.insert(b.end(), last.begin(), last.end());
  return b;
}

TEST(MessageFlatten, NestingIsBoundedAt100Levels) {
  Message m;
  EXPECT_EQ(0, UnflattenBytes(m, NestedChain(MAX_MESSAGE_NESTING_DEPTH)));
  // Walk down: 99 nested levels below the outermost one.
  Ref<Message> cur;
  uint32 depth = 1;
  const Message *p = &m;
  // p points into the message cur held until now. Reassigning cur doesn't end that message's life,
  // since m still owns the whole chain.
  while (p->FindMessage("m", cur) == 0) {
    p = cur();
    depth++;
  }
  EXPECT_EQ((uint32)MAX_MESSAGE_NESTING_DEPTH, depth);

  // m still holds the 100-level chain at this point. The refusal comes from inside a payload, so
  // nothing of the old or the new content is left.
  EXPECT_EQ(-1, UnflattenBytes(m, NestedChain(MAX_MESSAGE_NESTING_DEPTH + 1)));
  EXPECT_TRUE(m.IsEmpty());
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(-1, UnflattenBytes(m, NestedChain(200000)));

  // The same bytes built by the Message itself agree with the hand-made chain.
  Message back;
  ASSERT_EQ(0, UnflattenBytes(back, NestedChain(3)));
  // The what codes 2, 1, 0 from the outside in match d in NestedChain, whose innermost header uses
  // 0.
  Message l2(1), l3(0);
  l2.AddMessage("m", l3);
  Message l1(2);
  l1.AddMessage("m", l2);
  EXPECT_TRUE(back == l1);
  EXPECT_EQ(NestedChain(3), FlattenToBytes(l1));
}

TEST(MessageFlatten, FlattenedSizeMatchesWhatFlattenWrites) {
  const Message m = MakeEveryKind();
  const uint32 n = m.FlattenedSize();
  // Sixteen guard bytes behind the announced size show whether Flatten writes beyond it.
  std::vector<uint8> buf(n + 16, 0xEE);
  m.Flatten(buf.data());
  for (uint32 i = n; i < n + 16; i++) EXPECT_EQ(0xEE, buf[i]);
}

// A message unflattened again and again keeps and refills its field arrays; whatever shape
// the next bytes have, the result equals a fresh message unflattened from them, and an array
// someone else still holds is never written.
TEST(MessageFlatten, UnflattenIntoAHeldMessageEqualsAFreshOne) {
  // Called anew wherever the message is needed, so that what one case does to its copy can't reach
  // the next.
  auto base = [] {
    Message m(7);
    m.AddString("from", "alice");
    m.AddString("text", "a somewhat longer line of chat text");
    m.AddInt64("seq", 1);
    uint8 blob[40] = {1, 2, 3};
    m.AddData("blob", B_RAW_TYPE, blob, sizeof(blob));
    return m;
  };
  // A plain function pointer is enough here because the lambdas in the table capture nothing.
  struct Case {
    const char *name;
    void (*shape)(Message &m);
  };
  const Case cases[] = {
      {"same shape, other values", [](Message &m) {
         m.ReplaceString(false, "from", "bob");
         m.ReplaceInt64(false, "seq", 2);
       }},
      {"shorter strings and blob", [](Message &m) {
         m.ReplaceString(false, "text", "hi");
         uint8 b = 9;
         m.ReplaceData(false, "blob", B_RAW_TYPE, &b, 1);
       }},
      {"one field more", [](Message &m) { m.AddBool("extra", true); }},
      {"one field less", [](Message &m) { m.RemoveName("seq"); }},
      {"more items in a field", [](Message &m) { m.AddString("from", "carol"); }},
      {"more numbers in a field", [](Message &m) {
         m.AddInt64("seq", 5);
         m.AddInt64("seq", 6);
       }},
      {"other type under a name", [](Message &m) {
         // The int64 field has to go first: adding an int32 under a name that holds another type
         // is refused.
         m.RemoveName("seq");
         m.AddInt32("seq", 3);
       }},
      {"other order", [](Message &m) {
         // Removing and adding again moves "from" behind the other fields. Equality ignores order,
         // so only the byte comparison below can notice a stale order.
         m.RemoveName("from");
         m.AddString("from", "dave");
       }},
      {"empty", [](Message &m) { m.Clear(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Message held;
    Bytes first = FlattenToBytes(base());
    ASSERT_EQ(B_OK, held.Unflatten(first.data(), (uint32)first.size()));
    // Someone keeps the text array: it must keep its value.
    Ref<AbstractDataArray> kept = held.GetArrayRef("text", B_STRING_TYPE);
    Message next = base();
    c.shape(next);
    Bytes second = FlattenToBytes(next);
    ASSERT_EQ(B_OK, held.Unflatten(second.data(), (uint32)second.size()));
    Message fresh;
    ASSERT_EQ(B_OK, fresh.Unflatten(second.data(), (uint32)second.size()));
    EXPECT_TRUE(held == fresh);
    EXPECT_EQ(FlattenToBytes(held), second);
    const String *t = NULL;
    // For strings the item found is the address of the stored String, which is why the output
    // pointer is cast to that type.
    ASSERT_EQ(B_OK, kept()->FindDataItem(0, reinterpret_cast<const void **>(&t)));
    EXPECT_STREQ("a somewhat longer line of chat text", t->Cstr());
    // And once more with the first bytes, now with nothing held outside.
    kept.Reset();
    ASSERT_EQ(B_OK, held.Unflatten(first.data(), (uint32)first.size()));
    EXPECT_TRUE(held == base());
  }
}
