// The Message container: fields, order, copies, replace, rename/move/copy, iteration, pools.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "narwen/message/DataArrays.h"
#include "narwen/message/Message.h"

using namespace narwen;

namespace {

std::vector<std::string> FieldNames(const Message &m, uint32 type = B_ANY_TYPE) {
  std::vector<std::string> ret;
  MessageFieldNameIterator it(m, type);
  const String *n;
  while ((n = it.GetNextFieldNameString()) != NULL) ret.push_back(n->Cstr());
  return ret;
}

// Counts the index up until the lookup fails. A missing name, a field of another type and an empty
// field all give an empty vector, so tests that need the difference ask HasName as well.
std::vector<int32> Int32s(const Message &m, const char *name) {
  std::vector<int32> ret;
  int32 v;
  for (uint32 i = 0; m.FindInt32(name, i, &v) == 0; i++) ret.push_back(v);
  return ret;
}

typedef std::vector<std::string> Names;

}  // namespace

TEST(Message, PooledMessagesStartEmpty) {
  {
    // The reference ends with this block, which hands the message back while it still holds "x".
    // The next request may get the same object and must not see the old field or the old what
    // code.
    Ref<Message> used = GetMessageFromPool(5);
    used()->AddString("x", "y");
  }
  Ref<Message> m = GetMessageFromPool(9);
  ASSERT_TRUE(m() != NULL);
  EXPECT_EQ(9u, m()->what);
  EXPECT_TRUE(m()->IsEmpty());
  EXPECT_EQ(0u, m()->CountNames(B_ANY_TYPE));
  EXPECT_TRUE(GetEmptyMessage().IsEmpty());
}

TEST(Message, TypeClashAndFieldOrder) {
  Message m;
  ASSERT_EQ(0, m.AddInt32("x", 1));
  // The refused add must leave the field as it was, with its one value of 1.
  EXPECT_EQ(-1, m.AddString("x", "s"));
  EXPECT_EQ(1u, m.GetNumValuesInName("x", B_ANY_TYPE));
  EXPECT_EQ(std::vector<int32>({1}), Int32s(m, "x"));

  Message o;
  o.AddInt32("b", 1);
  o.AddInt32("a", 2);
  // A further value for an existing name joins that field and doesn't move it, so "b" stays ahead
  // of "a".
  o.AddInt32("b", 3);
  EXPECT_EQ(Names({"b", "a"}), FieldNames(o));
  EXPECT_EQ(2u, o.GetNumValuesInName("b", B_INT32_TYPE));

  uint32 type = 0, count = 0;
  bool fixed = false;
  ASSERT_EQ(0, o.GetInfo("b", &type, &count, &fixed));
  EXPECT_EQ((uint32)B_INT32_TYPE, type);
  EXPECT_EQ(2u, count);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(-1, o.GetInfo("zz", &type));
  EXPECT_EQ(0u, o.CountNames(B_STRING_TYPE));
  EXPECT_EQ(2u, o.CountNames(B_INT32_TYPE));
}

TEST(Message, NullReferencesAreRefused) {
  Message m;
  EXPECT_EQ(-1, m.AddMessage("m", Ref<Message>()));
  EXPECT_EQ(-1, m.AddTag("t", Ref<RefCountable>()));
  // Even with permission to add, a null reference creates no field, as the final check on
  // emptiness shows.
  EXPECT_EQ(-1, m.ReplaceMessage(true, "m", 0, Ref<Message>()));
  EXPECT_EQ(-1, m.AddFlat("f", Ref<FlatCountable>()));
  EXPECT_TRUE(m.IsEmpty());
}

