/*
 * Opens regular files and does positioned and sequential I/O on one descriptor. The SetTo
 * overloads turn their argument into a path and hand it to _Open, which fills _fd, _path, _mode
 * and _status together. The I/O methods test _status first and return it when no file is open.
 * Because _fd belongs to BNode, stat and attribute calls on an open BFile also work through the
 * descriptor. The object owns that descriptor, and Unset closes it before another is stored.
 */
#include "platform/storage/File.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/storage/Directory.h"
#include "platform/storage/Entry.h"
#include "platform/storage/StoragePrivate.h"

using platform::storage::IsNormalPath;
using platform::storage::IsPlainName;
using platform::storage::PathInFolder;
using platform::storage::PathOfEntry;
using platform::storage::PathOfRef;
using platform::storage::ResolveNodePath;
using platform::storage::StatusFromErrno;

BFile::BFile() : _mode(0) {}

// A constructor cannot return the result of SetTo; it stays in _status for InitCheck.
BFile::BFile(const entry_ref* ref, uint32 openMode) : _mode(0) { SetTo(ref, openMode); }

BFile::BFile(const BEntry* entry, uint32 openMode) : _mode(0) { SetTo(entry, openMode); }

BFile::BFile(const char* path, uint32 openMode) : _mode(0) { SetTo(path, openMode); }

BFile::BFile(const BDirectory* dir, const char* path, uint32 openMode) : _mode(0) {
  SetTo(dir, path, openMode);
}

// The base is default-constructed, not copied, so _fd is -1 and the Unset inside the assignment
// finds nothing to close.
BFile::BFile(const BFile& other) : BNode(), BPositionIO(), _mode(0) { *this = other; }

// ~BNode leaves _fd alone, so the descriptor has to be closed here.
BFile::~BFile() { Unset(); }

// The duplicate has its own descriptor number but shares the file position and append flag with
// the source: reading 10 bytes through one moves Position of both by 10. A source that is not open
// leaves this object at B_NO_INIT, without the source's error code.
BFile& BFile::operator=(const BFile& other) {
  if (this == &other) return *this;
  Unset();
  if (other._status != B_OK || other._fd < 0) return *this;
  int fd = fcntl(other._fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    _status = StatusFromErrno(errno);
    return *this;
  }
  _fd = fd;
  _path = other._path;
  _mode = other._mode;
  _status = B_OK;
  return *this;
}

void BFile::Unset() {
  if (_fd >= 0) close(_fd);
  _fd = -1;
  _mode = 0;
  // The base call does not touch _fd, so the close above must stay in this class.
  BNode::Unset();
}

// Callers run Unset first, since a descriptor still held in _fd would be overwritten and leak. A
// failure sets _status only.
status_t BFile::_Open(const std::string& path, uint32 openMode, bool* isLink) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (isLink) {
    *isLink = false;
    flags |= O_NOFOLLOW;
  }
  switch (openMode & B_ACCESS_MODE_MASK) {
    case B_READ_ONLY: flags |= O_RDONLY; break;
    case B_WRITE_ONLY: flags |= O_WRONLY; break;
    case B_READ_WRITE: flags |= O_RDWR; break;
    default: return _status = B_BAD_VALUE;
  }
  if (openMode & B_CREATE_FILE) {
    flags |= O_CREAT;
    // Without B_CREATE_FILE the exists check is ignored. O_EXCL lets the kernel test and create in
    // one step.
    if (openMode & B_FAIL_IF_EXISTS) flags |= O_EXCL;
  }
  if (openMode & B_ERASE_FILE) {
    // Truncation needs write access; a read-only open keeps the file as it is.
    if ((openMode & B_ACCESS_MODE_MASK) != B_READ_ONLY) flags |= O_TRUNC;
  }
  if (openMode & B_OPEN_AT_END) flags |= O_APPEND;

  // Opened without blocking so that a fifo or device in a shared folder cannot hang the
  // caller; anything but a regular file is then refused.
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) {
    // With O_NOFOLLOW a link as the last part gives ELOOP. Too many links in the folder part give
    // the same code; the caller then merely takes the long way.
    if (isLink && errno == ELOOP) *isLink = true;
    return _status = StatusFromErrno(errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close may change errno, so it is saved first.
    int err = errno;
    close(fd);
    return _status = StatusFromErrno(err);
  }
  // The type is read from the descriptor, so the file checked is the file opened. A folder gets
  // this far only with a read-only open.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return _status = S_ISDIR(st.st_mode) ? B_IS_A_DIRECTORY : B_NOT_ALLOWED;
  }
  // Only the status flags (here O_APPEND and O_NONBLOCK) are taken from the argument.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // From here the object owns fd; the error paths above closed it themselves.
  _fd = fd;
  _path = path;
  _mode = openMode;
  return _status = B_OK;
}

status_t BFile::SetTo(const char* path, uint32 openMode) {
  Unset();
  std::string resolved;
  status_t err = ResolveNodePath(path, &resolved);
  if (err != B_OK) return _status = err;
  return _Open(resolved, openMode);
}

status_t BFile::SetTo(const entry_ref* ref, uint32 openMode) {
  std::string path;
  // _Refuse calls the virtual Unset, so a file that was open is closed here too.
  if (PathOfRef(ref, &path) != B_OK) return _Refuse();
  return SetTo(path.c_str(), openMode);
}

