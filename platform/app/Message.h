// BMessage: a 32-bit code (`what`) with named fields, each an array of items of one type code.
// Fields keep the order in which they were first added, and items the order of their adds.
//
// Items are stored as bytes: fixed-size types (numbers, bool, BPoint, BRect, pointers) in the
// host's own representation, strings with their terminating NUL, nested messages ('MSGG') in
// their flattened form, so FindData of a nested message gives those flattened bytes. Copies
// are deep.
//
// Flattened form (all integers little-endian; see Message.cpp for the byte layout). The same
// bytes are the settings file format, so the header carries a format version. Readers check
// every length against what remains, refuse nesting beyond B_MESSAGE_MAX_NESTING levels and
// input beyond B_MESSAGE_MAX_FLATTENED_SIZE bytes. 'PNTR' fields never leave the process: they
// are not flattened, and a reader skips such an entry.
#ifndef PLATFORM_APP_MESSAGE_H
#define PLATFORM_APP_MESSAGE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/interface/Point.h"
#include "platform/interface/Rect.h"
#include "platform/support/SupportDefs.h"
#include "platform/support/TypeConstants.h"

class BDataIO;
class BHandler;
class BMessenger;
struct entry_ref;

// A message with no nested message is one level deep; a message holding one is two, and so on.
#define B_MESSAGE_MAX_NESTING 100
#define B_MESSAGE_MAX_FLATTENED_SIZE ((size_t)64 * 1024 * 1024)
#define B_MESSAGE_MAX_NAME_LENGTH 255

class BMessage {
 public:
  uint32 what;

  BMessage();
  explicit BMessage(uint32 what);
  BMessage(const BMessage& other);
  BMessage& operator=(const BMessage& other);
  virtual ~BMessage();

