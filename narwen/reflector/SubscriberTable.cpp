#include "narwen/reflector/SubscriberTable.h"

#include <stdlib.h>
#include <string.h>

#include "narwen/util/Hashtable.h"

namespace narwen {

namespace {

// At most 13 of 16 slots in use: probes stay short, and 199 IDs fit in 256 slots.
bool _TooFull(uint32 count, uint32 capacity) { return (uint64)count * 16 > (uint64)capacity * 13; }

}  // namespace

const char *SubscriberTable::Slot::Text() const {
  if (text[TAG] != SLOT_HEAP) return text;
  const char *p;
  memcpy(&p, text, sizeof(p));
  return p;
}

uint32 SubscriberTable::Hash(const char *id) { return CalculateHashCode(id, (uint32)strlen(id)); }

uint32 SubscriberTable::Find(const char *id, uint32 hash) const {
  if (_count == 0 || id == NULL) return _capacity;
  const uint32 mask = _capacity - 1;
  for (uint32 i = hash & mask;; i = (i + 1) & mask) {
    const Slot &s = _slots[i];
    if (!s.Used()) return _capacity;
    if (s.hash == hash && strcmp(s.Text(), id) == 0) return i;
  }
}

const uint32 *SubscriberTable::GetValue(const char *id) const {
  const uint32 i = Find(id, id ? Hash(id) : 0);
  return (i < _capacity) ? &_slots[i].count : NULL;
}

uint32 *SubscriberTable::GetValue(const char *id) {
  const uint32 i = Find(id, id ? Hash(id) : 0);
  return (i < _capacity) ? &_slots[i].count : NULL;
}

status_t SubscriberTable::GetValue(const char *id, uint32 &ret) const {
  const uint32 *c = GetValue(id);
  if (c == NULL) return B_ERROR;
  ret = *c;
  return B_NO_ERROR;
}

status_t SubscriberTable::Grow() {
  const uint32 newCap = _capacity ? _capacity * 2 : 8;
  if (newCap < _capacity) return B_ERROR;
  Slot *n = static_cast<Slot *>(calloc(newCap, sizeof(Slot)));
  if (n == NULL) return B_ERROR;
  const uint32 mask = newCap - 1;
  for (uint32 k = 0; k < _capacity; k++) {
    if (!_slots[k].Used()) continue;
    uint32 i = _slots[k].hash & mask;
    while (n[i].Used()) i = (i + 1) & mask;
    n[i] = _slots[k];  // a text on the heap moves with its pointer
  }
  free(_slots);
  _slots = n;
  _capacity = newCap;
  return B_NO_ERROR;
}

status_t SubscriberTable::Put(const char *id, uint32 count) {
  if (id == NULL) return B_ERROR;
  const uint32 hash = Hash(id);
  const uint32 at = Find(id, hash);
  if (at < _capacity) {
    _slots[at].count = count;
    return B_NO_ERROR;
  }
  if ((_capacity == 0 || _TooFull(_count + 1, _capacity)) && Grow() != B_NO_ERROR) return B_ERROR;
  const size_t len = strlen(id);
  Slot s;
  memset(&s, 0, sizeof(s));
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
  const uint32 mask = _capacity - 1;
  uint32 i = hash & mask;
  while (_slots[i].Used()) i = (i + 1) & mask;
  _slots[i] = s;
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
  FreeText(_slots[i]);
  _count--;
  if (_count == 0) {
    Clear();
    return B_NO_ERROR;
  }
  // Moves later slots of the same run back into the gap, so that every ID stays reachable
  // from its home slot without markers for removed entries.
  const uint32 mask = _capacity - 1;
  for (uint32 j = (i + 1) & mask; _slots[j].Used(); j = (j + 1) & mask) {
    const uint32 home = _slots[j].hash & mask;
    // Whether home lies cyclically in (i, j]: then the slot stays where it is.
    const bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    _slots[i] = _slots[j];  // a text on the heap moves with its pointer
    _slots[j].text[TAG] = SLOT_FREE;
    i = j;
  }
  return B_NO_ERROR;
}

void SubscriberTable::Clear() {
  for (uint32 k = 0; k < _capacity; k++) FreeText(_slots[k]);
  free(_slots);
  _slots = NULL;
  _capacity = 0;
  _count = 0;
}

status_t SubscriberTable::GetIDs(Queue<String> &ret) const {
  if (ret.EnsureSize(ret.GetNumItems() + _count) != B_NO_ERROR) return B_ERROR;
  for (uint32 k = 0; k < _capacity; k++)
    if (_slots[k].Used() && ret.AddTail(String(_slots[k].Text())) != B_NO_ERROR) return B_ERROR;
  return B_NO_ERROR;
}

}  // namespace narwen