status_t BFile::_OpenInResolvedFolder(const std::string& path, uint32 openMode) {
  // The folder part was resolved when the entry or folder was set up: unless the last part is
  // a link, the path is already the file's. A file to be created goes the long way, which
  // names where a dangling link would create it.
  if (!(openMode & B_CREATE_FILE) && IsNormalPath(path.c_str())) {
    Unset();
    bool isLink = false;
    const status_t err = _Open(path, openMode, &isLink);
    // Success and ordinary errors end here. For a link nothing was opened, and SetTo starts again
    // by resolving the path.
    if (!isLink) return err;
  }
  return SetTo(path.c_str(), openMode);
}

status_t BFile::SetTo(const BEntry* entry, uint32 openMode) {
  std::string path;
  if (PathOfEntry(entry, &path) != B_OK) return _Refuse();
  return _OpenInResolvedFolder(path, openMode);
}

status_t BFile::SetTo(const BDirectory* dir, const char* path, uint32 openMode) {
  std::string full;
  if (PathInFolder(dir, path, &full) != B_OK) return _Refuse();
  // Only a single name below an already resolved folder may skip resolving; other paths can have
  // links in the middle.
  if (dir && path[0] != '/' && IsPlainName(path) && IsNormalPath(dir->Path())) {
    return _OpenInResolvedFolder(full, openMode);
  }
  return SetTo(full.c_str(), openMode);
}

bool BFile::IsReadable() const {
  // The access mode is one value under the mask, so it is compared whole instead of tested bit by
  // bit.
  uint32 access = _mode & B_ACCESS_MODE_MASK;
  return _status == B_OK && (access == B_READ_ONLY || access == B_READ_WRITE);
}

bool BFile::IsWritable() const {
  uint32 access = _mode & B_ACCESS_MODE_MASK;
  return _status == B_OK && (access == B_WRITE_ONLY || access == B_READ_WRITE);
}

ssize_t BFile::Read(void* buffer, size_t size) {
  if (_status != B_OK) return _status;
  if (!buffer && size > 0) return B_BAD_VALUE;
  // Only an interrupted call is repeated; a short read is returned as it is.
  for (;;) {
    ssize_t n = read(_fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return StatusFromErrno(errno);
  }
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size) {
  if (_status != B_OK) return _status;
  if (position < 0 || (!buffer && size > 0)) return B_BAD_VALUE;
  for (;;) {
    // pread leaves the file position where it was.
    ssize_t n = pread(_fd, buffer, size, position);
    if (n >= 0) return n;
    if (errno != EINTR) return StatusFromErrno(errno);
  }
}

namespace {

// Writes every byte unless the file refuses more, retrying after signals; a position below 0
// writes at the descriptor's position. A short write counts, with the bytes that got out.
ssize_t _WriteFully(int fd, off_t position, const void* buffer, size_t size) {
  const char* p = (const char*)buffer;
  size_t done = 0;
  while (done < size) {
    // For position 100 and size 10, if the first call writes 4 bytes, the next writes 6 bytes at
    // 104.
    ssize_t n = position < 0 ? write(fd, p + done, size - done)
                             : pwrite(fd, p + done, size - done, position + (off_t)done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Once bytes are out, their count takes precedence over the error code.
      return done > 0 ? (ssize_t)done : StatusFromErrno(errno);
    }
    // A write that makes no progress would otherwise loop forever.
    if (n == 0) break;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

}  // namespace

ssize_t BFile::Write(const void* buffer, size_t size) {
  if (_status != B_OK) return _status;
  if (!buffer && size > 0) return B_BAD_VALUE;
  return _WriteFully(_fd, -1, buffer, size);
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size) {
  if (_status != B_OK) return _status;
  if (position < 0 || (!buffer && size > 0)) return B_BAD_VALUE;
  // With B_OPEN_AT_END, Linux pwrite appends whatever position is given.
  return _WriteFully(_fd, position, buffer, size);
}

off_t BFile::Seek(off_t position, uint32 seekMode) {
  if (_status != B_OK) return _status;
  int whence;
  // Other whence values the system may know are refused.
  switch (seekMode) {
    case SEEK_SET: whence = SEEK_SET; break;
    case SEEK_CUR: whence = SEEK_CUR; break;
    case SEEK_END: whence = SEEK_END; break;
    default: return B_BAD_VALUE;
  }
  off_t r = lseek(_fd, position, whence);
  if (r < 0) return StatusFromErrno(errno);
  return r;
}

off_t BFile::Position() const {
  if (_status != B_OK) return _status;
  // Seeking by 0 from the current place reports the position without moving it.
  off_t r = lseek(_fd, 0, SEEK_CUR);
  if (r < 0) return StatusFromErrno(errno);
  return r;
}

status_t BFile::SetSize(off_t size) {
  if (_status != B_OK) return _status;
  if (size < 0) return B_BAD_VALUE;
  // Growing fills with zeros. The position does not move: after shrinking to 10 bytes at position
  // 50, a plain Write still starts at 50.
  if (ftruncate(_fd, size) != 0) return StatusFromErrno(errno);
  return B_OK;
}

status_t BFile::GetSize(off_t* size) const {
  return _FromStat(size, [](const struct stat& st) { return (off_t)st.st_size; });
}
