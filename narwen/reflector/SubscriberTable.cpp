/*
 * Maps ID strings to counts with two arrays: slots that hold the IDs in the order they were added,
 * and an open-addressed index of slot numbers plus one, where 0 means empty. Lookups hash the ID
 * and probe the index, Put makes room before it appends a slot, and Remove leaves a gap among the
 * slots but repairs the index at once. The index size stays a power of two, as the masks require,
 * and the index is never full, so a probe ends at an empty entry.
 */
#include "narwen/reflector/SubscriberTable.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "narwen/util/Hashtable.h"

namespace narwen {

namespace {

// At most 13 of 16 slots in use: probes stay short, and 199 IDs fit in 256 slots.
bool _TooFull(uint32 count, uint32 capacity) { return (uint64)count * 16 > (uint64)capacity * 13; }

}  // namespace

// memcpy is used because a char array promises no alignment for a pointer. An inline ID is
// returned as a pointer into the slot, so it does not outlast a move of the slots.
const char *SubscriberTable::Slot::Text() const {
  if (text[TAG] != SLOT_HEAP) return text;
  const char *p;
  memcpy(&p, text, sizeof(p));
  return p;
}

uint32 SubscriberTable::Hash(const char *id) { return CalculateHashCode(id, (uint32)strlen(id)); }

// Returns a position in _index, not a slot number, or _capacity if the ID is missing or NULL. The
// _count test also covers the cleared table, where _index is NULL.
uint32 SubscriberTable::Find(const char *id, uint32 hash) const {
  if (_count == 0 || id == NULL) return _capacity;
  const uint32 mask = _capacity - 1;
  for (uint32 i = hash & mask;; i = (i + 1) & mask) {
    const uint32 at = _index[i];
    if (at == 0) return _capacity;
    const Slot &s = _slots[at - 1];
    if (s.hash == hash && strcmp(s.Text(), id) == 0) return i;
  }
}

const uint32 *SubscriberTable::GetValue(const char *id) const {
  const uint32 i = Find(id, id ? Hash(id) : 0);
  return (i < _capacity) ? &_slots[_index[i] - 1].count : NULL;
}

// The pointer leads into _slots, so a later Put, Remove or Clear can invalidate it.
uint32 *SubscriberTable::GetValue(const char *id) {
  const uint32 i = Find(id, id ? Hash(id) : 0);
  return (i < _capacity) ? &_slots[_index[i] - 1].count : NULL;
}

status_t SubscriberTable::GetValue(const char *id, uint32 &ret) const {
  const uint32 *c = GetValue(id);
  if (c == NULL) return B_ERROR;
  ret = *c;
  return B_NO_ERROR;
}

// Expects _index to be all zeros on entry.
void SubscriberTable::Reindex() {
  const uint32 mask = _capacity - 1;
  for (uint32 k = 0; k < _slotsUsed; k++) {
    if (!_slots[k].Used()) continue;
    uint32 i = _slots[k].hash & mask;
    while (_index[i] != 0) i = (i + 1) & mask;
    _index[i] = k + 1;
  }
}

status_t SubscriberTable::MakeRoom() {
  // On failure every ID stays where it was.
  uint32 newCap = _capacity ? _capacity : 8;
  // Six IDs fit 8 entries (96 against 104); a seventh (112) doubles the index to 16.
  while (_TooFull(_count + 1, newCap)) {
    if (newCap * 2 < newCap) return B_ERROR;
    newCap *= 2;
  }
  if (_slotsUsed < _slotCapacity && newCap == _capacity) return B_NO_ERROR;

  // Gaps are closed if at most half of the full slot array is live: of 8 slots, 4 live IDs
  // compact, while 5 double the array. The last test sends a table with no slots yet to the growth
  // branch.
  const bool compact = (_slotsUsed == _slotCapacity) && (_count < _slotsUsed / 2 + 1) && _count < _slotCapacity;
  if (_slotsUsed == _slotCapacity && !compact) {
    const uint32 newSlots = _slotCapacity ? _slotCapacity * 2 : 4;
    if (newSlots < _slotCapacity || (uint64)newSlots * sizeof(Slot) > (uint64)SIZE_MAX) return B_ERROR;
    Slot *n = static_cast<Slot *>(realloc(_slots, (size_t)newSlots * sizeof(Slot)));
    if (n == NULL) return B_ERROR;
    memset(n + _slotCapacity, 0, (size_t)(newSlots - _slotCapacity) * sizeof(Slot));
    _slots = n;  // a text on the heap moves with its pointer
    _slotCapacity = newSlots;
  }
  if (newCap != _capacity || _index == NULL) {
    uint32 *index = static_cast<uint32 *>(calloc(newCap, sizeof(uint32)));
    if (index == NULL) return B_ERROR;
    // Freed only after calloc has succeeded, so a failure leaves the old index valid even if the
    // slots have just grown.
    free(_index);
    _index = index;
    _capacity = newCap;
  } else if (compact) {
    memset(_index, 0, (size_t)_capacity * sizeof(uint32));
  } else {
    return B_NO_ERROR;  // a larger slot array: the index still names the same slot numbers
  }
  if (compact) {
    // Closes the gaps left by removed IDs, keeping the order of those that remain.
    uint32 to = 0;
    for (uint32 k = 0; k < _slotsUsed; k++) {
      if (!_slots[k].Used()) continue;
      if (to != k) {
        _slots[to] = _slots[k];
        // The copied slot now owns any heap text, so the old one must give up its claim.
        _slots[k].text[TAG] = SLOT_FREE;
      }
      to++;
    }
    _slotsUsed = to;
  }
  Reindex();
  return B_NO_ERROR;
}

status_t SubscriberTable::Put(const char *id, uint32 count) {
  if (id == NULL) return B_ERROR;
  const uint32 hash = Hash(id);
  const uint32 at = Find(id, hash);
  if (at < _capacity) {
    _slots[_index[at] - 1].count = count;
    return B_NO_ERROR;
  }
  const size_t len = strlen(id);
  Slot s;
  memset(&s, 0, sizeof(s));
  // The terminator has to fit below TAG as well, so the longest inline ID has TAG - 1 characters.
  if (len < (size_t)TAG) {
    memcpy(s.text, id, len + 1);
    s.text[TAG] = SLOT_INLINE;
  } else {
    char *t = static_cast<char *>(malloc(len + 1));
    if (t == NULL) return B_ERROR;
    memcpy(t, id, len + 1);
    memcpy(s.text, &t, sizeof(t));
    s.text[TAG] = SLOT_HEAP;
  }
  s.hash = hash;
  s.count = count;
  if (MakeRoom() != B_NO_ERROR) {
    FreeText(s);
    return B_ERROR;
  }
  const uint32 k = _slotsUsed++;
  _slots[k] = s;
  const uint32 mask = _capacity - 1;
  // Probes afresh because MakeRoom may have resized or rebuilt the index since Find ran.
  uint32 i = hash & mask;
  while (_index[i] != 0) i = (i + 1) & mask;
  _index[i] = k + 1;
  _count++;
  return B_NO_ERROR;
}

void SubscriberTable::FreeText(Slot &s) {
  if (s.text[TAG] == SLOT_HEAP) free(const_cast<char *>(s.Text()));
  s.text[TAG] = SLOT_FREE;
}

status_t SubscriberTable::Remove(const char *id) {
  uint32 i = Find(id, id ? Hash(id) : 0);
  if (i >= _capacity) return B_ERROR;
  FreeText(_slots[_index[i] - 1]);
  _index[i] = 0;
  _count--;
  if (_count == 0) {
    Clear();
    return B_NO_ERROR;
  }
  // Moves later index entries of the same run back into the gap, so that every ID stays
  // reachable from its home position without markers for removed entries.
  const uint32 mask = _capacity - 1;
  // With 8 entries, a gap at 6 and an entry at 1, home 7 stays, as its probe never crosses the
  // gap, while home 6 moves into 6 and leaves the gap at 1.
  for (uint32 j = (i + 1) & mask; _index[j] != 0; j = (j + 1) & mask) {
    const uint32 home = _slots[_index[j] - 1].hash & mask;
    // Whether home lies cyclically in (i, j]: then the entry stays where it is.
    const bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    _index[i] = _index[j];
    _index[j] = 0;
    i = j;
  }
  return B_NO_ERROR;
}

void SubscriberTable::Clear() {
  for (uint32 k = 0; k < _slotsUsed; k++) FreeText(_slots[k]);
  free(_slots);
  free(_index);
  _slots = NULL;
  _index = NULL;
  _slotCapacity = _slotsUsed = _capacity = _count = 0;
}

// Appends the IDs in the order they were added, which compaction preserves; an ID removed and put
// again comes last.
status_t SubscriberTable::GetIDs(Queue<String> &ret) const {
  if (ret.EnsureSize(ret.GetNumItems() + _count) != B_NO_ERROR) return B_ERROR;
  for (uint32 k = 0; k < _slotsUsed; k++)
    if (_slots[k].Used() && ret.AddTail(String(_slots[k].Text())) != B_NO_ERROR) return B_ERROR;
  return B_NO_ERROR;
}

}  // namespace narwen
