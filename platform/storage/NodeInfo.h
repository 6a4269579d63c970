// BNodeInfo: the MIME type (and, on the original platform, the icons) of a node.
//
// The type is the attribute "BEOS:TYPE" ('MIMS', the type string with its NUL). A node without
// that attribute gets the type its file name's extension maps to in the built-in type table,
// unless tests switched that fallback off. Nodes have no icons here.
#ifndef PLATFORM_STORAGE_NODEINFO_H
#define PLATFORM_STORAGE_NODEINFO_H

#include "platform/storage/MimeType.h"
#include "platform/support/SupportDefs.h"

class BBitmap;
class BNode;
struct entry_ref;

#define B_MIME_TYPE_ATTR "BEOS:TYPE"

class BNodeInfo {
 public:
  BNodeInfo();
  BNodeInfo(BNode* node);
  virtual ~BNodeInfo();

  status_t SetTo(BNode* node);
  status_t InitCheck() const;

  // type holds B_MIME_TYPE_LENGTH bytes.
  status_t GetType(char* type) const;
  status_t SetType(const char* type);  // NULL removes the type

  status_t GetIcon(BBitmap* icon, icon_size size = B_LARGE_ICON) const;
  status_t GetPreferredApp(char* signature) const;
  static status_t GetTrackerIcon(const entry_ref* ref, BBitmap* icon,
                                 icon_size size = B_LARGE_ICON);

 private:
  BNode* _node;
  status_t _status;
};

#endif