  // --- Introspection -------------------------------------------------------------------
  // The index-th field (in insertion order) among those of `type` (B_ANY_TYPE: all). B_OK, or
  // B_BAD_INDEX past the last and B_BAD_TYPE when no field has that type. The name stays
  // valid until the message changes.
  status_t GetInfo(type_code type, int32 index, char** nameFound, type_code* typeFound,
                   int32* countFound = NULL) const;
  status_t GetInfo(type_code type, int32 index, const char** nameFound, type_code* typeFound,
                   int32* countFound = NULL) const;
  status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = NULL) const;
  status_t GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const;
  status_t GetInfo(const char* name, type_code* typeFound, int32* countFound,
                   bool* fixedSize) const;
  int32 CountNames(type_code type) const;
  bool IsEmpty() const;
  // True when any field has this name (of any type).
  bool HasName(const char* name) const;

  void PrintToStream() const;

  status_t Rename(const char* oldName, const char* newName);
  status_t RemoveName(const char* name);
  // Removes one item; removing a field's last item removes the field.
  status_t RemoveData(const char* name, int32 index = 0);
  // Removes every field; `what` stays.
  status_t MakeEmpty();

  // --- Delivery ---------------------------------------------------------------------------
  // True for a message that came from another process (set by the messaging classes).
  bool IsSourceRemote() const;
  bool IsSourceWaiting() const;
  bool IsReply() const;
  bool WasDelivered() const;
  bool WasDropped() const;
  BPoint DropPoint(BPoint* offset = NULL) const;

  // Replies and the return address belong to the messaging classes (BLooper, BMessenger):
  // these are declared here and defined beside BMessenger in platform/app, using the
  // delivery state below.
  BMessenger ReturnAddress() const;
  status_t SendReply(uint32 command, BHandler* replyTo = NULL);
  status_t SendReply(BMessage* reply, BHandler* replyTo = NULL,
                     bigtime_t timeout = B_INFINITE_TIMEOUT);
  status_t SendReply(BMessage* reply, BMessenger replyTo, bigtime_t timeout = B_INFINITE_TIMEOUT);
  status_t SendReply(uint32 command, BMessage* replyToReply);
  status_t SendReply(BMessage* reply, BMessage* replyToReply,
                     bigtime_t sendTimeout = B_INFINITE_TIMEOUT,
                     bigtime_t replyTimeout = B_INFINITE_TIMEOUT);

  // How the message travels. Kept by the messaging classes; it is not a field, is never
  // flattened and is not copied with the message (a copy is a new message).
  struct DeliveryState {
    std::string replyTo;                // flattened BMessenger replies go to; empty: none
    std::shared_ptr<void> replyWaiter;  // a synchronous sender waiting for the reply
    bool sourceWaiting = false;         // the sender waits for a reply not yet sent
    bool isReply = false;
    bool wasDelivered = false;
    bool sourceRemote = false;
    bool wasDropped = false;
    BPoint dropPoint;
    BPoint dropOffset;
  };
  DeliveryState& _Delivery() { return fDelivery; }
  const DeliveryState& _Delivery() const { return fDelivery; }

  // --- Flattening ---------------------------------------------------------------------------
  ssize_t FlattenedSize() const;
  // B_OK; B_BAD_VALUE for a buffer that is too small or a message beyond the size bound.
  status_t Flatten(char* buffer, ssize_t size) const;
  status_t Flatten(BDataIO* stream, ssize_t* size = NULL) const;
  // The bytes carry their own length. On failure the message is left empty (what = 0).
  status_t Unflatten(const char* flatData);
  // As above, and never reads beyond `size` bytes.
  status_t Unflatten(const char* flatData, size_t size);
  status_t Unflatten(BDataIO* stream);

  // --- Adding ---------------------------------------------------------------------------------
  // Each appends one item. Adding to a name that holds another type fails with B_BAD_TYPE.
  status_t AddString(const char* name, const char* string);
  status_t AddString(const char* name, const std::string& string);
  status_t AddInt8(const char* name, int8 value);
  status_t AddUInt8(const char* name, uint8 value);
  status_t AddInt16(const char* name, int16 value);
  status_t AddUInt16(const char* name, uint16 value);
  status_t AddInt32(const char* name, int32 value);
  status_t AddUInt32(const char* name, uint32 value);
  status_t AddInt64(const char* name, int64 value);
  status_t AddUInt64(const char* name, uint64 value);
  status_t AddBool(const char* name, bool value);
  status_t AddFloat(const char* name, float value);
  status_t AddDouble(const char* name, double value);
  status_t AddPoint(const char* name, BPoint point);
  status_t AddRect(const char* name, BRect rect);
  status_t AddPointer(const char* name, const void* pointer);
  // Stores a copy (flattened) of `message`. Fails when it is too deep to nest once more.
  status_t AddMessage(const char* name, const BMessage* message);
  // 'RREF' item: the reference's device, directory, name and path (see Message.cpp).
  status_t AddRef(const char* name, const entry_ref* ref);
  // 'MSNG' item holding the messenger's flattened bytes. Defined beside BMessenger.
  status_t AddMessenger(const char* name, BMessenger messenger);
  // Appends one item holding a copy of `numBytes` bytes. `fixedSize` and `count` are hints
  // (the first add of a field records fixedSize). Known fixed-size codes must get exactly
  // their size, 'CSTR' data must end in its NUL, and 'MSGG' data must be a valid flattened
  // message.
  status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                   bool fixedSize = true, int32 count = 1);

  // --- Finding --------------------------------------------------------------------------------
  // A missing name, an index past the end or another type gives an error and leaves the
  // output untouched.
  status_t FindString(const char* name, const char** string) const;
  status_t FindString(const char* name, int32 index, const char** string) const;
  status_t FindString(const char* name, std::string* string) const;
  status_t FindString(const char* name, int32 index, std::string* string) const;
  status_t FindInt8(const char* name, int8* value) const;
  status_t FindInt8(const char* name, int32 index, int8* value) const;
  status_t FindUInt8(const char* name, uint8* value) const;
  status_t FindUInt8(const char* name, int32 index, uint8* value) const;
  status_t FindInt16(const char* name, int16* value) const;
  status_t FindInt16(const char* name, int32 index, int16* value) const;
  status_t FindUInt16(const char* name, uint16* value) const;
  status_t FindUInt16(const char* name, int32 index, uint16* value) const;
  status_t FindInt32(const char* name, int32* value) const;
  status_t FindInt32(const char* name, int32 index, int32* value) const;
  status_t FindUInt32(const char* name, uint32* value) const;
  status_t FindUInt32(const char* name, int32 index, uint32* value) const;
  status_t FindInt64(const char* name, int64* value) const;
  status_t FindInt64(const char* name, int32 index, int64* value) const;
  status_t FindUInt64(const char* name, uint64* value) const;
  status_t FindUInt64(const char* name, int32 index, uint64* value) const;
  status_t FindBool(const char* name, bool* value) const;
  status_t FindBool(const char* name, int32 index, bool* value) const;
  status_t FindFloat(const char* name, float* value) const;
  status_t FindFloat(const char* name, int32 index, float* value) const;
  status_t FindDouble(const char* name, double* value) const;
  status_t FindDouble(const char* name, int32 index, double* value) const;
  status_t FindPoint(const char* name, BPoint* point) const;
  status_t FindPoint(const char* name, int32 index, BPoint* point) const;
  status_t FindRect(const char* name, BRect* rect) const;
  status_t FindRect(const char* name, int32 index, BRect* rect) const;
  status_t FindPointer(const char* name, void** pointer) const;
  status_t FindPointer(const char* name, int32 index, void** pointer) const;
  // Copies the nested message out into `message`.
  status_t FindMessage(const char* name, BMessage* message) const;
  status_t FindMessage(const char* name, int32 index, BMessage* message) const;
  status_t FindRef(const char* name, entry_ref* ref) const;
  status_t FindRef(const char* name, int32 index, entry_ref* ref) const;
  // Defined beside BMessenger.
  status_t FindMessenger(const char* name, BMessenger* messenger) const;
  status_t FindMessenger(const char* name, int32 index, BMessenger* messenger) const;
  // The item's bytes, valid until the message changes. B_ANY_TYPE matches any field.
  status_t FindData(const char* name, type_code type, const void** data,
                    ssize_t* numBytes) const;
  status_t FindData(const char* name, type_code type, int32 index, const void** data,
                    ssize_t* numBytes) const;

  // --- Replacing ------------------------------------------------------------------------------
  // Replaces an existing item (index 0 unless given); the field must exist with this type.
  status_t ReplaceString(const char* name, const char* string);
  status_t ReplaceString(const char* name, int32 index, const char* string);
  status_t ReplaceString(const char* name, const std::string& string);
  status_t ReplaceString(const char* name, int32 index, const std::string& string);
  status_t ReplaceInt8(const char* name, int8 value);
  status_t ReplaceInt8(const char* name, int32 index, int8 value);
  status_t ReplaceUInt8(const char* name, uint8 value);
  status_t ReplaceUInt8(const char* name, int32 index, uint8 value);
  status_t ReplaceInt16(const char* name, int16 value);
  status_t ReplaceInt16(const char* name, int32 index, int16 value);
  status_t ReplaceUInt16(const char* name, uint16 value);
  status_t ReplaceUInt16(const char* name, int32 index, uint16 value);
  status_t ReplaceInt32(const char* name, int32 value);
  status_t ReplaceInt32(const char* name, int32 index, int32 value);
  status_t ReplaceUInt32(const char* name, uint32 value);
  status_t ReplaceUInt32(const char* name, int32 index, uint32 value);
  status_t ReplaceInt64(const char* name, int64 value);
  status_t ReplaceInt64(const char* name, int32 index, int64 value);
  status_t ReplaceUInt64(const char* name, uint64 value);
  status_t ReplaceUInt64(const char* name, int32 index, uint64 value);
  status_t ReplaceBool(const char* name, bool value);
  status_t ReplaceBool(const char* name, int32 index, bool value);
  status_t ReplaceFloat(const char* name, float value);
  status_t ReplaceFloat(const char* name, int32 index, float value);
  status_t ReplaceDouble(const char* name, double value);
  status_t ReplaceDouble(const char* name, int32 index, double value);
  status_t ReplacePoint(const char* name, BPoint point);
  status_t ReplacePoint(const char* name, int32 index, BPoint point);
  status_t ReplaceRect(const char* name, BRect rect);
  status_t ReplaceRect(const char* name, int32 index, BRect rect);
  status_t ReplacePointer(const char* name, const void* pointer);
  status_t ReplacePointer(const char* name, int32 index, const void* pointer);
  status_t ReplaceMessage(const char* name, const BMessage* message);
  status_t ReplaceMessage(const char* name, int32 index, const BMessage* message);
  status_t ReplaceRef(const char* name, const entry_ref* ref);
  status_t ReplaceRef(const char* name, int32 index, const entry_ref* ref);
  // Defined beside BMessenger.
  status_t ReplaceMessenger(const char* name, BMessenger messenger);
  status_t ReplaceMessenger(const char* name, int32 index, BMessenger messenger);
  status_t ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes);
  status_t ReplaceData(const char* name, type_code type, int32 index, const void* data,
                       ssize_t numBytes);

  // --- Has / Get ------------------------------------------------------------------------------
  bool HasData(const char* name, type_code type, int32 index = 0) const;
  bool HasString(const char* name, int32 index = 0) const;
  bool HasInt8(const char* name, int32 index = 0) const;
  bool HasInt16(const char* name, int32 index = 0) const;
  bool HasInt32(const char* name, int32 index = 0) const;
  bool HasInt64(const char* name, int32 index = 0) const;
  bool HasBool(const char* name, int32 index = 0) const;
  bool HasFloat(const char* name, int32 index = 0) const;
  bool HasDouble(const char* name, int32 index = 0) const;
  bool HasPoint(const char* name, int32 index = 0) const;
  bool HasRect(const char* name, int32 index = 0) const;
  bool HasPointer(const char* name, int32 index = 0) const;
  bool HasMessage(const char* name, int32 index = 0) const;
  bool HasRef(const char* name, int32 index = 0) const;
  bool HasMessenger(const char* name, int32 index = 0) const;

  // The value, or `defaultValue` when Find would fail.
  const char* GetString(const char* name, const char* defaultValue = NULL) const;
  int32 GetInt32(const char* name, int32 defaultValue) const;
  int64 GetInt64(const char* name, int64 defaultValue) const;
  bool GetBool(const char* name, bool defaultValue = false) const;
  float GetFloat(const char* name, float defaultValue) const;
  double GetDouble(const char* name, double defaultValue) const;

 private:
  struct Field {
    std::string name;
    type_code type;
    bool fixedSize;
    std::vector<std::string> items;
  };

  Field* _FindField(const char* name);
  const Field* _FindField(const char* name) const;
  const std::string* _FindItem(const char* name, type_code type, int32 index,
                               status_t* error) const;
  status_t _Add(const char* name, type_code type, const void* data, size_t size,
                bool fixedSize);
  status_t _Replace(const char* name, type_code type, int32 index, const void* data,
                    size_t size);
  template <typename T>
  status_t _FindFixed(const char* name, type_code type, int32 index, T* value) const;
  // Nesting level of this message (1 when it holds no nested message).
  int32 _Level() const;

  friend struct _BMessageReader;
  friend struct _BMessageWriter;

  std::vector<Field> fFields;
  DeliveryState fDelivery;
};

#endif
