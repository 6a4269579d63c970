// Small display helpers shared by the windows, lists and transfer rows: byte counts and file
// times as text, colours in a platform message, and links in chat text. They keep no state
// and may run on any thread.
#ifndef APPLICATION_TEXT_SHAREUTILS_H
#define APPLICATION_TEXT_SHAREUTILS_H

#include <time.h>

#include "narwen/util/String.h"
#include "platform/app/Message.h"
#include "platform/support/SupportDefs.h"

// rgb_color belongs to the interface kit; until that header exists, the same four bytes are
// declared here.
#if __has_include("platform/interface/GraphicsDefs.h")
#include "platform/interface/GraphicsDefs.h"
#else
struct rgb_color {
  uint8 red;
  uint8 green;
  uint8 blue;
  uint8 alpha;
};
#endif

namespace kelvara {

// Buffer sizes the callers provide.
enum { BYTE_SIZE_STRING_LENGTH = 32, TIME_STRING_LENGTH = 20 };

// "1.50TB", "2.00GB", "1.00MB", "10KB" or "10240 bytes": each unit only above its threshold
// (2^40, 2^30, 2^20, 10240); negative sizes are given in bytes. out holds 32 characters.
void GetByteSizeString(int64 size, char *out);

// The time as local calendar time, "MM/DD/YYYY hh:mm:ss". out holds 20 characters; a time
// that has no calendar form gives the empty string.
void GetTimeString(time_t when, char *out);

// Adds the colour as one int32 (red in the most significant byte, then green, blue, alpha);
// a value under an existing name is appended.
status_t SaveColorToMessage(const char *fieldName, const rgb_color &color, BMessage &message);
// Reads the index-th such value into color: 0, or -1 with color untouched when there is none.
status_t RestoreColorFromMessage(const char *fieldName, rgb_color &color, const BMessage &message,
                                 int32 index = 0);

// True when the text begins with a link prefix: "file://", "http://", "https://", "mailto:",
// "ftp://", "audio://", "kelvara:", "priv:" or "share:" (case-sensitive).
bool IsLink(const char *text);

// The text with every labelled link ("link [label]", a link word after a blank or at the start,
// blanks or tabs, then a bracketed label) replaced by its label.
narwen::String SubstituteLabelledURLs(const narwen::String &text);

}  // namespace kelvara

#endif
