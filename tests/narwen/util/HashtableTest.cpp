#include "narwen/util/Hashtable.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "narwen/system/SetupSystem.h"
#include "narwen/util/RefCount.h"

using narwen::Hashtable;
using narwen::HashtableIterator;
using narwen::String;

namespace {

typedef Hashtable<int, int> IntTable;
typedef HashtableIterator<int, int> IntIter;
typedef Hashtable<String, int> StrTable;
typedef HashtableIterator<String, int> StrIter;

template <class K, class V, class H>
std::vector<K> Keys(const Hashtable<K, V, H> &t, uint32 flags = 0) {
  std::vector<K> r;
  HashtableIterator<K, V, H> it(t, flags);
  K k;
  while (it.GetNextKey(k) == 0) r.push_back(k);
  return r;
}

std::string StrKeys(const StrTable &t) {
  std::string r;
  StrIter it(t);
  const String *k;
  while ((k = it.GetNextKey()) != NULL) r += k->Cstr();
  return r;
}

StrTable Letters(const char *keys) {
  StrTable t;
  for (int i = 0; keys[i]; i++) EXPECT_EQ(t.Put(String(&keys[i], 1), i), 0);
  return t;
}

// Hashes an int to itself, so that tests choose which keys share a home slot.
struct IdentityHash {
  uint32 operator()(int k) const { return (uint32)k; }
};
typedef Hashtable<int, int, IdentityHash> SlotTable;

// Every key hashes to one of a few values: long chains and constant slot exchanges.
struct CrowdedHash {
  uint32 operator()(int k) const { return (uint32)(k % 5) * 3; }
};

struct AllOnesHash {
  uint32 operator()(int k) const { return k == 1 ? 0xFFFFFFFFu : 0u; }
};

int CompareInts(const int &a, const int &b, void *) { return (a < b) ? -1 : (a > b) ? 1 : 0; }

int CompareStrings(const String &a, const String &b, void *) { return a.CompareTo(b); }

struct Counted : public narwen::RefCountable {
  static int live;
  Counted() { live++; }
  ~Counted() { live--; }
};
int Counted::live = 0;


// The keys of a string-keyed table in its iteration order.
template <class V>
std::vector<std::string> KeysInOrder(const Hashtable<String, V> &t) {
  std::vector<std::string> keys;
  HashtableIterator<String, V> it(t);
  const String *key;
  while ((key = it.GetNextKey()) != NULL) keys.push_back(key->Cstr());
  return keys;
}

}  // namespace

TEST(Hashtable, NextPrime) {
  const uint32 cases[][2] = {{0, 1}, {1, 1}, {2, 3}, {9, 11}, {14, 17}, {20, 23}, {34, 37}, {7, 7}};
  for (const auto &c : cases) EXPECT_EQ(IntTable::NextPrime(c[0]), c[1]) << c[0];
}

TEST(Hashtable, GrowthKeepsInsertionOrderWithPrimeSizes) {
  IntTable t;
  EXPECT_EQ(t.GetTableSize(), 7u);
  std::vector<int> expected;
  for (int i = 0; i < 7; i++) {
    t.Put(100 - i * 3, i);
    expected.push_back(100 - i * 3);
  }
  EXPECT_EQ(t.GetTableSize(), 7u);
  t.Put(1000, 7);
  expected.push_back(1000);
  EXPECT_EQ(t.GetTableSize(), 17u);
  EXPECT_EQ(Keys(t), expected);

  std::vector<uint32> sizes;
  for (int i = 8; i < 3000; i++) {
    const uint32 before = t.GetTableSize();
    t.Put(i * 7919, i);
    expected.push_back(i * 7919);
    if (t.GetTableSize() != before) sizes.push_back(t.GetTableSize());
  }
  EXPECT_EQ(sizes, (std::vector<uint32>{37, 79, 163, 331, 673, 1361, 2729, 5471}));
  EXPECT_EQ(Keys(t), expected);
  for (int i = 8; i < 3000; i++) ASSERT_NE(t.GetValue(i * 7919), nullptr);
  EXPECT_EQ(*t.GetValue(1000), 7);
}

TEST(Hashtable, PutOfAValueHeldByTheTableSurvivesGrowth) {
  Hashtable<int, String> t;
  for (int i = 0; i < 7; i++) t.Put(i, String("a value long enough for the heap ") << i);
  ASSERT_EQ(t.GetTableSize(), 7u);
  EXPECT_EQ(t.Put(7, *t.GetValue(3)), 0);  // full: this put grows the table
  EXPECT_EQ(t.GetTableSize(), 17u);
  EXPECT_EQ(*t.GetValue(7), "a value long enough for the heap 3");
  EXPECT_EQ(*t.GetValue(3), "a value long enough for the heap 3");
}

