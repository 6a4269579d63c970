// BNode: a file-system node (file, folder) and its attributes.
//
// Attributes are Linux extended attributes in the "user." namespace: attribute "BEOS:TYPE" is
// the xattr "user.BEOS:TYPE". The xattr's value holds the 4-byte type code (most significant
// byte first, so the four letters read in order) followed by the attribute's bytes. Names may
// contain ':' and '/'. Listing is in byte order of the names, so it is the same on every run.
// On a file system that refuses user xattrs every attribute call fails with B_UNSUPPORTED and
// changes nothing.
#ifndef PLATFORM_STORAGE_NODE_H
#define PLATFORM_STORAGE_NODE_H

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/storage/StorageDefs.h"
#include "platform/support/SupportDefs.h"

struct entry_ref;
struct node_ref;
class BDirectory;
class BEntry;

// Largest attribute value we write or read, in bytes (the xattr limit less the type code).
#define B_MAX_ATTR_VALUE_SIZE (65536 - 4)

class BNode {
 public:
  BNode();
  BNode(const entry_ref* ref);
  BNode(const BEntry* entry);
  BNode(const char* path);
  BNode(const BDirectory* dir, const char* path);
  BNode(const BNode& other);
  virtual ~BNode();

  BNode& operator=(const BNode& other);
  bool operator==(const BNode& other) const;
  bool operator!=(const BNode& other) const { return !(*this == other); }

  // The node must exist. Links are followed: the node is what the path leads to.
  status_t SetTo(const entry_ref* ref);
  status_t SetTo(const BEntry* entry);
  status_t SetTo(const char* path);
  status_t SetTo(const BDirectory* dir, const char* path);
  virtual void Unset();
  status_t InitCheck() const;

  status_t GetNodeRef(node_ref* ref) const;
  status_t GetStat(struct stat* st) const;
  status_t GetModificationTime(time_t* mtime) const;
  status_t GetModificationTime(int32* mtime) const;

  // Reads up to len bytes of the value from offset; returns the count read (0 past the end)
  // or a negative error. The type argument is not checked: GetAttrInfo tells the type.
  ssize_t ReadAttr(const char* name, type_code type, off_t offset, void* buffer, size_t len) const;
  // Writes len bytes at offset and sets the type. Offset 0 replaces the whole value; a larger
  // offset keeps the bytes before it (zero-filling a gap). Returns len or a negative error.
  ssize_t WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                    size_t len);
  status_t RemoveAttr(const char* name);
  status_t GetAttrInfo(const char* name, attr_info* info) const;

  // Attribute names in byte order; buffer holds B_ATTR_NAME_LENGTH bytes. B_ENTRY_NOT_FOUND
  // after the last one. The list is taken at the first call after RewindAttrs.
  status_t GetNextAttrName(char* buffer);
  status_t RewindAttrs();

  // Absolute path of the node ("" when not initialised).
  const char* Path() const { return _path.c_str(); }

 protected:
  // Sets the node to an already resolved absolute path. Every SetTo form ends here, so a
  // subclass that checks what kind of node it takes (BDirectory) overrides only this.
  virtual status_t _SetResolved(const std::string& path);
  // Unsets the node and fails with B_BAD_VALUE: a SetTo argument that names no path.
  status_t _Refuse();
  // SetTo for the path of an entry or of a name in a folder, whose folder part is resolved.
  status_t _SetToInResolvedFolder(const std::string& path);
  // One value taken from the node's stat into *out; B_BAD_VALUE for a null output, and *out
  // stays as it was on any failure.
  template <typename T, typename Pick>
  status_t _FromStat(T* out, Pick pick) const {
    if (!out) return B_BAD_VALUE;
    struct stat st;
    status_t err = GetStat(&st);
    if (err == B_OK) *out = pick(st);
    return err;
  }

  status_t _status;
  std::string _path;
  // An open descriptor of the node when a subclass holds one (BFile); attribute calls then go
  // through it, so they follow the file even after it was renamed. Owned by the subclass.
  int _fd;

 private:
  std::vector<std::string> _attrNames;
  size_t _attrIndex;
  bool _attrListValid;
};

#endif
