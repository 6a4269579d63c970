/*
 * Checks that a message keeps typed, named lists of items and turns them into bytes and back. One
 * group of tests works in memory with adding, finding, replacing, removing and copying; the other
 * flattens and unflattens through buffers and streams. Sample and ExpectSample form a pair that
 * proves nothing was lost on the way. RawMessage builds the same byte layout without the code
 * under test, which lets the tests compare the writer against it and feed the reader input that
 * the writer would not produce. Failed reads must leave the message empty, and failed lookups must
 * leave the caller's variables alone.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "platform/storage/Entry.h"
#include "platform/support/DataIO.h"

#include "AppTestUtil.h"

using namespace apptest;

namespace {

// The buffer is exactly FlattenedSize bytes, so that size and what Flatten writes have to agree.
// The string keeps its length, since the bytes contain zeros.
std::string Flat(const BMessage& m) {
  std::string bytes((size_t)m.FlattenedSize(), '\0');
  EXPECT_EQ(B_OK, m.Flatten(&bytes[0], (ssize_t)bytes.size()));
  return bytes;
}

void PutU32(std::string* s, uint32 v) {
  // Lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; i++) s->push_back((char)((v >> (8 * i)) & 0xff));
}

// Builds flattened bytes by hand, independent of the writer.
struct RawField {
  type_code type;
  std::string name;
  std::vector<std::string> items;
  // Tests that compare with the writer's output need the value it writes: 1 for an int32 field, 0
  // for a field of nested messages.
  uint32 flags = 1;
};

// Each field is type, flags, name length, name, item count, then every item behind its own length.
// Nothing is validated, so callers can build broken messages on purpose.
std::string RawMessage(uint32 what, const std::vector<RawField>& fields) {
  std::string body;
  for (const RawField& f : fields) {
    PutU32(&body, f.type);
    PutU32(&body, f.flags);
    PutU32(&body, (uint32)f.name.size());
    body += f.name;
    PutU32(&body, (uint32)f.items.size());
    for (const std::string& item : f.items) {
      PutU32(&body, (uint32)item.size());
      body += item;
    }
  }
  std::string out = "KMSG";
  PutU32(&out, 1);
  // The total counts the whole message including the header, whose five 4-byte words (magic,
  // version, total, what, field count) make up the 20.
  PutU32(&out, (uint32)(20 + body.size()));
  PutU32(&out, what);
  PutU32(&out, (uint32)fields.size());
  return out + body;
}

std::string U32Bytes(uint32 v) {
  std::string s;
  PutU32(&s, v);
  return s;
}

// `levels` messages, each but the innermost holding the next in "m".
std::string NestedBytes(int levels) {
  // This is level 1, so NestedBytes(1) holds no nested message and NestedBytes(3) wraps it twice.
  std::string bytes = RawMessage(C("in00"), {});
  for (int i = 1; i < levels; i++) bytes = RawMessage(C("lv00"), {{B_MESSAGE_TYPE, "m", {bytes}, 0}});
  return bytes;
}

// Must match ExpectSample value for value. It includes negative numbers, an unsigned value with
// the top bit set, an empty string, names with two items, raw bytes containing zero and a nested
// message.
BMessage Sample() {
  BMessage m(C("abcd"));
  m.AddString("s", "hello");
  m.AddString("s", "");
  m.AddInt8("i8", -8);
  m.AddInt16("i16", -1600);
  m.AddInt32("i32", -320000);
  m.AddInt32("i32", 7);
  m.AddInt64("i64", (int64)1 << 50);
  m.AddUInt32("u32", 0xfedcba98u);
  m.AddBool("b", true);
  m.AddBool("b", false);
  m.AddFloat("f", 1.5f);
  m.AddDouble("d", -2.25);
  m.AddPoint("p", BPoint(3, 4));
  m.AddRect("r", BRect(1, 2, 3, 4));
  uint8 raw[3] = {0, 0xff, 7};
  m.AddData("raw", B_RAW_TYPE, raw, sizeof(raw), false);
  BMessage inner(C("innr"));
  inner.AddString("name", "nested");
  m.AddMessage("msg", &inner);
  return m;
}

void ExpectSample(const BMessage& m) {
  EXPECT_EQ((uint32)C("abcd"), m.what);
  const char* s = NULL;
  // A failing ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(B_OK, m.FindString("s", &s));
  EXPECT_STREQ("hello", s);
  // The index picks the second item under the same name; the form without an index reads item 0.
  ASSERT_EQ(B_OK, m.FindString("s", 1, &s));
  EXPECT_STREQ("", s);
  int8 i8 = 0;
  int16 i16 = 0;
  int32 i32 = 0;
  int64 i64 = 0;
  uint32 u32 = 0;
  bool b = false;
  float f = 0;
  double d = 0;
  BPoint p;
  BRect r;
  EXPECT_EQ(B_OK, m.FindInt8("i8", &i8));
  EXPECT_EQ(-8, i8);
  EXPECT_EQ(B_OK, m.FindInt16("i16", &i16));
  EXPECT_EQ(-1600, i16);
  EXPECT_EQ(B_OK, m.FindInt32("i32", &i32));
  EXPECT_EQ(-320000, i32);
  EXPECT_EQ(B_OK, m.FindInt32("i32", 1, &i32));
  EXPECT_EQ(7, i32);
  EXPECT_EQ(B_OK, m.FindInt64("i64", &i64));
  EXPECT_EQ((int64)1 << 50, i64);
  EXPECT_EQ(B_OK, m.FindUInt32("u32", &u32));
  EXPECT_EQ(0xfedcba98u, u32);
  EXPECT_EQ(B_OK, m.FindBool("b", &b));
  EXPECT_TRUE(b);
  EXPECT_EQ(B_OK, m.FindBool("b", 1, &b));
  EXPECT_FALSE(b);
  EXPECT_EQ(B_OK, m.FindFloat("f", &f));
  EXPECT_EQ(1.5f, f);
  EXPECT_EQ(B_OK, m.FindDouble("d", &d));
  EXPECT_EQ(-2.25, d);
  EXPECT_EQ(B_OK, m.FindPoint("p", &p));
  EXPECT_EQ(BPoint(3, 4), p);
  EXPECT_EQ(B_OK, m.FindRect("r", &r));
  EXPECT_EQ(BRect(1, 2, 3, 4), r);
  const void* data = NULL;
  ssize_t size = 0;
  ASSERT_EQ(B_OK, m.FindData("raw", B_RAW_TYPE, &data, &size));
  ASSERT_EQ(3, size);
  // Compared by length because the first byte is zero, where a string comparison would stop.
  EXPECT_EQ(0, memcmp(data, "\0\xff\x07", 3));
  BMessage inner;
  ASSERT_EQ(B_OK, m.FindMessage("msg", &inner));
  EXPECT_EQ((uint32)C("innr"), inner.what);
  EXPECT_STREQ("nested", inner.GetString("name"));
}

}  // namespace

TEST(Message, TypedFieldsRoundTrip) {
  BMessage m = Sample();
  ExpectSample(m);
  EXPECT_TRUE(m.HasInt32("i32", 1));
  // "i32" holds two items, so 1 is the last valid index.
  EXPECT_FALSE(m.HasInt32("i32", 2));
  EXPECT_EQ(7, BMessage(m).GetInt32("nope", 7));

  std::string out;
  ASSERT_EQ(B_OK, m.FindString("s", &out));
  EXPECT_EQ("hello", out);

  int anchor = 0;
  ASSERT_EQ(B_OK, m.AddPointer("ptr", &anchor));
  void* ptr = NULL;
  ASSERT_EQ(B_OK, m.FindPointer("ptr", &ptr));
  EXPECT_EQ(&anchor, ptr);
}

TEST(Message, MissingNameBadIndexAndTypeMismatchLeaveOutputUntouched) {
  BMessage m(C("test"));
  ASSERT_EQ(B_OK, m.AddInt32("a", 1));
  // These starting values differ from anything stored, so a failed lookup that wrote to its output
  // would show up below.
  int32 i = 99;
  const char* s = "untouched";
  EXPECT_EQ(B_NAME_NOT_FOUND, m.FindInt32("missing", &i));
  EXPECT_EQ(B_BAD_INDEX, m.FindInt32("a", 1, &i));
  EXPECT_NE(B_OK, m.FindInt32("a", -1, &i));
  EXPECT_EQ(B_BAD_TYPE, m.FindString("a", &s));
  int64 wide = 5;
  // Types must match exactly: an int32 is not widened to an int64.
  EXPECT_EQ(B_BAD_TYPE, m.FindInt64("a", &wide));
  EXPECT_EQ(99, i);
  EXPECT_STREQ("untouched", s);
  EXPECT_EQ(5, wide);
  EXPECT_FALSE(m.HasString("a"));

  // Adding another type to an existing name fails and leaves the field as it was.
  EXPECT_EQ(B_BAD_TYPE, m.AddString("a", "x"));
  EXPECT_EQ(B_BAD_TYPE, m.ReplaceString("a", "x"));
  type_code type = 0;
  int32 count = 0;
  ASSERT_EQ(B_OK, m.GetInfo("a", &type, &count));
  EXPECT_EQ(B_INT32_TYPE, type);
  EXPECT_EQ(1, count);
  EXPECT_EQ(B_NAME_NOT_FOUND, m.GetInfo("missing", &type, &count));

  // Items that could not be read back safely are refused.
  EXPECT_EQ(B_BAD_VALUE, m.AddData("n", B_INT32_TYPE, "12345678", 8));
  // Three bytes leave out the terminating NUL that a string item must carry.
  EXPECT_EQ(B_BAD_VALUE, m.AddData("t", B_STRING_TYPE, "abc", 3));
  EXPECT_EQ(B_BAD_VALUE, m.AddData("t", B_MESSAGE_TYPE, "not a message", 13));
  EXPECT_NE(B_OK, m.AddData("t", B_ANY_TYPE, "x", 1));
  EXPECT_EQ(B_BAD_VALUE, m.AddString(NULL, "x"));
  // A name of 256 characters is over the limit.
  EXPECT_EQ(B_BAD_VALUE, m.AddString(std::string(256, 'n').c_str(), "x"));
  // None of the refused calls above may leave an empty field behind, so "a" is still the one name.
  EXPECT_EQ(1, m.CountNames(B_ANY_TYPE));
}

TEST(Message, FieldsKeepInsertionOrderAndGetInfoWalksThem) {
  BMessage m;
  m.AddInt32("z", 1);
  m.AddString("a", "x");
  m.AddInt32("m", 2);
  m.AddInt32("z", 3);  // a second item does not move the field
  m.AddPoint("p", BPoint());

  const char* expectNames[] = {"z", "a", "m", "p"};
  type_code expectTypes[] = {B_INT32_TYPE, B_STRING_TYPE, B_INT32_TYPE, B_POINT_TYPE};
  int32 expectCounts[] = {2, 1, 1, 1};
  for (int32 i = 0; i < 4; i++) {
    char* name = NULL;
    type_code type = 0;
    int32 count = 0;
    ASSERT_EQ(B_OK, m.GetInfo(B_ANY_TYPE, i, &name, &type, &count)) << i;
    EXPECT_STREQ(expectNames[i], name);
    EXPECT_EQ(expectTypes[i], type);
    EXPECT_EQ(expectCounts[i], count);
  }
  char* name = NULL;
  // The valid indexes are 0 to 3. The failed call must also leave name at NULL.
  EXPECT_NE(B_OK, m.GetInfo(B_ANY_TYPE, 4, &name, NULL));
  EXPECT_EQ(NULL, name);

  // Filtered by type, in the same order.
  const char* n = NULL;
  type_code type = 0;
  // The index counts matching fields only: "z" is 0, "a" is passed over as a string, and "m" is 1.
  ASSERT_EQ(B_OK, m.GetInfo(B_INT32_TYPE, 1, &n, &type));
  EXPECT_STREQ("m", n);
  EXPECT_NE(B_OK, m.GetInfo(B_INT32_TYPE, 2, &n, &type));
  EXPECT_NE(B_OK, m.GetInfo(B_RECT_TYPE, 0, &n, &type));
  EXPECT_EQ(2, m.CountNames(B_INT32_TYPE));
  EXPECT_EQ(4, m.CountNames(B_ANY_TYPE));

  // Order survives flattening, removal keeps the rest in place.
  BMessage back;
  ASSERT_EQ(B_OK, back.Unflatten(Flat(m).data()));
  ASSERT_EQ(B_OK, back.RemoveName("a"));
  // Without "a" the order is "z", "m", "p", so index 1 now names "m".
  ASSERT_EQ(B_OK, back.GetInfo(B_ANY_TYPE, 1, &n, &type));
  EXPECT_STREQ("m", n);
  int32 v = 0;
  ASSERT_EQ(B_OK, back.FindInt32("z", 1, &v));
  EXPECT_EQ(3, v);
}

TEST(Message, FindDataGivesRawBytesAndNestedMessagesFlattened) {
  BMessage inner(C("innr"));
  inner.AddInt32("x", 5);
  BMessage m;
  m.AddMessage("sub", &inner);
  m.AddString("s", "abc");
  m.AddPoint("p", BPoint(1.5f, -2));

  const void* data = NULL;
  ssize_t size = 0;
  ASSERT_EQ(B_OK, m.FindData("sub", B_MESSAGE_TYPE, 0, &data, &size));
  // The bytes handed out for a nested message are the same as if it had been flattened by itself.
  EXPECT_EQ(Flat(inner), std::string(static_cast<const char*>(data), (size_t)size));
  BMessage rebuilt;
  ASSERT_EQ(B_OK, rebuilt.Unflatten(static_cast<const char*>(data)));
  EXPECT_EQ(5, rebuilt.GetInt32("x", 0));

  ASSERT_EQ(B_OK, m.FindData("s", B_STRING_TYPE, 0, &data, &size));
  // Three characters plus the terminating NUL, which is stored and counted.
  EXPECT_EQ(4, size);
  EXPECT_EQ(0, memcmp(data, "abc", 4));
  ASSERT_EQ(B_OK, m.FindData("p", B_ANY_TYPE, 0, &data, &size));
  // A point is two 4-byte floats, x first. They are copied out with memcpy, so the test does not
  // depend on how the data is aligned.
  ASSERT_EQ(8, size);
  float xy[2];
  memcpy(xy, data, 8);
  EXPECT_EQ(1.5f, xy[0]);
  EXPECT_EQ(-2.0f, xy[1]);
  EXPECT_EQ(B_BAD_TYPE, m.FindData("p", B_RECT_TYPE, 0, &data, &size));

  // The nested message was copied: changing the original changes nothing.
  inner.AddInt32("x", 6);
  BMessage again;
  ASSERT_EQ(B_OK, m.FindMessage("sub", &again));
  int32 count = 0;
  type_code type;
  again.GetInfo("x", &type, &count);
  // The original holds two "x" items by now, while the copy taken by AddMessage still has one.
  EXPECT_EQ(1, count);

  // A message added through AddData from its flattened bytes reads back the same.
  std::string flat = Flat(inner);
  ASSERT_EQ(B_OK, m.AddData("viaData", B_MESSAGE_TYPE, flat.data(), (ssize_t)flat.size()));
  ASSERT_EQ(B_OK, m.FindMessage("viaData", &again));
  again.GetInfo("x", &type, &count);
  // The bytes were flattened after the second "x" was added, hence 2 here against 1 above.
  EXPECT_EQ(2, count);
}

TEST(Message, CopiesAreDeepAndEditsWork) {
  BMessage a = Sample();
  BMessage b(a);
  b.ReplaceInt32("i32", 1, 70);
  b.ReplaceString("s", "bye");
  b.AddInt32("new", 1);
  // Would fail if the copy shared storage: a must still have 7 and "hello" where b now has 70 and
  // "bye".
  ExpectSample(a);
  EXPECT_FALSE(a.HasInt32("new"));
  EXPECT_EQ(70, [&] { int32 v = 0; b.FindInt32("i32", 1, &v); return v; }());
  EXPECT_STREQ("bye", b.GetString("s"));
  // Replace changes existing items and does not append: with two items, index 2 is out of range.
  EXPECT_EQ(B_BAD_INDEX, b.ReplaceInt32("i32", 2, 1));
  EXPECT_EQ(B_NAME_NOT_FOUND, b.ReplaceInt32("nope", 1));

  a = b;
  EXPECT_TRUE(a.HasInt32("new"));
  ASSERT_EQ(B_OK, a.RemoveData("i32", 0));
  // Removing item 0 moves the rest down, so 70 goes from index 1 to index 0.
  EXPECT_EQ(70, a.GetInt32("i32", 0));
  ASSERT_EQ(B_OK, a.RemoveData("i32", 0));
  EXPECT_FALSE(a.HasName("i32"));  // the last item took the field with it
  EXPECT_EQ(B_NAME_NOT_FOUND, a.RemoveData("i32", 0));
  EXPECT_EQ(B_NAME_NOT_FOUND, a.RemoveName("i32"));
  ASSERT_EQ(B_OK, a.Rename("new", "renamed"));
  EXPECT_TRUE(a.HasInt32("renamed"));
  a.MakeEmpty();
  EXPECT_TRUE(a.IsEmpty());
  // MakeEmpty drops the fields but keeps the code, unlike a failed Unflatten, which also sets it
  // to 0.
  EXPECT_EQ((uint32)C("abcd"), a.what);
  EXPECT_FALSE(a.IsSourceRemote());
}

TEST(Message, FlattenedBytesAreVersionedAndLittleEndian) {
  BMessage m(0x01020304);
  m.AddInt32("n", 0x0A0B0C0D);
  std::string expect = "KMSG";
  // The sum is 45: a 20-byte header, 16 for the field's four words (type, flags, name length, item
  // count), 1 for the name "n", 4 for the item length and 4 for the value.
  expect += U32Bytes(1) + U32Bytes(20 + 16 + 1 + 4 + 4) + U32Bytes(0x01020304) + U32Bytes(1);
  expect += U32Bytes(B_INT32_TYPE) + U32Bytes(1) + U32Bytes(1) + "n" + U32Bytes(1);
  expect += U32Bytes(4) + U32Bytes(0x0A0B0C0D);
  EXPECT_EQ(expect, Flat(m));
  EXPECT_EQ((ssize_t)expect.size(), m.FlattenedSize());
  // Shows that the hand builder and the writer agree, which the tests with corrupt bytes depend
  // on.
  EXPECT_EQ(RawMessage(0x01020304, {{B_INT32_TYPE, "n", {U32Bytes(0x0A0B0C0D)}}}), expect);
}

TEST(Message, FlattenRoundTripsThroughBuffersAndStreams) {
  BMessage m = Sample();
  BMessage level2(C("lv2_")), level3(C("lv3_"));
  level3.AddString("deep", "bottom");
  level2.AddMessage("next", &level3);
  m.AddMessage("chain", &level2);
  int anchor = 0;
  m.AddPointer("ptr", &anchor);

  std::string flat = Flat(m);
  char small[8];
  // Eight bytes do not even hold the header, so Flatten has to report failure.
  EXPECT_NE(B_OK, m.Flatten(small, sizeof(small)));

  BMessage fromBuffer;
  ASSERT_EQ(B_OK, fromBuffer.Unflatten(flat.data(), flat.size()));
  ExpectSample(fromBuffer);
  EXPECT_FALSE(fromBuffer.HasName("ptr"));  // pointers never leave the process
  BMessage l2, l3;
  ASSERT_EQ(B_OK, fromBuffer.FindMessage("chain", &l2));
  ASSERT_EQ(B_OK, l2.FindMessage("next", &l3));
  EXPECT_EQ((uint32)C("lv3_"), l3.what);
  EXPECT_STREQ("bottom", l3.GetString("deep"));
  // Flattening the result again gives identical bytes: the order of fields is kept, and the
  // pointer was already absent the first time.
  EXPECT_EQ(flat, Flat(fromBuffer));

  BMallocIO io;
  ssize_t written = 0;
  ASSERT_EQ(B_OK, m.Flatten(&io, &written));
  EXPECT_EQ((ssize_t)flat.size(), written);
  io.Write("trailing", 8);  // whatever follows in the stream is not read
  io.Seek(0, SEEK_SET);
  BMessage fromStream;
  ASSERT_EQ(B_OK, fromStream.Unflatten(&io));
  // The reader must stop exactly at the message's own end, so that several things can follow each
  // other in one stream.
  EXPECT_EQ((off_t)flat.size(), io.Position());
  EXPECT_EQ(flat, Flat(fromStream));

  // Unflatten replaces what the message held.
  BMessage reused(C("old_"));
  reused.AddInt32("stale", 1);
  // No length is passed here, so the total in the header is what bounds the read; the caller has
  // to supply that many bytes.
  ASSERT_EQ(B_OK, reused.Unflatten(flat.data()));
  EXPECT_FALSE(reused.HasName("stale"));
  ExpectSample(reused);
}

TEST(Message, RefsSurviveFlattening) {
  entry_ref ref;
  ASSERT_EQ(B_OK, ref.set_path("/tmp/some file.txt"));
  BMessage m;
  ASSERT_EQ(B_OK, m.AddRef("refs", &ref));
  // A reference with just a name is valid too, and must come back with an empty path instead of an
  // invented one.
  entry_ref noPath;
  ASSERT_EQ(B_OK, noPath.set_name("bare"));
  ASSERT_EQ(B_OK, m.AddRef("refs", &noPath));
  BMessage back;
  ASSERT_EQ(B_OK, back.Unflatten(Flat(m).data()));
  entry_ref out;
  ASSERT_EQ(B_OK, back.FindRef("refs", &out));
  EXPECT_STREQ("/tmp/some file.txt", out.path());
  EXPECT_STREQ("some file.txt", out.name);
  EXPECT_EQ(ref.device, out.device);
  EXPECT_EQ(ref.directory, out.directory);
  ASSERT_EQ(B_OK, back.FindRef("refs", 1, &out));
  EXPECT_STREQ("bare", out.name);
  EXPECT_STREQ("", out.path());
  EXPECT_EQ(B_BAD_INDEX, back.FindRef("refs", 2, &out));
  // The failed lookup must not clear or overwrite the reference found before it.
  EXPECT_STREQ("bare", out.name);
}

TEST(Message, ReaderSkipsPointerEntries) {
  std::string bytes = RawMessage(C("ptrs"), {{B_INT32_TYPE, "a", {U32Bytes(1)}},
                                          {B_POINTER_TYPE, "p", {std::string(8, '\x11')}},
                                          {B_INT32_TYPE, "b", {U32Bytes(2)}}});
  BMessage m;
  ASSERT_EQ(B_OK, m.Unflatten(bytes.data(), bytes.size()));
  EXPECT_EQ(2, m.CountNames(B_ANY_TYPE));
  EXPECT_FALSE(m.HasName("p"));
  // "b" comes after the pointer entry, so reading 2 shows that the reader stepped over the entry
  // and its 8 bytes correctly.
  EXPECT_EQ(2, m.GetInt32("b", 0));
}

// A drag lists its rows by pointer inside a nested message: those pointers survive nesting in
// this process, and are gone at every depth once the bytes leave it or come from outside.
TEST(Message, NestedPointersStayInTheProcessOnly) {
  // Only the addresses of the elements matter; their values are never read.
  int rows[2];
  BMessage items, deeper;
  deeper.AddPointer("item", &rows[1]);
  items.AddPointer("item", &rows[0]);
  items.AddMessage("deeper", &deeper);
  BMessage drag(C("DATA"));
  drag.AddMessage("be:originator-data", &items);

  BMessage got, gotDeeper;
  ASSERT_EQ(B_OK, drag.FindMessage("be:originator-data", &got));
  void* p = NULL;
  ASSERT_EQ(B_OK, got.FindPointer("item", &p));
  EXPECT_EQ(&rows[0], p);
  ASSERT_EQ(B_OK, got.FindMessage("deeper", &gotDeeper));
  ASSERT_EQ(B_OK, gotDeeper.FindPointer("item", &p));
  EXPECT_EQ(&rows[1], p);

  std::string flat = Flat(drag);
  BMessage outside;
  ASSERT_EQ(B_OK, outside.Unflatten(flat.data(), flat.size()));
  ASSERT_EQ(B_OK, outside.FindMessage("be:originator-data", &got));
  // The nested message itself arrives, without its pointer field. The level below is checked as
  // well, since dropping pointers at one depth would not be enough.
  EXPECT_FALSE(got.HasName("item"));
  ASSERT_EQ(B_OK, got.FindMessage("deeper", &gotDeeper));
  EXPECT_FALSE(gotDeeper.HasName("item"));
  // The size has to leave out nested pointers just as the writer does, or a buffer of that size
  // would not match the bytes.
  EXPECT_EQ((ssize_t)flat.size(), drag.FlattenedSize());

  // Bytes made outside with a pointer in a nested message: it is not believed.
  std::string inner = RawMessage(C("in__"), {{B_POINTER_TYPE, "item", {std::string(8, '\x11')}}});
  std::string bytes = RawMessage(C("out_"), {{B_MESSAGE_TYPE, "be:originator-data", {inner}}});
  ASSERT_EQ(B_OK, outside.Unflatten(bytes.data(), bytes.size()));
  ASSERT_EQ(B_OK, outside.FindMessage("be:originator-data", &got));
  EXPECT_FALSE(got.HasName("item"));
}

TEST(Message, EveryTruncationIsRefusedAndLeavesTheMessageEmpty) {
  std::string flat = Flat(Sample());
  // Tries each length from 0 to one byte short of the full message, which cuts through the header,
  // names, lengths and items.
  for (size_t len = 0; len < flat.size(); len++) {
    BMessage m(C("keep"));
    // Old content makes the difference visible between a message that was emptied and one that was
    // left as it was.
    m.AddInt32("old", 1);
    ASSERT_NE(B_OK, m.Unflatten(flat.data(), len)) << len;
    EXPECT_TRUE(m.IsEmpty()) << len;
    EXPECT_EQ(0u, m.what) << len;
  }
  // A stream that ends early.
  BMallocIO io;
  // One missing byte is enough: the header promises more than the stream can deliver.
  io.Write(flat.data(), flat.size() - 1);
  io.Seek(0, SEEK_SET);
  BMessage m;
  EXPECT_NE(B_OK, m.Unflatten(&io));
  EXPECT_TRUE(m.IsEmpty());
}

TEST(Message, CorruptInputIsRefused) {
  // The offsets used below come from this message: version at 4, total at 8, field count at 16,
  // flags at 24, name length at 28, the name "a" at 32, item count at 33, item length at 37 and
  // the value at 41, 45 bytes in all.
  const std::string good = RawMessage(C("good"), {{B_INT32_TYPE, "a", {U32Bytes(1)}}});
  // Overwrites four bytes in a fresh copy and keeps the length, so each case differs from the good
  // message in a single word.
  auto patched = [&](size_t at, uint32 v) {
    std::string s = good;
    std::string b = U32Bytes(v);
    s.replace(at, 4, b);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"bad magic", "KMSX" + good.substr(4)},
      {"unknown version", patched(4, 2)},
      {"total beyond the bytes", patched(8, (uint32)good.size() + 1)},
      {"total shorter than the header", patched(8, 19)},
      {"total that wraps", patched(8, 0xffffffffu)},
      {"field count beyond the bytes", patched(16, 2)},
      {"huge field count", patched(16, 0x7fffffffu)},
      {"unknown flag", patched(24, 3)},
      {"name length beyond the bytes", patched(28, 1000)},
      {"item count of zero", patched(33, 0)},
      {"huge item count", patched(33, 0xffffffffu)},
      {"item size beyond the bytes", patched(37, 0xfffffff0u)},
      {"wrong size for a fixed type",
       RawMessage(C("bad1"), {{B_INT32_TYPE, "a", {std::string(3, 'x')}}})},
      {"string without NUL", RawMessage(C("bad2"), {{B_STRING_TYPE, "s", {"abc"}}})},
      {"empty string item", RawMessage(C("bad3"), {{B_STRING_TYPE, "s", {""}}})},
      {"duplicate field names", RawMessage(C("bad4"), {{B_INT32_TYPE, "a", {U32Bytes(1)}},
                                                    {B_INT32_TYPE, "a", {U32Bytes(2)}}})},
      {"wildcard type", RawMessage(C("bad5"), {{B_ANY_TYPE, "a", {"x"}}})},
      {"NUL inside a name", RawMessage(C("bad6"), {{B_INT32_TYPE, std::string("a\0b", 3),
                                                 {U32Bytes(1)}}})},
      {"nested message that is not one",
       RawMessage(C("bad7"), {{B_MESSAGE_TYPE, "m", {"garbage garbage garbage"}}})},
      {"nested message with bytes after it",
       RawMessage(C("bad8"), {{B_MESSAGE_TYPE, "m", {RawMessage(C("in__"), {}) + "x"}}})},
      {"bytes after the last field inside the total",
       [&] { std::string s = good + "xx"; s.replace(8, 4, U32Bytes((uint32)s.size())); return s; }()},
  };
  // Proves that the base message is accepted, so that each refusal below is due to the change made
  // to it.
  ASSERT_EQ(B_OK, BMessage().Unflatten(good.data(), good.size()));
  for (const Case& c : cases) {
    BMessage m(C("keep"));
    m.AddInt32("old", 1);
    EXPECT_NE(B_OK, m.Unflatten(c.bytes.data(), c.bytes.size())) << c.what;
    // A field read before the error was found must not remain either.
    EXPECT_TRUE(m.IsEmpty()) << c.what;
  }
}

TEST(Message, NestingIsBoundedAtOneHundredLevels) {
  std::string ok = NestedBytes(B_MESSAGE_MAX_NESTING);
  BMessage m;
  ASSERT_EQ(B_OK, m.Unflatten(ok.data(), ok.size()));
  std::string tooDeep = NestedBytes(B_MESSAGE_MAX_NESTING + 1);
  EXPECT_NE(B_OK, m.Unflatten(tooDeep.data(), tooDeep.size()));
  // The message held the valid nest from the first read, so this also shows that a failed read
  // clears earlier content.
  EXPECT_TRUE(m.IsEmpty());

  // Building in memory stops at the same depth, so every message flattens to readable bytes.
  BMessage chain(C("in00"));
  // chain starts as level 1 and each turn wraps it once more, so the loop ends with it at exactly
  // the limit.
  for (int level = 2; level <= B_MESSAGE_MAX_NESTING; level++) {
    BMessage outer(C("lv00"));
    ASSERT_EQ(B_OK, outer.AddMessage("m", &chain)) << level;
    // Copies outer before it goes out of scope at the end of this turn.
    chain = outer;
  }
  EXPECT_TRUE(ok == Flat(chain));
  BMessage outer(C("lv00"));
  // chain is already at the limit, so holding it would make outer one level too deep.
  EXPECT_NE(B_OK, outer.AddMessage("m", &chain));
  std::string flat = Flat(chain);
  // The same nest offered as flattened bytes must be refused too, or AddData would be a way past
  // the limit.
  EXPECT_NE(B_OK, outer.AddData("m", B_MESSAGE_TYPE, flat.data(), (ssize_t)flat.size()));
  EXPECT_TRUE(outer.IsEmpty());
}
