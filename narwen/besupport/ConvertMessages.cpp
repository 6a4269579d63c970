// Conversion between narwen messages and platform messages.
#include "narwen/besupport/ConvertMessages.h"

#include <string.h>

#include <new>

#include "narwen/system/FailureReports.h"

namespace narwen {

// depth is the nesting level of the message being converted; the outermost one is level 1.
static status_t ConvertToBMessageAux(const Message &from, BMessage &to, uint32 depth) {
  to.MakeEmpty();
  to.what = from.what;
  // Level MAX_MESSAGE_NESTING_DEPTH itself still passes and the next one is refused. That error
  // travels up through each enclosing level, so one branch nested too deeply fails the whole
  // conversion.
  if (depth > MAX_MESSAGE_NESTING_DEPTH) return B_ERROR;

  MessageFieldNameIterator it(from, B_ANY_TYPE, ITERATOR_FLAG_UNREGISTERED);
  const String *name;
  while ((name = it.GetNextFieldNameString()) != NULL) {
    uint32 type = 0, count = 0;
    bool fixedSize = false;
    if (from.GetInfo(*name, &type, &count, &fixedSize) != B_OK) return B_ERROR;
    for (uint32 i = 0; i < count; i++) {
      const void *data = NULL;
      uint32 numBytes = 0;
      if (from.FindData(*name, type, i, &data, &numBytes) != B_OK) return B_ERROR;
      status_t r;
      switch (type) {
        case B_POINT_TYPE: {
          const Point *p = static_cast<const Point *>(data);
          r = to.AddPoint(name->Cstr(), BPoint(p->x(), p->y()));
        } break;
        case B_RECT_TYPE: {
          const Rect *rc = static_cast<const Rect *>(data);
          r = to.AddRect(name->Cstr(), BRect(rc->left(), rc->top(), rc->right(), rc->bottom()));
        } break;
        case B_MESSAGE_TYPE: {
          // The item data of a message field is a Ref object, not flattened bytes, so numBytes
          // goes unused here and the raw copy of the default case would store a pointer.
          const Message *sub = (*static_cast<const Ref<Message> *>(data))();
          if (sub == NULL) return B_ERROR;
          BMessage scratch;
          // The nested message is completed in scratch before it is added, so a failure inside it
          // leaves no half-filled item in `to`.
          if (ConvertToBMessageAux(*sub, scratch, depth + 1) != B_OK) return B_ERROR;
          r = to.AddMessage(name->Cstr(), &scratch);
        } break;
        default:
          // fixedSize and count describe the whole field: whether its items share one size, and
          // how many are to be expected.
          r = to.AddData(name->Cstr(), type, data, (ssize_t)numBytes, fixedSize, (int32)count);
          break;
      }
      if (r != B_OK) return B_ERROR;
    }
  }
  return B_OK;
}

status_t ConvertToBMessage(const Message &from, BMessage &to) { return ConvertToBMessageAux(from, to, 1); }

static status_t ConvertFromBMessageAux(const BMessage &from, Message &to, uint32 depth) {
  to.Clear(false);
  to.what = from.what;
  if (depth > MAX_MESSAGE_NESTING_DEPTH) return B_ERROR;

  for (int32 i = 0;; i++) {
    const char *name = NULL;
    type_code type = 0;
    int32 count = 0;
    // Fields are walked by index, and the first index without a field ends the loop. A message
    // without fields therefore converts successfully to an empty one.
    if (from.GetInfo(B_ANY_TYPE, i, &name, &type, &count) != B_OK) break;
    const String fieldName(name);
    for (int32 j = 0; j < count; j++) {
      const void *data = NULL;
      ssize_t numBytes = 0;
      if (from.FindData(name, type, j, &data, &numBytes) != B_OK) return B_ERROR;
      // Checked before narrowing: a size of 4294967297 would otherwise become 1 in n and pass as a
      // short item.
      if ((numBytes < 0) || ((uint64)numBytes > 0xFFFFFFFFULL)) return B_ERROR;
      const uint32 n = (uint32)numBytes;
      status_t r;
      switch (type) {
        case B_POINT_TYPE: {
          if (n < 2 * sizeof(float)) return B_ERROR;
          float f[2];
          // Copied into local floats because the item bytes need not be aligned for float access.
          // Bytes beyond the first two floats are ignored.
          memcpy(f, data, sizeof(f));
          r = to.AddPoint(fieldName, Point(f[0], f[1]));
        } break;
        case B_RECT_TYPE: {
          if (n < 4 * sizeof(float)) return B_ERROR;
          float f[4];
          memcpy(f, data, sizeof(f));
          // The four floats are taken in the order left, top, right, bottom, matching the BRect
          // built in the other direction.
          r = to.AddRect(fieldName, Rect(f[0], f[1], f[2], f[3]));
        } break;
        case B_MESSAGE_TYPE: {
          BMessage scratch;
          if (scratch.Unflatten(static_cast<const char *>(data), (size_t)n) != B_OK) return B_ERROR;
          // Allocated directly rather than pooled: deleted, not recycled, when the last
          // reference goes.
          Message *sub = new (std::nothrow) Message;
          if (sub == NULL) {
            NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/besupport/ConvertMessages", 117);
            return B_ERROR;
          }
          // The reference takes ownership before the recursion, so the error return below also
          // deletes the new message.
          Ref<Message> subRef(sub);
          if (ConvertFromBMessageAux(scratch, *sub, depth + 1) != B_OK) return B_ERROR;
          r = to.AddMessage(fieldName, subRef);
        } break;
        case B_STRING_TYPE: {
          // Bounded by the item's byte count, so a string without its NUL is never over-read.
          if (n == 0) return B_ERROR;
          String s;
          if (s.SetCstr(static_cast<const char *>(data), n) != B_OK) return B_ERROR;
          r = to.AddString(fieldName, s);
        } break;
        default:
          r = to.AddData(fieldName, type, data, n);
          break;
      }
      if (r != B_OK) return B_ERROR;
    }
  }
  return B_OK;
}

status_t ConvertFromBMessage(const BMessage &from, Message &to) { return ConvertFromBMessageAux(from, to, 1); }

}  // namespace narwen