TEST(Message, RenameMoveCopy) {
  Message m;
  m.AddInt32("a", 1);
  m.AddInt32("b", 2);
  m.AddInt32("c", 3);
  // The target name's old field is dropped and the renamed one goes to the end: a=1, b=2, c=3
  // becomes c=3, a=2.
  ASSERT_EQ(0, m.Rename("b", "a"));
  EXPECT_EQ(Names({"c", "a"}), FieldNames(m));
  EXPECT_EQ(std::vector<int32>({2}), Int32s(m, "a"));
  // Renaming a field to its own name keeps it but still moves it to the end, turning c, a into a,
  // c.
  ASSERT_EQ(0, m.Rename("c", "c"));
  EXPECT_EQ(Names({"a", "c"}), FieldNames(m));
  EXPECT_EQ(-1, m.Rename("nope", "x"));

  // Source and destination are the same message here: the field must survive and only change its
  // place, so a, c becomes c, a.
  ASSERT_EQ(0, m.MoveName("a", m));
  EXPECT_EQ(Names({"c", "a"}), FieldNames(m));

  Message dest;
  dest.AddString("c", "other code");
  dest.AddInt32("z", 0);
  // The whole field is replaced, even though "c" held strings in dest, and it takes the last
  // position there, behind "z".
  ASSERT_EQ(0, m.CopyName("c", dest));
  EXPECT_EQ(Names({"z", "c"}), FieldNames(dest));
  EXPECT_EQ(std::vector<int32>({3}), Int32s(dest, "c"));
  dest.ReplaceInt32(false, "c", 0, 99);
  EXPECT_EQ(std::vector<int32>({3}), Int32s(m, "c"));  // a copy, not the same array

  // dest's own "c", changed to 99 above, gives way to the moved field with its 3. The source loses
  // the name, so the next move and copy both fail.
  ASSERT_EQ(0, m.MoveName("c", dest));
  EXPECT_FALSE(m.HasName("c"));
  EXPECT_EQ(std::vector<int32>({3}), Int32s(dest, "c"));
  EXPECT_EQ(-1, m.MoveName("c", dest));
  EXPECT_EQ(-1, m.CopyName("c", dest));
}

TEST(Message, RemoveData) {
  Message m;
  m.AddInt32("one", 1);
  m.AddInt32("two", 1);
  m.AddInt32("two", 2);
  // Taking away the last item removes the field too, so no empty field is left under the name.
  ASSERT_EQ(0, m.RemoveData("one", 0));
  EXPECT_EQ(0u, m.GetNumValuesInName("one"));
  EXPECT_FALSE(m.HasName("one"));
  EXPECT_EQ(-1, m.RemoveData("two", 5));
  // Later items move down: index 0 now finds the former second value.
  ASSERT_EQ(0, m.RemoveData("two", 0));
  EXPECT_EQ(std::vector<int32>({2}), Int32s(m, "two"));
  EXPECT_EQ(-1, m.RemoveData("absent", 0));
  EXPECT_EQ(0, m.RemoveName("two"));
  EXPECT_EQ(-1, m.RemoveName("two"));
}

TEST(Message, ReplaceTypedItems) {
  Message m;
  m.AddInt32("v", 1);
  m.AddInt32("v", 2);
  EXPECT_EQ(-1, m.ReplaceInt32(false, "v", 5, 9));
  // The first argument allows adding when the index is beyond the end. The value is then appended,
  // so with two items present, index 5 ends up as index 2 and no gap is filled.
  ASSERT_EQ(0, m.ReplaceInt32(true, "v", 5, 9));
  EXPECT_EQ(std::vector<int32>({1, 2, 9}), Int32s(m, "v"));
  ASSERT_EQ(0, m.ReplaceInt32(false, "v", 1, 7));
  EXPECT_EQ(std::vector<int32>({1, 7, 9}), Int32s(m, "v"));
  EXPECT_EQ(-1, m.ReplaceString(false, "s", 0, "x"));
  ASSERT_EQ(0, m.ReplaceString(true, "s", 0, "x"));
  ASSERT_EQ(0, m.ReplaceInt64(true, "i", 0, 5));
  // Item 0 exists by now, so it is overwritten despite the permission to add, and the count stays
  // at 1.
  ASSERT_EQ(0, m.ReplaceInt64(true, "i", 0, 6));
  EXPECT_EQ(1u, m.GetNumValuesInName("i", B_INT64_TYPE));
  // Permission to add does not override the type: "v" holds int32 values and a string is refused.
  EXPECT_EQ(-1, m.ReplaceString(true, "v", 0, "clash"));
}

