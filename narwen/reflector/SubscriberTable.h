// A data node's subscription counts by session ID text. Every node of a server may count
// every session, so the table is kept small: one array of slots, each holding a copy of the ID
// text (inline when it is short, as the server's IDs are), its hash and its count, found by
// open addressing. An empty table holds no memory.
#ifndef NARWEN_REFLECTOR_SUBSCRIBERTABLE_H
#define NARWEN_REFLECTOR_SUBSCRIBERTABLE_H

#include "narwen/util/Queue.h"
#include "narwen/util/String.h"

namespace narwen {

class SubscriberTable {
 public:
  SubscriberTable() : _slots(NULL), _capacity(0), _count(0) {}
  ~SubscriberTable() { Clear(); }

  uint32 GetNumItems() const { return _count; }
  bool IsEmpty() const { return _count == 0; }

  // The count for the ID, or NULL when the table has none.
  const uint32 *GetValue(const char *id) const;
  uint32 *GetValue(const char *id);
  // 0 with the count in ret, or -1 when the table has none for the ID.
  status_t GetValue(const char *id, uint32 &ret) const;
  // Sets the ID's count (adding the ID); -1 when out of memory.
  status_t Put(const char *id, uint32 count);
  // -1 when the table has no such ID.
  status_t Remove(const char *id);
  // Empties the table and gives its memory back.
  void Clear();

  // Appends every ID held (in no particular order) to ret; -1 when out of memory.
  status_t GetIDs(Queue<String> &ret) const;

 private:
  SubscriberTable(const SubscriberTable &);
  SubscriberTable &operator=(const SubscriberTable &);

  // 24 bytes: the text (or a pointer to it) with a tag in its last byte, the hash, the count.
  enum { TEXT_BYTES = 16, TAG = TEXT_BYTES - 1 };
  enum { SLOT_FREE = 0, SLOT_INLINE = 1, SLOT_HEAP = 2 };
  struct Slot {
    char text[TEXT_BYTES];  // inline: up to 14 characters and the NUL; else a char pointer
    uint32 hash;
    uint32 count;
    bool Used() const { return text[TAG] != SLOT_FREE; }
    const char *Text() const;
  };

  static uint32 Hash(const char *id);
  // The slot holding the ID, or the capacity when there is none.
  uint32 Find(const char *id, uint32 hash) const;
  status_t Grow();
  static void FreeText(Slot &s);

  Slot *_slots;
  uint32 _capacity;  // a power of two, or 0
  uint32 _count;
};

}  // namespace narwen

#endif
