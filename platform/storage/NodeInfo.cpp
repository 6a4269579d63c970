/*
 * Gets and sets the MIME type of a BNode it borrows: only the pointer is kept, so the node must
 * outlive its use here. SetTo decides whether the object is usable, and its status gates the type
 * calls. GetType tries the stored attribute, then a guess from the path; SetType writes or removes
 * the attribute alone.
 */
#include "platform/storage/NodeInfo.h"

#include <string.h>

#include <atomic>

#include "platform/storage/File.h"
#include "platform/storage/Node.h"
#include "platform/storage/StorageTesting.h"
#include "platform/support/TypeConstants.h"

namespace {
std::atomic<bool> _typeByExtension(true);
}

namespace platform {
namespace testing {
void SetMimeTypeByExtensionEnabled(bool enabled) { _typeByExtension = enabled; }
}  // namespace testing
}  // namespace platform

BNodeInfo::BNodeInfo() : _node(NULL), _status(B_NO_INIT) {}

BNodeInfo::BNodeInfo(BNode* node) : _node(NULL), _status(B_NO_INIT) { SetTo(node); }

BNodeInfo::~BNodeInfo() {}

status_t BNodeInfo::SetTo(BNode* node) {
  _node = NULL;
  // A refused node also ends the use of the previous one, since _node was cleared first.
  if (!node || node->InitCheck() != B_OK) return _status = B_BAD_VALUE;
  _node = node;
  return _status = B_OK;
}

status_t BNodeInfo::InitCheck() const { return _status; }

status_t BNodeInfo::GetType(char* type) const {
  if (!type) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  char buffer[B_MIME_TYPE_LENGTH];
  // One byte is held back for the NUL added below, so a value stored without one still ends inside
  // the buffer.
  ssize_t n = _node->ReadAttr(B_MIME_TYPE_ATTR, B_MIME_STRING_TYPE, 0, buffer, sizeof(buffer) - 1);
  if (n > 0) {
    buffer[n] = '\0';
    if (BMimeType::IsValid(buffer)) {
      strcpy(type, buffer);
      return B_OK;
    }
  }
  if (!_typeByExtension) return B_ENTRY_NOT_FOUND;
  // An open file is a regular file (nothing else opens as one), and stays one.
  struct stat st;
  const bool openFile = dynamic_cast<const BFile*>(_node) != NULL && _node->InitCheck() == B_OK;
  if (!openFile && (_node->GetStat(&st) != B_OK || !S_ISREG(st.st_mode))) {
    return B_ENTRY_NOT_FOUND;
  }
  BMimeType guessed;
  if (BMimeType::GuessMimeType(_node->Path(), &guessed) != B_OK) return B_ENTRY_NOT_FOUND;
  strcpy(type, guessed.Type());
  return B_OK;
}

status_t BNodeInfo::SetType(const char* type) {
  if (_status != B_OK) return _status;
  if (!type) {
    status_t err = _node->RemoveAttr(B_MIME_TYPE_ATTR);
    // Removing a type that is not there counts as success.
    return err == B_ENTRY_NOT_FOUND ? B_OK : err;
  }
  if (!BMimeType::IsValid(type)) return B_BAD_VALUE;
  // The NUL is stored too: "text/plain" is written as 11 bytes.
  size_t len = strlen(type) + 1;
  ssize_t n = _node->WriteAttr(B_MIME_TYPE_ATTR, B_MIME_STRING_TYPE, 0, type, len);
  if (n < 0) return (status_t)n;
  return (size_t)n == len ? B_OK : B_ERROR;
}

status_t BNodeInfo::GetIcon(BBitmap*, icon_size) const {
  return _status != B_OK ? _status : B_ENTRY_NOT_FOUND;
}

status_t BNodeInfo::GetPreferredApp(char*) const {
  return _status != B_OK ? _status : B_ENTRY_NOT_FOUND;
}

status_t BNodeInfo::GetTrackerIcon(const entry_ref*, BBitmap*, icon_size) {
  return B_ENTRY_NOT_FOUND;
}