TEST(Message, RawData) {
  Message m;
  int32 six[2] = {1, 2};
  // Six bytes are not a whole number of 4-byte items. The call is refused as a whole, without
  // storing the first item or creating the field.
  EXPECT_EQ(-1, m.AddData("l", B_INT32_TYPE, six, 6));
  EXPECT_FALSE(m.HasName("l"));
  EXPECT_EQ(-1, m.AddData("l", B_INT32_TYPE, six, 0));

  // For strings the byte count is not used as a length: with 1 given, all of "hello" is stored.
  // The source therefore has to end in a NUL.
  ASSERT_EQ(0, m.AddData("s", B_STRING_TYPE, "hello", 1));
  String s;
  ASSERT_EQ(0, m.FindString("s", s));
  EXPECT_EQ(String("hello"), s);

  const int32 three[3] = {1, 2, 3};
  // Items are put in front one after the other, so 1, 2, 3 ends up as 3, 2, 1.
  ASSERT_EQ(0, m.PrependData("p", B_INT32_TYPE, three, sizeof(three)));
  EXPECT_EQ(std::vector<int32>({3, 2, 1}), Int32s(m, "p"));

  ASSERT_EQ(0, m.AddData("r", 0x41424344, "abcde", 5));
  const void *data = NULL;
  uint32 n = 0;
  ASSERT_EQ(0, m.FindData("r", B_ANY_TYPE, 0, &data, &n));
  EXPECT_EQ(5u, n);
  EXPECT_EQ(0, memcmp(data, "abcde", 5));
  // For a fixed-size type the lookup returns one item, not the whole array, so the size is 4
  // although three values are stored.
  ASSERT_EQ(0, m.FindData("p", B_ANY_TYPE, 0, &data, &n));
  EXPECT_EQ(4u, n);
  EXPECT_EQ(3, *static_cast<const int32 *>(data));
  ASSERT_EQ(0, m.FindData("s", B_STRING_TYPE, 0, &data, &n));
  // The size of a string item includes its NUL: 5 + 1.
  EXPECT_EQ(6u, n);

  // A raw item made without source bytes is filled through FindDataPointer.
  ASSERT_EQ(0, m.AddData("fill", B_RAW_TYPE, NULL, 3));
  void *w = NULL;
  ASSERT_EQ(0, m.FindDataPointer("fill", B_RAW_TYPE, 0, &w, &n));
  memcpy(w, "xyz", 3);
  ASSERT_EQ(0, m.FindData("fill", B_RAW_TYPE, 0, &data, &n));
  EXPECT_EQ(0, memcmp(data, "xyz", 3));

  // ReplaceData: in place for fixed-size items; stops with -1 at the end.
  Message r;
  r.AddData("x", B_INT32_TYPE, three, sizeof(three));
  const int32 two[2] = {8, 9};
  // Two values starting at index 1 overwrite items 1 and 2, turning 1, 2, 3 into 1, 8, 9.
  ASSERT_EQ(0, r.ReplaceData(false, "x", B_INT32_TYPE, 1, two, sizeof(two)));
  EXPECT_EQ(std::vector<int32>({1, 8, 9}), Int32s(r, "x"));
  // Zero bytes are accepted here and change nothing, whereas AddData refuses them for the same
  // type.
  ASSERT_EQ(0, r.ReplaceData(false, "x", B_INT32_TYPE, 1, two, 0));
  EXPECT_EQ(std::vector<int32>({1, 8, 9}), Int32s(r, "x"));
  r.RemoveData("x", 2);
  // The field is down to 1, 8 and the source supplies two values, 1 and 2. Item 1 is overwritten
  // with 1, then index 2 doesn't exist and the call returns -1. What was already written stays, so
  // a failure here doesn't mean an unchanged field.
  EXPECT_EQ(-1, r.ReplaceData(false, "x", B_INT32_TYPE, 1, three, sizeof(three) - 4));
  EXPECT_EQ(std::vector<int32>({1, 1}), Int32s(r, "x"));
}

