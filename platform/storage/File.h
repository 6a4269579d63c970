// BFile: a regular file opened for reading and/or writing, with the node's attributes.
#ifndef PLATFORM_STORAGE_FILE_H
#define PLATFORM_STORAGE_FILE_H

#include "platform/storage/Node.h"
#include "platform/storage/StorageDefs.h"
#include "platform/support/DataIO.h"

class BFile : public BNode, public BPositionIO {
 public:
  BFile();
  BFile(const entry_ref* ref, uint32 openMode);
  BFile(const BEntry* entry, uint32 openMode);
  BFile(const char* path, uint32 openMode);
  BFile(const BDirectory* dir, const char* path, uint32 openMode);
  BFile(const BFile& other);
  ~BFile() override;

  BFile& operator=(const BFile& other);

  // openMode: B_READ_ONLY, B_WRITE_ONLY or B_READ_WRITE, or-ed with B_CREATE_FILE (create a
  // missing file), B_FAIL_IF_EXISTS (with create: fail when it exists), B_ERASE_FILE (truncate)
  // and B_OPEN_AT_END (every write appends). Links are followed. Only regular files open.
  status_t SetTo(const entry_ref* ref, uint32 openMode);
  status_t SetTo(const BEntry* entry, uint32 openMode);
  status_t SetTo(const char* path, uint32 openMode);
  status_t SetTo(const BDirectory* dir, const char* path, uint32 openMode);
  void Unset() override;

  bool IsReadable() const;
  bool IsWritable() const;

  // Read returns the bytes read (0 at the end). Write writes everything it is given, retrying
  // partial writes, so a short count means a real error. Both move the position.
  ssize_t Read(void* buffer, size_t size) override;
  ssize_t Write(const void* buffer, size_t size) override;
  ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
  ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
  off_t Seek(off_t position, uint32 seekMode) override;
  off_t Position() const override;
  status_t SetSize(off_t size) override;
  status_t GetSize(off_t* size) const override;

 private:
  // With isLink, a link at the end of the path is not followed but reported there.
  status_t _Open(const std::string& path, uint32 openMode, bool* isLink = NULL);
  status_t _OpenInResolvedFolder(const std::string& path, uint32 openMode);

  uint32 _mode;
};

#endif
