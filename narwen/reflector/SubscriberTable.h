// A data node's subscription counts by session ID text. Every node of a server may count
// every session, so the table is kept small: one array of slots in the order the IDs came,
// each holding a copy of the ID text (inline when it is short, as the server's IDs are), its
// hash and its count, and an open-addressing index of slot numbers to find them. Subscribers
// are told of changes in the order they subscribed, so removals leave gaps that are closed up
// (keeping the order) when the array would otherwise grow. An empty table holds no memory.
#ifndef NARWEN_REFLECTOR_SUBSCRIBERTABLE_H
#define NARWEN_REFLECTOR_SUBSCRIBERTABLE_H

#include "narwen/util/Queue.h"
#include "narwen/util/String.h"

namespace narwen {

class SubscriberTable {
 public:
  SubscriberTable() : _slots(NULL), _slotCapacity(0), _slotsUsed(0), _index(NULL), _capacity(0), _count(0) {}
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

  // Appends every ID held, in the order they were first put, to ret; -1 when out of memory.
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
  // The index position naming the ID's slot, or the capacity when there is none.
  uint32 Find(const char *id, uint32 hash) const;
  // Makes room for one more ID: closes the gaps of removed IDs or takes a larger slot array,
  // and keeps the index large enough. -1 when out of memory (nothing changed).
  status_t MakeRoom();
  // Fills a cleared index of the current capacity from the slots in use.
  void Reindex();
  static void FreeText(Slot &s);

  Slot *_slots;          // in the order the IDs were put; removed ones are free slots
  uint32 _slotCapacity;  // slots allocated
  uint32 _slotsUsed;     // slots handed out so far (in use or freed since)
  uint32 *_index;        // slot number + 1 per position, 0 for an empty position
  uint32 _capacity;      // index positions: a power of two, or 0
  uint32 _count;         // IDs held
};

}  // namespace narwen

#endif