TEST(Hashtable, AllOnesHashIsStoredUnderZero) {
  Hashtable<int, int, AllOnesHash> t;
  EXPECT_EQ(t.ComputeHash(1), 0u);
  t.Put(1, 10);
  t.Put(2, 20);  // same hash 0, a different key
  EXPECT_EQ(*t.GetValue(1), 10);
  EXPECT_EQ(*t.GetValue(2), 20);
  EXPECT_EQ(t.Remove(1), 0);
  EXPECT_EQ(t.GetValue(1), nullptr);
  EXPECT_EQ(*t.GetValue(2), 20);
}

TEST(Hashtable, ReplaceKeepsPlaceCountAndSize) {
  IntTable t;
  for (int i = 0; i < 7; i++) t.Put(i, i * 10);
  int previous = -1;
  bool replaced = false;
  EXPECT_EQ(t.Put(0, 99, &previous, &replaced), 0);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(t.GetNumItems(), 7u);
  EXPECT_EQ(t.GetTableSize(), 7u);  // full, but replacing never grows
  EXPECT_EQ(Keys(t), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(*t.GetValue(0), 99);
  EXPECT_EQ(t.Put(7, 70, &previous, &replaced), 0);
  EXPECT_FALSE(replaced);

  // The stored key stays when a value is replaced.
  Hashtable<const char *, int> c;
  c.SetKeyCompareFunction(narwen::CStringCompareFunc);
  const char *first = "name";
  char second[] = "name";
  c.Put(first, 1);
  c.Put(second, 2);
  EXPECT_EQ(c.GetNumItems(), 1u);
  EXPECT_EQ(*c.GetKey(second), first);
}

TEST(Hashtable, SharedHomeSlots) {
  SlotTable t;  // size 7: 1, 8 and 15 share home slot 1
  t.Put(1, 1);
  t.Put(8, 8);
  t.Put(15, 15);
  t.Put(0, 0);  // home slot 0 is held by a chain member of bucket 1: it must move out
  t.Put(7, 7);  // home 0 again
  for (int k : {0, 1, 7, 8, 15}) ASSERT_NE(t.GetValue(k), nullptr) << k;
  EXPECT_EQ(t.Remove(1), 0);  // the bucket head
  for (int k : {0, 7, 8, 15}) EXPECT_EQ(*t.GetValue(k), k);
  EXPECT_EQ(t.GetValue(1), nullptr);
  EXPECT_EQ(t.Remove(15), 0);  // a chain member
  EXPECT_EQ(*t.GetValue(8), 8);
  EXPECT_EQ(t.Remove(15), -1);
  t.Put(22, 22);
  t.Put(1, 1);
  for (int k : {0, 1, 7, 8, 22}) EXPECT_EQ(*t.GetValue(k), k);
  EXPECT_EQ(Keys(t), (std::vector<int>{8, 0, 7, 22, 1}));
}

TEST(Hashtable, MatchesAModelUnderHeavyCollisions) {
  Hashtable<int, int, CrowdedHash> t;
  std::map<int, int> model;
  std::vector<int> order;
  srand(1234);
  for (int step = 0; step < 20000; step++) {
    const int k = rand() % 400;
    if (rand() % 3) {
      if (model.count(k) == 0) order.push_back(k);
      model[k] = step;
      ASSERT_EQ(t.Put(k, step), 0);
    } else {
      const bool had = model.erase(k) > 0;
      ASSERT_EQ(t.Remove(k), had ? 0 : -1);
      if (had) order.erase(std::find(order.begin(), order.end(), k));
    }
    if (step % 1000 == 0) {
      for (int q = 0; q < 400; q++) {
        const int *v = t.GetValue(q);
        ASSERT_EQ(v != NULL, model.count(q) > 0) << q;
        if (v) { ASSERT_EQ(*v, model[q]); }
      }
    }
  }
  EXPECT_EQ(t.GetNumItems(), model.size());
  EXPECT_EQ(Keys(t), order);
}

TEST(Hashtable, KeyTypes) {
  // C-string keys compare by pointer unless the text comparison is installed.
  char a[] = "same", b[] = "same";
  Hashtable<const char *, int> byPointer;
  byPointer.Put(a, 1);
  byPointer.Put(b, 2);
  EXPECT_EQ(byPointer.GetNumItems(), 2u);
  Hashtable<const char *, int> byText;
  byText.SetKeyCompareFunction(narwen::CStringCompareFunc);
  byText.Put(a, 1);
  byText.Put(b, 2);
  EXPECT_EQ(byText.GetNumItems(), 1u);
  EXPECT_EQ(*byText.GetValue("same"), 2);
  // Both text key types hash the same text alike.
  EXPECT_EQ(narwen::HashFunctor<const char *>()("abc"), narwen::HashFunctor<String>()(String("abc")));

  // String keys hash by text and compare by content.
  StrTable s;
  s.Put(String("abc"), 1);
  EXPECT_EQ(*s.GetValue(String("abc")), 1);
  EXPECT_EQ(*s.GetValue("abc"), 1);
  EXPECT_NE(narwen::HashFunctor<String>()(String("abc")), narwen::HashFunctor<String>()(String("abd")));
  s.Put(String(), 2);
  EXPECT_EQ(*s.GetValue(String("")), 2);

  Hashtable<uint16, int> u16;
  u16.Put(65535, 1);
  EXPECT_EQ(narwen::HashFunctor<uint16>()(65535), 65535u);
  EXPECT_EQ(narwen::HashFunctor<int32>()(-1), 0xFFFFFFFFu);
  EXPECT_EQ(u16.ComputeHash(65535), 65535u);

  node_ref n1(3, 100), n2(-1, 5), n1b(3, 100);
  EXPECT_EQ(narwen::HashFunctor<node_ref>()(n1), 103u);
  EXPECT_EQ(narwen::HashFunctor<node_ref>()(n2), 4u);
  Hashtable<node_ref, int> nodes;
  nodes.Put(n1, 1);
  nodes.Put(n2, 2);
  EXPECT_EQ(*nodes.GetValue(n1b), 1);

  Counted::live = 0;
  {
    narwen::Ref<Counted> r1(new Counted), r2(new Counted);
    Hashtable<narwen::Ref<Counted>, int> refs;
    refs.Put(r1, 1);
    refs.Put(r2, 2);
    narwen::Ref<Counted> uncounted(r1.GetItemPointer(), false);
    EXPECT_EQ(*refs.GetValue(uncounted), 1);  // the counting flag is not compared
    Hashtable<Counted *, int> ptrs;
    ptrs.Put(r2.GetItemPointer(), 2);
    EXPECT_EQ(*ptrs.GetValue(r2.GetItemPointer()), 2);
    r1.Reset();
    EXPECT_EQ(Counted::live, 2);  // the table still holds it
    refs.Clear(false);
    EXPECT_EQ(Counted::live, 1);  // released on clearing
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(Hashtable, TextHashSpreadsSimilarKeys) {
  // Paths that differ only in a few digits must not pile up on few hash values or slots.
  std::map<uint32, int> hashes, slots;
  char buf[64];
  for (int i = 0; i < 20000; i++) {
    snprintf(buf, sizeof(buf), "user%d/files/item_%d", i % 97, i);
    const uint32 h = StrTable::ComputeHash(String(buf));
    hashes[h]++;
    slots[h % 28657]++;
  }
  EXPECT_GE(hashes.size(), 19990u);
  EXPECT_GE(slots.size(), 14000u);  // about 1 - 1/e of the slots for a uniform hash
  // Every tail length hashes by all of its bytes.
  for (uint32 len = 1; len <= 17; len++) {
    std::string a(len, 'x');
    for (uint32 pos = 0; pos < len; pos++) {
      std::string b = a;
      b[pos] = 'y';
      EXPECT_NE(narwen::CalculateHashCode(a.data(), len), narwen::CalculateHashCode(b.data(), len))
          << len << " " << pos;
    }
  }
}

TEST(Hashtable, EmptyTableLookupsAllocateNothing) {
  StrTable t;
  int v = 5;
  EXPECT_EQ(t.GetValue("x"), nullptr);
  EXPECT_EQ(t.GetValue("x", v), -1);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(t.GetKey("x"), nullptr);
  EXPECT_FALSE(t.ContainsKey("x"));
  EXPECT_EQ(t.Remove("x"), -1);
  EXPECT_FALSE(t.HasEntryArray());
  EXPECT_EQ(t.GetIteratorAt("x").PeekNextKey(), nullptr);
}

TEST(Hashtable, ClearAndEnsureSize) {
  IntTable t;
  for (int i = 0; i < 20; i++) t.Put(i, i);
  EXPECT_EQ(t.GetTableSize(), 37u);
  t.Clear(false);
  EXPECT_EQ(t.GetNumItems(), 0u);
  EXPECT_EQ(t.GetTableSize(), 37u);
  EXPECT_TRUE(t.HasEntryArray());
  for (int i = 0; i < 20; i++) t.Put(i, i);
  EXPECT_EQ(t.GetTableSize(), 37u);
  EXPECT_EQ(Keys(t).size(), 20u);
  t.Clear(true);
  EXPECT_FALSE(t.HasEntryArray());
  EXPECT_EQ(t.GetTableSize(), 7u);
  t.Put(1, 1);
  EXPECT_EQ(t.GetTableSize(), 7u);

  IntTable e;
  for (int i = 0; i < 5; i++) e.Put(i, i * i);
  IntIter it(e);
  EXPECT_EQ(*it.GetNextKey(), 0);
  EXPECT_EQ(e.EnsureSize(7), 0);
  EXPECT_EQ(e.GetTableSize(), 7u);
  EXPECT_EQ(e.EnsureSize(20), 0);
  EXPECT_EQ(e.GetTableSize(), 23u);
  EXPECT_EQ(Keys(e), (std::vector<int>{0, 1, 2, 3, 4}));
  for (int i = 0; i < 5; i++) EXPECT_EQ(*e.GetValue(i), i * i);
  EXPECT_EQ(*it.GetNextKey(), 1);  // the iterator followed its entry
  EXPECT_EQ(*it.GetNextValue(), 0);

  IntTable empty;
  EXPECT_EQ(empty.EnsureSize(100), 0);
  EXPECT_EQ(empty.GetTableSize(), 101u);
  EXPECT_FALSE(empty.HasEntryArray());
}

// A table sized for a known count before it holds anything may be smaller than its initial
// capacity, grows as usual past that count, and returns to the initial capacity when its
// array is released; once it holds entries the call only grows it.
TEST(Hashtable, EnsureSizeForCount) {
  IntTable t;
  EXPECT_EQ(t.EnsureSizeForCount(4), 0);
  EXPECT_EQ(t.GetTableSize(), 5u);
  EXPECT_FALSE(t.HasEntryArray());
  for (int i = 0; i < 12; i++) ASSERT_EQ(t.Put(i, 10 * i), 0);
  EXPECT_EQ(Keys(t), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  for (int i = 0; i < 12; i++) EXPECT_EQ(*t.GetValue(i), 10 * i);
  const uint32 grown = t.GetTableSize();
  EXPECT_GE(grown, 12u);
  EXPECT_EQ(t.EnsureSizeForCount(2), 0);
  EXPECT_EQ(t.GetTableSize(), grown);
  t.Clear(true);
  EXPECT_EQ(t.GetTableSize(), 7u);

  IntTable zero;
  EXPECT_EQ(zero.EnsureSizeForCount(0), 0);
  EXPECT_EQ(zero.GetTableSize(), 7u);
}

TEST(Hashtable, AssignmentCopyAndSwap) {
  StrTable a = Letters("abcd");
  StrTable b = Letters("xyz");
  b.SetSortMode(narwen::SORT_MODE_BY_KEY);
  b.SetKeyCompareFunction(CompareStrings);
  StrIter stale(b);
  b = a;
  EXPECT_EQ(StrKeys(b), "abcd");  // sorted by key on the way in
  EXPECT_EQ(stale.PeekNextKey(), nullptr);  // detached
  StrTable &sameA = a;  // self-assignment through an alias
  a = sameA;
  EXPECT_EQ(StrKeys(a), "abcd");
  StrTable c(Letters("dcba"));
  EXPECT_EQ(StrKeys(c), "dcba");
  EXPECT_EQ(*c.GetValue("a"), 3);

  // Swapped tables take their iterators with them.
  StrTable x = Letters("pqr"), y = Letters("uv");
  {
    StrIter ix(x);
    EXPECT_EQ(*ix.GetNextKey(), "p");
    x.SwapContents(y);
    EXPECT_EQ(StrKeys(x), "uv");
    EXPECT_EQ(ix.GetOwner(), &y);
    EXPECT_EQ(*ix.GetNextKey(), "q");
    y.Remove("r");
    EXPECT_EQ(ix.GetNextKey(), nullptr);
  }
  // The iterator left y's list cleanly: a removal walks the list without harm.
  y.Remove("p");
  EXPECT_EQ(StrKeys(y), "q");
}

// ---- iterators ----

TEST(HashtableIterator, RemovalDuringAWalk) {
  StrTable t = Letters("abcdef");
  std::string seen;
  StrIter it(t);
  String k;
  while (it.GetNextKey(k) == 0) {
    seen += k.Cstr();
    if (k == "b") { EXPECT_EQ(t.Remove(k), 0); }  // the entry just received
    if (k == "c") { EXPECT_EQ(t.Remove("d"), 0); }  // the entry that comes next
  }
  EXPECT_EQ(seen, "abcef");
  EXPECT_EQ(StrKeys(t), "acef");

  // Removing the entry at the cursor moves it on; removing another entry does not.
  StrTable u = Letters("abc");
  StrIter fwd(u), rev(u, narwen::ITERATOR_FLAG_REVERSE);
  EXPECT_EQ(*fwd.PeekNextKey(), "a");
  EXPECT_EQ(*rev.PeekNextKey(), "c");
  u.Remove("a");
  EXPECT_EQ(*fwd.PeekNextKey(), "b");
  EXPECT_EQ(*rev.PeekNextKey(), "c");
  u.Remove("c");
  EXPECT_EQ(*rev.PeekNextKey(), "b");
  EXPECT_EQ(*fwd.PeekNextKey(), "b");
}

TEST(HashtableIterator, DirectionsAndStartKeys) {
  StrTable t = Letters("ABC");
  auto walk = [&](StrIter it) {
    std::string r;
    const String *k;
    while ((k = it.GetNextKey()) != NULL) r += k->Cstr();
    return r;
  };
  EXPECT_EQ(walk(t.GetIterator(narwen::ITERATOR_FLAG_REVERSE)), "CBA");
  EXPECT_EQ(walk(t.GetIteratorAt("B")), "BC");
  EXPECT_EQ(walk(t.GetIteratorAt("B", narwen::ITERATOR_FLAG_REVERSE)), "BA");
  EXPECT_EQ(walk(t.GetIteratorAt("Z")), "");
  EXPECT_EQ(walk(StrIter()), "");
  EXPECT_EQ(walk(t.GetIterator(narwen::ITERATOR_FLAG_UNREGISTERED)), "ABC");

  // Cursors are independent.
  StrIter it(t);
  while (it.GetNextKey()) {
  }
  EXPECT_EQ(*it.PeekNextValue(), 0);
  String key;
  int *value = (int *)1;
  EXPECT_EQ(it.GetNextKeyAndValue(key, value), -1);  // a value, but no key is left
  EXPECT_NE(value, nullptr);
  StrIter v(t);
  while (v.GetNextValue()) {
  }
  EXPECT_EQ(v.GetNextKeyAndValue(key, value), -1);  // no value left
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(*v.PeekNextKey(), "A");  // key cursor unchanged

  StrIter kv(t);
  int val;
  EXPECT_EQ(kv.GetNextKeyAndValue(key, val), 0);
  EXPECT_EQ(key, "A");
  EXPECT_EQ(val, 0);
  const String *kp;
  const int *vp = NULL;
  EXPECT_EQ(kv.GetNextKeyAndValue(kp, vp), 0);
  EXPECT_EQ(*kp, "B");
  EXPECT_EQ(*vp, 1);
}

TEST(HashtableIterator, WalkAcrossGrowth) {
  IntTable t;
  for (int i = 0; i < 7; i++) t.Put(i, i);
  std::vector<int> seen;
  IntIter rev(t, narwen::ITERATOR_FLAG_REVERSE);
  EXPECT_EQ(*rev.GetNextKey(), 6);
  IntIter it(t);
  int k;
  while (it.GetNextKey(k) == 0) {
    seen.push_back(k);
    if (k < 20) t.Put(k + 100, 0);  // grows the table mid-walk
  }
  EXPECT_GT(t.GetTableSize(), 7u);
  std::vector<int> expected;
  for (int i = 0; i < 7; i++) expected.push_back(i);
  for (int i = 0; i < 7; i++) expected.push_back(i + 100);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(*rev.GetNextKey(), 5);  // the reverse one stayed at its key
  // An iterator that has reached the end stays there even when entries are added.
  t.Put(500, 0);
  EXPECT_EQ(it.PeekNextKey(), nullptr);
}

TEST(HashtableIterator, DetachedByClearAndDestruction) {
  IntIter survivor;
  {
    IntTable t;
    t.Put(1, 1);
    IntIter it(t);
    t.Clear(false);
    t.Put(2, 2);
    EXPECT_EQ(it.PeekNextKey(), nullptr);
    EXPECT_EQ(it.GetOwner(), nullptr);
    survivor = t.GetIterator();
    EXPECT_EQ(*survivor.PeekNextKey(), 2);
  }
  // The table is gone: the iterator yields nothing and can still be destroyed.
  EXPECT_EQ(survivor.GetNextKey(), nullptr);
  EXPECT_EQ(survivor.GetOwner(), nullptr);
}

TEST(HashtableIterator, CopiesWalkIndependently) {
  StrTable t = Letters("abcd");
  StrIter a(t);
  a.GetNextKey();
  StrIter b(a);
  EXPECT_EQ(*a.GetNextKey(), "b");
  EXPECT_EQ(*a.PeekNextKey(), "c");
  EXPECT_EQ(*b.PeekNextKey(), "b");
  t.Remove("b");  // steps b, which is registered like a
  EXPECT_EQ(*b.PeekNextKey(), "c");
  StrIter c;
  c = b;
  t.Remove("c");
  EXPECT_EQ(*a.PeekNextKey(), "d");
  EXPECT_EQ(*b.PeekNextKey(), "d");
  EXPECT_EQ(*c.PeekNextKey(), "d");
}

// ---- ordering ----

TEST(HashtableOrdering, SortByAuxIsStable) {
  StrTable t;
  t.Put("a", 3);
  t.Put("b", 1);
  t.Put("c", 2);
  t.Put("d", 1);
  EXPECT_EQ(t.SortByAux(NULL, CompareInts, NULL), 0);
  EXPECT_EQ(StrKeys(t), "bdca");
  EXPECT_EQ(t.SortByAux(CompareStrings, CompareInts, NULL), 0);  // values win
  EXPECT_EQ(StrKeys(t), "bdca");
  EXPECT_EQ(t.SortByKey(CompareStrings), 0);
  EXPECT_EQ(StrKeys(t), "abcd");
  EXPECT_EQ(t.SortByAux(NULL, NULL, NULL), -1);
  StrTable empty;
  EXPECT_EQ(empty.SortByValue(CompareInts), 0);

  // A larger stable sort: equal values keep their insertion order.
  IntTable big;
  for (int i = 0; i < 1000; i++) big.Put(i, (i * 37) % 10);
  StrIter dummy;
  IntIter held(big);
  EXPECT_EQ(*held.PeekNextKey(), 0);
  EXPECT_EQ(big.SortByValue(CompareInts), 0);
  IntIter it(big);
  const int *k;
  int *v;
  int lastK = -1, lastV = -1;
  uint32 n = 0;
  while (it.GetNextKeyAndValue(k, v) == 0) {
    ASSERT_GE(*v, lastV);
    if (*v == lastV) { ASSERT_GT(*k, lastK); }
    lastK = *k;
    lastV = *v;
    n++;
  }
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(*held.PeekNextKey(), 0);  // cursors unchanged by sorting
}

TEST(HashtableOrdering, SortModesOnInsertAndReplace) {
  IntTable byKey;
  byKey.SetSortMode(narwen::SORT_MODE_BY_KEY);
  byKey.SetKeyCompareFunction(CompareInts);
  byKey.Put(3, 0);
  byKey.Put(1, 0);
  byKey.Put(2, 0);
  EXPECT_EQ(Keys(byKey), (std::vector<int>{1, 2, 3}));
  for (int i = 100; i > 3; i--) byKey.Put(i, 0);  // stays sorted across growth
  std::vector<int> k = Keys(byKey);
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));

  StrTable byValue;
  byValue.SetSortMode(narwen::SORT_MODE_BY_VALUE);
  byValue.SetValueCompareFunction(CompareInts);
  byValue.Put("a", 2);
  byValue.Put("b", 1);
  byValue.Put("c", 2);
  EXPECT_EQ(StrKeys(byValue), "bac");
  byValue.Put("b", 9);  // the greatest value moves to the end
  EXPECT_EQ(StrKeys(byValue), "acb");
  byValue.Put("b", 0);
  EXPECT_EQ(StrKeys(byValue), "bac");
  byValue.Put("a", 2);  // an equal value stays
  EXPECT_EQ(StrKeys(byValue), "bac");
}

TEST(HashtableOrdering, MoveToBeforeAndBehind) {
  StrTable t = Letters("abcd");
  EXPECT_EQ(t.MoveToBefore("a", "b"), 0);  // already in place
  EXPECT_EQ(StrKeys(t), "abcd");
  EXPECT_EQ(t.MoveToBefore("a", "a"), -1);
  EXPECT_EQ(t.MoveToBefore("a", "z"), -1);
  EXPECT_EQ(t.MoveToBehind("a", "c"), 0);
  EXPECT_EQ(StrKeys(t), "bcad");
  EXPECT_EQ(t.MoveToBefore("d", "b"), 0);
  EXPECT_EQ(StrKeys(t), "dbca");
  StrTable empty;
  EXPECT_EQ(empty.MoveToBehind("a", "b"), -1);

  // An iterator standing on the moved entry steps on first.
  StrTable u = Letters("abcd");
  StrIter it(u);
  EXPECT_EQ(*it.GetNextKey(), "a");
  EXPECT_EQ(*it.PeekNextKey(), "b");
  EXPECT_EQ(u.MoveToBehind("b", "d"), 0);
  std::string rest;
  const String *k;
  while ((k = it.GetNextKey()) != NULL) rest += k->Cstr();
  EXPECT_EQ(rest, "cdb");
}

namespace {
class HashtableReports : public ::testing::Test {
 protected:
  narwen::CompleteSetupSystem _css;
};
}  // namespace

TEST_F(HashtableReports, DestroyingAnIteratorAfterItsTableIsHarmless) {
  IntTable *t = new IntTable;
  t->Put(1, 1);
  IntIter *it = new IntIter(*t);
  IntIter *other = new IntIter(*t);
  delete t;
  EXPECT_EQ(it->GetNextKey(), nullptr);
  delete it;
  delete other;
}

// Entry references as keys: equal references (same folder and name, or, without a known
// folder, same path) find each other; references that differ only in the name or the folder
// are different keys.
TEST(HashtableTest, EntryRefKeysFollowTheReferenceEquality) {
  entry_ref inFolder(3, 100, "song.mp3"), sameInFolder(3, 100, "song.mp3");
  entry_ref otherName(3, 100, "song2.mp3"), otherFolder(3, 101, "song.mp3"), otherDevice(4, 100, "song.mp3");
  entry_ref byPath, sameByPath, otherPath;
  ASSERT_EQ(B_OK, byPath.set_path("/nonexistent-folder-x/a.txt"));
  ASSERT_EQ(B_OK, sameByPath.set_path("/nonexistent-folder-x/a.txt"));
  ASSERT_EQ(B_OK, otherPath.set_path("/nonexistent-folder-y/a.txt"));
  ASSERT_TRUE(byPath == sameByPath);
  EXPECT_EQ(narwen::HashFunctor<entry_ref>()(inFolder), narwen::HashFunctor<entry_ref>()(sameInFolder));
  EXPECT_EQ(narwen::HashFunctor<entry_ref>()(byPath), narwen::HashFunctor<entry_ref>()(sameByPath));

  Hashtable<entry_ref, int> refs;
  refs.Put(inFolder, 1);
  refs.Put(otherName, 2);
  refs.Put(otherFolder, 3);
  refs.Put(otherDevice, 4);
  refs.Put(byPath, 5);
  refs.Put(otherPath, 6);
  refs.Put(entry_ref(), 7);
  EXPECT_EQ(7u, refs.GetNumItems());
  EXPECT_EQ(*refs.GetValue(sameInFolder), 1);
  EXPECT_EQ(*refs.GetValue(sameByPath), 5);
  EXPECT_EQ(*refs.GetValue(entry_ref()), 7);
  refs.Put(sameInFolder, 8);  // replaces
  EXPECT_EQ(7u, refs.GetNumItems());
  EXPECT_EQ(*refs.GetValue(inFolder), 8);
}

// A moved-in key is taken over by a new entry; an existing key keeps its entry and gets the
// new value; a full table still grows; the order stays the order of first insertion.
TEST(Hashtable, PutMovingKey) {
  Hashtable<String, int> t(3);
  const String longText("a key long enough to live on the heap");
  String k(longText);
  ASSERT_EQ(B_NO_ERROR, t.PutMovingKey(std::move(k), 1));
  EXPECT_EQ(0u, k.Length());  // its storage went to the entry
  ASSERT_TRUE(t.GetValue(longText) != NULL);
  EXPECT_EQ(1, *t.GetValue(longText));
  String again(longText);
  ASSERT_EQ(B_NO_ERROR, t.PutMovingKey(std::move(again), 2));
  EXPECT_EQ(1u, t.GetNumItems());
  EXPECT_EQ(2, *t.GetValue(longText));
  std::vector<std::string> want = {longText.Cstr()};
  for (int i = 0; i < 20; i++) {
    String key = String("key number ") << i;
    want.push_back(key.Cstr());
    ASSERT_EQ(B_NO_ERROR, t.PutMovingKey(std::move(key), 100 + i));
  }
  EXPECT_EQ(21u, t.GetNumItems());
  EXPECT_EQ(want, KeysInOrder(t));
  for (int i = 0; i < 20; i++) EXPECT_EQ(100 + i, *t.GetValue(String("key number ") << i));
}

// With the value moved as well, a new entry takes the reference over without counting it; for a
// key already there the value is copied in and the caller's reference is left as it was.
TEST(Hashtable, PutMovingKeyAndValue) {
  Counted::live = 0;
  {
    Hashtable<String, narwen::Ref<Counted> > t;
    String key("a key long enough to live on the heap");
    narwen::Ref<Counted> first(new Counted);
    Counted *firstObject = first();
    ASSERT_EQ(B_NO_ERROR, t.PutMovingKeyWithHash(t.ComputeHash(key), std::move(key), std::move(first)));
    EXPECT_EQ(first(), nullptr);
    EXPECT_EQ(firstObject->GetRefCount(), 1);
    String same("a key long enough to live on the heap");
    narwen::Ref<Counted> second(new Counted);
    ASSERT_EQ(B_NO_ERROR, t.PutMovingKeyWithHash(t.ComputeHash(same), std::move(same), std::move(second)));
    ASSERT_NE(second(), nullptr);
    EXPECT_EQ(second()->GetRefCount(), 2);
    EXPECT_EQ(t.GetNumItems(), 1u);
    EXPECT_EQ((*t.GetValue(String("a key long enough to live on the heap")))(), second());
    EXPECT_EQ(Counted::live, 1);  // the replaced value was released
  }
  EXPECT_EQ(Counted::live, 0);
}

// A new key takes over the given key and value; an existing key keeps its entry and value and
// leaves the given ones untouched; a full table grows; the order is the order of first insertion.
// With a hash worked out beforehand (as on another thread) the table comes out as with its own:
// the same look-ups, inserts and growth.
TEST(Hashtable, GetOrPutMovingWithHash) {
  typedef Hashtable<String, int> Table;
  Table own(3), given(3);
  given.PrefetchSlot(Table::ComputeHash(String("nothing yet")));  // no entry array: nothing to fetch
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 50; i++) {
      String a = String("name ") << i, b = a;
      const uint32 hash = Table::ComputeHash(b);
      given.PrefetchSlot(hash);
      bool ownNew = false, givenNew = false;
      int *x = own.GetOrPutMoving(std::move(a), i + round, &ownNew);
      int *y = given.GetOrPutMovingWithHash(hash, std::move(b), i + round, &givenNew);
      ASSERT_TRUE(x != NULL && y != NULL);
      EXPECT_EQ(ownNew, givenNew);
      EXPECT_EQ(round == 0, givenNew);
      EXPECT_EQ(*x, *y);
    }
  }
  EXPECT_EQ(own.GetNumItems(), given.GetNumItems());
  for (int i = 0; i < 50; i++) EXPECT_EQ(i, *given.GetValue(String("name ") << i));
}

