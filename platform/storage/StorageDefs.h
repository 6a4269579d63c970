// Limits, open modes and small types shared by the file-system classes.
#ifndef PLATFORM_STORAGE_STORAGEDEFS_H
#define PLATFORM_STORAGE_STORAGEDEFS_H

#include <stdio.h>  // SEEK_SET, SEEK_CUR, SEEK_END for BFile::Seek
#include <sys/types.h>

#include "platform/support/SupportDefs.h"

#define B_FILE_NAME_LENGTH 256
#define B_PATH_NAME_LENGTH 1024
#define B_ATTR_NAME_LENGTH 256
#define B_MIME_TYPE_LENGTH 256

// Open modes of BFile. The access part is the low two bits; the rest are flags that may be
// or-ed in. Write-only + create is 0x201, write-only + create + open-at-end 0xA01.
enum : uint32 {
  B_READ_ONLY = 0x0000,
  B_WRITE_ONLY = 0x0001,
  B_READ_WRITE = 0x0002,
  B_ACCESS_MODE_MASK = 0x0003,
  B_FAIL_IF_EXISTS = 0x0100,
  B_CREATE_FILE = 0x0200,
  B_ERASE_FILE = 0x0400,
  B_OPEN_AT_END = 0x0800,
};

// What GetAttrInfo reports of one attribute: its type code and the size of its value.
struct attr_info {
  type_code type;
  off_t size;
};

#endif