TEST(Message, FindOutputsAndEmptyString) {
  Message m;
  m.AddString("e", "");
  const char *c = NULL;
  ASSERT_EQ(0, m.FindString("e", &c));
  ASSERT_TRUE(c != NULL);
  EXPECT_STREQ("", c);
  int32 v = 42;
  // A lookup with the wrong type fails and leaves the output alone, so v still holds 42 below.
  EXPECT_EQ(-1, m.FindInt32("e", &v));
  EXPECT_EQ(-1, m.FindString("e", 1, &c));
  EXPECT_EQ(42, v);

  m.AddPoint("p", Point(1, 2));
  m.AddRect("r", Rect(1, 2, 3, 4));
  Point p;
  Rect r;
  ASSERT_EQ(0, m.FindPoint("p", p));
  ASSERT_EQ(0, m.FindRect("r", r));
  EXPECT_TRUE(p == Point(1, 2));
  EXPECT_TRUE(r == Rect(1, 2, 3, 4));

  int x;
  m.AddPointer("ptr", &x);
  void *got = NULL;
  ASSERT_EQ(0, m.FindPointer("ptr", &got));
  EXPECT_EQ(&x, got);
}

TEST(Message, CopiesShareSubMessagesOnly) {
  Message src;
  src.AddInt32("n", 1);
  Message sub(3);
  src.AddMessage("sub", sub);
  Message copy;
  // Assignment gives the copy its own arrays for plain values, but sub-messages are held by
  // reference and both messages refer to the same one. A change made through either is visible in
  // both.
  copy = src;
  copy.ReplaceInt32(false, "n", 0, 2);
  EXPECT_EQ(std::vector<int32>({1}), Int32s(src, "n"));
  Ref<Message> inCopy;
  ASSERT_EQ(0, copy.FindMessage("sub", inCopy));
  inCopy()->AddString("added", "x");
  Ref<Message> inSrc;
  ASSERT_EQ(0, src.FindMessage("sub", inSrc));
  EXPECT_TRUE(inSrc()->HasName("added"));
  EXPECT_EQ(inSrc(), inCopy());

  Ref<Message> pooledCopy = GetMessageFromPool(src);
  EXPECT_TRUE(*pooledCopy() == src);
  Message copied;
  // This form fills a message supplied by the caller, and the result includes the field that was
  // added through the other copy.
  ASSERT_EQ(0, src.FindMessage("sub", copied));
  EXPECT_TRUE(copied.HasName("added"));
}

// Fields may come in any order, but the what code, the values and the set of names must agree.
// Tests that care about order therefore compare field names or flattened bytes instead.
TEST(Message, Equality) {
  Message a(1), b(1);
  a.AddInt32("x", 1);
  a.AddString("y", "s");
  b.AddString("y", "s");
  b.AddInt32("x", 1);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == a);
  b.ReplaceInt32(false, "x", 0, 2);
  EXPECT_TRUE(a != b);
  b.ReplaceInt32(false, "x", 0, 1);
  b.what = 2;
  EXPECT_FALSE(a == b);
  b.what = 1;
  b.AddInt32("z", 0);
  EXPECT_FALSE(a == b);
  // The subset check goes one way: b's additional "z" doesn't matter, since it only asks whether
  // a's fields are found in b.
  EXPECT_TRUE(a.FieldsAreSubsetOf(b, true));
}

TEST(Message, FieldNameIterator) {
  Message m;
  m.AddInt32("a", 1);
  m.AddString("b", "x");
  m.AddString("c", "y");
  MessageFieldNameIterator it(m, B_STRING_TYPE);
  EXPECT_EQ(String("b"), *it.GetNextFieldNameString());
  // Peeking doesn't move the iterator, so two peeks and the following get all return "c". With the
  // type filter, "a" is passed over.
  EXPECT_EQ(String("c"), *it.PeekNextFieldNameString());
  EXPECT_EQ(String("c"), *it.PeekNextFieldNameString());
  String n;
  EXPECT_EQ(0, it.GetNextFieldName(n));
  EXPECT_EQ(String("c"), n);
  EXPECT_EQ(-1, it.GetNextFieldName(n));
  EXPECT_TRUE(it.GetNextFieldNameString() == NULL);

  MessageFieldNameIterator rev = m.GetFieldNameIterator(B_ANY_TYPE, ITERATOR_FLAG_REVERSE);
  EXPECT_EQ(String("c"), *rev.GetNextFieldNameString());
  // The iteration starts with the named field itself, not with the one after it.
  MessageFieldNameIterator at = m.GetFieldNameIteratorAt("b", B_ANY_TYPE, 0);
  EXPECT_EQ(String("b"), *at.GetNextFieldNameString());
  EXPECT_EQ(String("c"), *at.GetNextFieldNameString());
}

