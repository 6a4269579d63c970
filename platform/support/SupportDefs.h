// Basic types, status codes and small helpers shared by every layer.
#ifndef PLATFORM_SUPPORT_SUPPORTDEFS_H
#define PLATFORM_SUPPORT_SUPPORTDEFS_H

#include <stddef.h>
#include <stdint.h>

// Fixed-width integer names. int32 is 32 bits on every host we build for.
typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;
typedef uint32 type_code;
typedef int32 thread_id;
typedef uint8 uchar;

static_assert(sizeof(int32) == 4, "int32 must be 32 bits");
static_assert(sizeof(int64) == 8, "int64 must be 64 bits");

// Status results. Callers test only zero versus non-zero; the negative values are distinct so
// that a failure can be told apart in a log or a test.
enum : status_t {
  B_OK = 0,
  B_NO_ERROR = 0,
  B_ERROR = -1,
  B_GENERAL_ERROR_BASE = -0x7fffffff - 1,
  B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0,
  B_BAD_VALUE = B_GENERAL_ERROR_BASE + 1,
  B_TIMED_OUT = B_GENERAL_ERROR_BASE + 2,
  B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 3,
  B_BAD_INDEX = B_GENERAL_ERROR_BASE + 4,
  B_BAD_TYPE = B_GENERAL_ERROR_BASE + 5,
  B_BAD_THREAD_ID = B_GENERAL_ERROR_BASE + 6,
  B_INTERRUPTED = B_GENERAL_ERROR_BASE + 7,
  B_WOULD_BLOCK = B_GENERAL_ERROR_BASE + 8,
  B_BUSY = B_GENERAL_ERROR_BASE + 9,
  B_NOT_ALLOWED = B_GENERAL_ERROR_BASE + 10,
  B_ENTRY_NOT_FOUND = B_GENERAL_ERROR_BASE + 11,
  B_FILE_EXISTS = B_GENERAL_ERROR_BASE + 12,
  B_BAD_PORT_ID = B_GENERAL_ERROR_BASE + 13,
  B_MISMATCHED_VALUES = B_GENERAL_ERROR_BASE + 14,
  B_UNSUPPORTED = B_GENERAL_ERROR_BASE + 15,
  B_DEVICE_FULL = B_GENERAL_ERROR_BASE + 16,
  B_NOT_A_DIRECTORY = B_GENERAL_ERROR_BASE + 17,
  B_IS_A_DIRECTORY = B_GENERAL_ERROR_BASE + 18,
  B_NO_INIT = B_GENERAL_ERROR_BASE + 19,
  B_PERMISSION_DENIED = B_GENERAL_ERROR_BASE + 20,
  B_DONT_DO_THAT = B_GENERAL_ERROR_BASE + 21,
};

#define B_INFINITE_TIMEOUT ((bigtime_t)INT64_MAX)

#ifndef NULL
#define NULL 0
#endif

#ifndef min_c
#define min_c(a, b) ((a) > (b) ? (b) : (a))
#endif
#ifndef max_c
#define max_c(a, b) ((a) > (b) ? (a) : (b))
#endif

#endif
