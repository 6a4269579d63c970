// BDirectory: a folder, walked entry by entry, in which files and sub-folders are created.
//
// Entries are listed in byte order of their names (the order of the folder on disk means
// nothing on Linux and changes between runs); "." and ".." are never listed. The list is taken
// at the first GetNext call after opening or Rewind. Every folder opened is entered in the
// process-wide folder registry, so that it can be opened again by its node_ref.
#ifndef PLATFORM_STORAGE_DIRECTORY_H
#define PLATFORM_STORAGE_DIRECTORY_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/storage/Node.h"
#include "platform/storage/NodeRef.h"
#include "platform/storage/StorageDefs.h"

class BEntry;
class BFile;

class BDirectory : public BNode {
 public:
  BDirectory();
  BDirectory(const entry_ref* ref);
  BDirectory(const node_ref* ref);
  BDirectory(const BEntry* entry);
  BDirectory(const char* path);
  BDirectory(const BDirectory* dir, const char* path);
  BDirectory(const BDirectory& other);
  ~BDirectory() override;

  BDirectory& operator=(const BDirectory& other);

  // The SetTo forms of BNode, and a node_ref. Links are followed: the folder is what the path
  // leads to. A path that is not a folder leaves InitCheck B_NOT_A_DIRECTORY. A node_ref opens
  // only a folder in the registry.
  using BNode::SetTo;
  status_t SetTo(const node_ref* ref);
  void Unset() override;

  status_t GetEntry(BEntry* entry) const;
  status_t FindEntry(const char* path, BEntry* entry, bool traverse = false) const;
  bool Contains(const char* path, int32 nodeFlags = 0) const;
  bool IsRootDirectory() const;

  status_t GetNextEntry(BEntry* entry, bool traverse = false);
  // The same, also handing out the listed entry's own status (a link's, not what it names) as
  // the walk found it: a walk that looks at every entry needs no second call for it.
  status_t GetNextEntry(BEntry* entry, bool traverse, struct stat* ownStat);
  status_t GetNextRef(entry_ref* ref);
  // The number of entries in the walk's list (taken now when it is not yet taken; the walk is
  // not moved), or an error. GetListedEntry sets entry to the listed entry at index (0 up to
  // that number, in walk order) as GetNextEntry would, links not followed, with its own status;
  // B_ENTRY_NOT_FOUND when it was removed since the list was taken. GetListedEntry may run on
  // several threads at once, while nothing else changes this object.
  int32 GetListedEntryCount();
  status_t GetListedEntry(int32 index, BEntry* entry, struct stat* ownStat) const;
  status_t Rewind();
  // The number of entries now in the folder; the walk is not disturbed.
  int32 CountEntries() const;

  // Creates a sub-folder (fails with B_FILE_EXISTS when the name is taken) and opens it in dir
  // when dir is given.
  status_t CreateDirectory(const char* path, BDirectory* dir);
  // Creates (or, unless failIfExists, truncates) a file and opens it read-write in file.
  status_t CreateFile(const char* path, BFile* file, bool failIfExists = false);

 private:
  // Takes only a folder, and enters it in the folder registry.
  status_t _SetResolved(const std::string& path) override;
  status_t _LoadEntries();
  // Sets entry to the listed entry at index; scratch holds its path afterwards.
  status_t _EntryAt(size_t index, BEntry* entry, bool traverse, struct stat* ownStat, std::string* scratch) const;

  std::vector<std::string> _entries;
  size_t _entryIndex;
  bool _entriesValid;
  // The folder the list was taken from, as it was opened then; the walk names its entries
  // by it instead of resolving the folder again for each.
  node_ref _listedFolder;
  bool _listedNormal;  // the folder's path is normal, so that entries are the two joined
  std::string _entryPath;  // kept between entries so that the walk does not allocate for each
};

// Creates the folder and any missing folders above it; success when it already exists.
status_t create_directory(const char* path, mode_t mode);

#endif