TEST(Message, FlatObjectsAndTags) {
  Message m;
  Ref<ByteBuffer> buf = GetByteBufferFromPool(3, (const uint8 *)"abc");
  // The field's type is taken from the object: a byte buffer gives a raw field, and a message
  // passed the same way below gives a message field.
  ASSERT_EQ(0, m.AddFlat("raw", Ref<FlatCountable>(buf)));
  EXPECT_TRUE(m.HasName("raw", B_RAW_TYPE));
  Ref<FlatCountable> found;
  ASSERT_EQ(0, m.FindFlat("raw", found));
  // Both sides are cast to the same base class so that the comparison is about the identity of the
  // object.
  EXPECT_EQ(static_cast<FlatCountable *>(buf()), found());  // shared, not copied

  Ref<Message> sub = GetMessageFromPool(4);
  ASSERT_EQ(0, m.AddFlat("sub", Ref<FlatCountable>(sub)));
  EXPECT_TRUE(m.HasName("sub", B_MESSAGE_TYPE));
  EXPECT_EQ(-1, m.AddFlat("str", Ref<FlatCountable>()));

  // By value: a string stays a string, a point is refused in a field of another kind.
  ASSERT_EQ(0, m.AddFlat("s", String("txt")));
  EXPECT_TRUE(m.HasName("s", B_STRING_TYPE));
  EXPECT_EQ(-1, m.AddFlat("s", Point(1, 1)));  // "s" holds strings

  String into;
  ASSERT_EQ(0, m.FindFlat("s", 0, into));
  EXPECT_EQ(String("txt"), into);

  // A byte buffer by value is copied into a new raw item; by reference it is shared.
  ASSERT_EQ(0, m.AddFlat("copy", *buf()));
  Ref<FlatCountable> copied;
  ASSERT_EQ(0, m.FindFlat("copy", copied));
  EXPECT_NE(static_cast<FlatCountable *>(buf()), copied());
  EXPECT_EQ(3u, copied()->FlattenedSize());

  // ReplaceFlat: points go to point fields, raw references replace raw items.
  m.AddPoint("pt", Point(0, 0));
  ASSERT_EQ(0, m.ReplaceFlat(false, "pt", 0, Point(5, 6)));
  Point p;
  ASSERT_EQ(0, m.FindPoint("pt", p));
  EXPECT_TRUE(p == Point(5, 6));
  Ref<ByteBuffer> other = GetByteBufferFromPool(1, (const uint8 *)"z");
  ASSERT_EQ(0, m.ReplaceFlat(false, "raw", 0, Ref<FlatCountable>(other)));
  ASSERT_EQ(0, m.FindFlat("raw", found));
  EXPECT_EQ(static_cast<FlatCountable *>(other()), found());
  // Only item 0 exists. Without permission to add, index 3 fails; with it, the buffer is appended
  // as item 1, which makes two items.
  EXPECT_EQ(-1, m.ReplaceFlat(false, "raw", 3, Ref<FlatCountable>(other)));
  ASSERT_EQ(0, m.ReplaceFlat(true, "raw", 3, Ref<FlatCountable>(other)));
  EXPECT_EQ(2u, m.GetNumValuesInName("raw", B_RAW_TYPE));

  Ref<RefCountable> tag(new Message(1));
  ASSERT_EQ(0, m.AddTag("t", tag));
  Ref<RefCountable> tagOut;
  ASSERT_EQ(0, m.FindTag("t", tagOut));
  EXPECT_EQ(tag(), tagOut());
  const void *d;
  uint32 n;
  // A tag has no bytes to hand out, so it can be reached through FindTag but not as data.
  EXPECT_EQ(-1, m.FindData("t", B_TAG_TYPE, 0, &d, &n));  // not a byte buffer
}