TEST(Hashtable, GetOrPutMoving) {
  Hashtable<String, String> t(3);
  const String longKey("a key long enough to live on the heap");
  const String longValue("a value long enough to live on the heap too");
  String k(longKey), v(longValue);
  bool inserted = false;
  String *stored = t.GetOrPutMoving(std::move(k), std::move(v), &inserted);
  ASSERT_TRUE(stored != NULL);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(longValue, *stored);
  EXPECT_EQ(0u, k.Length());
  EXPECT_EQ(0u, v.Length());
  String again(longKey), other("another value");
  stored = t.GetOrPutMoving(std::move(again), std::move(other), &inserted);
  ASSERT_TRUE(stored != NULL);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(longValue, *stored);
  EXPECT_EQ(longKey, again);
  EXPECT_EQ(String("another value"), other);
  EXPECT_EQ(1u, t.GetNumItems());
  std::vector<std::string> want = {longKey.Cstr()};
  for (int i = 0; i < 40; i++) {
    String key = String("key number ") << i;
    want.push_back(key.Cstr());
    String value = String("value number ") << i;
    stored = t.GetOrPutMoving(std::move(key), std::move(value), &inserted);
    ASSERT_TRUE(stored != NULL);
    EXPECT_TRUE(inserted);
  }
  // A key already in the table given again, on a table that is full or nearly so.
  String first(longKey);
  EXPECT_FALSE(t.GetOrPutMoving(std::move(first), String("x"), &inserted) == NULL);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(41u, t.GetNumItems());
  EXPECT_EQ(want, KeysInOrder(t));
  for (int i = 0; i < 40; i++) EXPECT_EQ(String("value number ") << i, *t.GetValue(String("key number ") << i));
  EXPECT_EQ(longValue, *t.GetValue(longKey));
}
