// BPath: an absolute path string, normalised, with helpers to append and to go up.
#ifndef PLATFORM_STORAGE_PATH_H
#define PLATFORM_STORAGE_PATH_H

#include <string>

#include "platform/storage/StorageDefs.h"
#include "platform/support/SupportDefs.h"

struct entry_ref;
class BDirectory;
class BEntry;

class BPath {
 public:
  BPath();
  BPath(const char* dir, const char* leaf = NULL, bool normalize = false);
  BPath(const BDirectory* dir, const char* leaf, bool normalize = false);
  BPath(const BEntry* entry);
  BPath(const entry_ref* ref);
  BPath(const BPath& other);
  virtual ~BPath();

  BPath& operator=(const BPath& other);
  BPath& operator=(const char* path);
  bool operator==(const BPath& other) const;
  bool operator==(const char* path) const;
  bool operator!=(const BPath& other) const { return !(*this == other); }

  // Relative paths start at the current folder. The result is always absolute and
  // normalised ("." and ".." removed); with normalize, links in the folders are resolved too.
  status_t SetTo(const char* path, const char* leaf = NULL, bool normalize = false);
  status_t SetTo(const BDirectory* dir, const char* leaf, bool normalize = false);
  status_t SetTo(const BEntry* entry);
  status_t SetTo(const entry_ref* ref);
  void Unset();
  status_t InitCheck() const;

  // Appends a relative path; an absolute one is refused.
  status_t Append(const char* path, bool normalize = false);

  const char* Path() const;  // NULL when not initialised
  const char* Leaf() const;  // NULL when not initialised
  status_t GetParent(BPath* path) const;

 private:
  status_t _status;
  std::string _path;
};

#endif