TEST(Message, DebugText) {
  Message m(2);
  // A what code of 2 has no printable characters, so the quoted part is empty and only the numbers
  // show.
  EXPECT_NE(std::string::npos, std::string(m.ToString(false, 0).Cstr()).find("what='' (2/0x2), entryCount=0, flatSize=12"));

  Message p(0x504D3030);
  p.AddInt32("n", 5);
  const std::string s = p.ToString(true, 0).Cstr();
  // The 30 bytes are the 12-byte header plus 18 for the entry; the entry line below reports only
  // its 4 payload bytes.
  EXPECT_NE(std::string::npos, s.find("what='PM00' (1347235888/0x504d3030), entryCount=1, flatSize=30\n"));
  EXPECT_NE(std::string::npos, s.find("\n  Entry: Name=[n], GetNumItems()=1, TypeCode()='LONG' (1280265799) flatSize=4\n    0. [5]\n"));
}

TEST(Message, PoolCachesAtMost100) {
  ObjectPool<Message> &pool = GetMessagePool();
  (void)pool.FlushCachedObjects();
  {
    // Holding all the references at once forces 101 separate messages. If each were released
    // before the next request, one message could serve the whole loop. When the vector goes, 101
    // come back and one of them is not kept.
    std::vector<Ref<Message> > held;
    for (int i = 0; i < 101; i++) held.push_back(GetMessageFromPool(i));
  }
  EXPECT_EQ(100u, pool.GetNumCachedObjects());
}

TEST(Message, SwapAndClear) {
  Message a(1), b(2);
  a.AddInt32("a", 1);
  // The what code is exchanged along with the fields.
  a.SwapContents(b);
  EXPECT_EQ(2u, a.what);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_TRUE(b.HasName("a"));
  b.Clear(true);
  EXPECT_TRUE(b.IsEmpty());
}

// A lookup first tries the field after the one found last; every change between two lookups
// must leave them as right as a lookup in a fresh message.
TEST(Message, LookupsStayRightAcrossChanges) {
  auto make = [](int base) {
    Message m;
    for (int i = 0; i < 5; i++) m.AddInt32(String("f") << i, base + i);
    return m;
  };
  // Missing fields show as -1, which can't be confused with a stored value because make only
  // stores values from its base upwards.
  auto get = [](const Message &m, const char *name) {
    int32 v = -1;
    return (m.FindInt32(name, &v) == 0) ? v : -1;
  };
  Message m = make(0);
  EXPECT_EQ(0, get(m, "f0"));
  EXPECT_EQ(1, get(m, "f1"));
  // "f2" comes right after the field found last, so it is the one a lookup would try first.
  ASSERT_EQ(0, m.RemoveName("f2"));
  EXPECT_EQ(-1, get(m, "f2"));
  EXPECT_EQ(3, get(m, "f3"));
  // Again the change hits the next candidate: "f3" was found last and "f4" follows it.
  ASSERT_EQ(0, m.Rename("f4", "g"));
  EXPECT_EQ(-1, get(m, "f4"));
  EXPECT_EQ(4, get(m, "g"));
  // Out of order, and a name whose field holds another type.
  EXPECT_EQ(0, get(m, "f0"));
  const char *str = NULL;
  // "f1" follows "f0" and its name matches, but it holds int32 values. The lookup has to check the
  // type as well as the name.
  EXPECT_EQ(-1, m.FindString("f1", &str));
  EXPECT_EQ(3, get(m, "f3"));

  // Growth moves every entry of the table.
  EXPECT_EQ(0, get(m, "f0"));
  for (int i = 0; i < 60; i++) ASSERT_EQ(0, m.AddInt32(String("n") << i, 100 + i));
  EXPECT_EQ(1, get(m, "f1"));
  for (int i = 0; i < 60; i++) EXPECT_EQ(100 + i, get(m, (String("n") << i).Cstr()));

  // Swapping, rebuilding from bytes of another message, and clearing.
  Message other = make(10);
  // Sets the remembered position in m just before the swap. The next lookup would try "f1", and it
  // must find 11 from the new contents, not 1.
  EXPECT_EQ(0, get(m, "f0"));
  m.SwapContents(other);
  EXPECT_EQ(11, get(m, "f1"));
  EXPECT_EQ(1, get(other, "f1"));
  Message src = make(20);
  std::vector<uint8> bytes(src.FlattenedSize());
  src.Flatten(bytes.data());
  // Here too the position is set first, so that the lookups after Unflatten start from one that
  // belongs to the replaced fields.
  EXPECT_EQ(10, get(m, "f0"));
  ASSERT_EQ(0, m.Unflatten(bytes.data(), (uint32)bytes.size()));
  EXPECT_EQ(21, get(m, "f1"));
  EXPECT_EQ(22, get(m, "f2"));
  m.Clear();
  EXPECT_EQ(-1, get(m, "f3"));
  EXPECT_EQ(0, m.AddInt32("f3", 7));
  EXPECT_EQ(7, get(m, "f3"));
}

// A field made ahead of its message gives the message AddMessage would have made, byte for byte;
// a name the message has already takes the sub-message behind its others, a name held by another
// type is refused and the field kept for another try.
TEST(Message, PreparedFields) {
  Ref<Message> a = GetMessageFromPool(1), b = GetMessageFromPool(2);
  ASSERT_EQ(0, a()->AddInt32("n", 1));
  ASSERT_EQ(0, b()->AddString("s", "t"));
  const String longName("kelvara/files/a file name long enough for the heap.mp3");
  Message byAdd(7), byPrepared(7);
  ASSERT_EQ(0, byAdd.AddMessage(longName, a));
  ASSERT_EQ(0, byAdd.AddMessage("short", b));
  ASSERT_EQ(0, byAdd.AddMessage(longName, b));
  // A prepared field is empty until SetTo succeeds, and an empty one is refused by the message.
  PreparedMessageField f;
  EXPECT_FALSE(f.IsValid());
  EXPECT_EQ(-1, byPrepared.AddPreparedField(f));
  EXPECT_EQ(-1, f.SetTo("x", Ref<Message>()));
  ASSERT_EQ(0, f.SetTo(longName, a));
  ASSERT_EQ(0, byPrepared.AddPreparedField(f));
  // A successful add uses up the field, after which SetTo can fill the same object again.
  EXPECT_FALSE(f.IsValid());
  ASSERT_EQ(0, f.SetTo("short", b));
  ASSERT_EQ(0, byPrepared.AddPreparedField(f));
  ASSERT_EQ(0, f.SetTo(longName, b));
  // The name is already there with a sub-message in it, so b becomes its second item and "short"
  // keeps its place.
  ASSERT_EQ(0, byPrepared.AddPreparedField(f));
  EXPECT_EQ(byAdd, byPrepared);
  ASSERT_EQ(byAdd.FlattenedSize(), byPrepared.FlattenedSize());
  // Equality ignores field order, so the bytes are compared as well to prove that both ways put
  // the fields in the same sequence.
  std::vector<uint8> x(byAdd.FlattenedSize()), y(byPrepared.FlattenedSize());
  byAdd.Flatten(x.data());
  byPrepared.Flatten(y.data());
  EXPECT_EQ(x, y);
  EXPECT_EQ(2u, byPrepared.GetNumValuesInName(longName));

  ASSERT_EQ(0, byPrepared.AddInt32("taken", 3));
  // Preparing works without knowing the target message, so the clash with the int32 field only
  // shows when the field is added.
  ASSERT_EQ(0, f.SetTo("taken", a));
  EXPECT_EQ(-1, byPrepared.AddPreparedField(f));
  EXPECT_TRUE(f.IsValid());
  EXPECT_EQ(1u, byPrepared.GetNumValuesInName("taken"));
}

// A message sized for fewer fields than it gets grows as any other and flattens the same.
TEST(Message, SizedForFewerFields) {
  Message sized(3), plain(3);
  // Room for one field is requested before anything is added, so the 12 adds below must outgrow it
  // without losing a field or its position.
  ASSERT_EQ(0, sized.EnsureFieldCount(1));
  for (int i = 0; i < 12; i++) {
    const String name = String("field ") << i;
    ASSERT_EQ(0, sized.AddInt32(name, i));
    ASSERT_EQ(0, plain.AddInt32(name, i));
  }
  EXPECT_EQ(0, sized.EnsureFieldCount(4));  // has a table already: nothing to do
  EXPECT_EQ(plain, sized);
  std::vector<uint8> x(plain.FlattenedSize()), y(sized.FlattenedSize());
  plain.Flatten(x.data());
  sized.Flatten(y.data());
  EXPECT_EQ(x, y);
}
