/*
 * Checks and compares MIME type strings and answers questions about them from a constant table.
 * SetTo accepts a type by its syntax alone; the description, attribute and extension getters then
 * look it up with _Find and return B_ENTRY_NOT_FOUND when the table lacks it. GuessMimeType goes
 * the other way, from a file name's extension to a table row. The table is never changed, so
 * lookups need no lock.
 */
#include "platform/storage/MimeType.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "platform/app/Message.h"
#include "platform/support/TypeConstants.h"

namespace {

// One attribute as GetAttrInfo reports it; the type code goes into the message as an int32.
struct AttrDesc {
  const char* name;
  const char* publicName;
  type_code type;
  int32 width;
};

struct TypeDesc {
  const char* type;
  const char* shortDescription;
  const char* longDescription;
  const char* extensions;  // blank-separated, lower case
  // May be NULL when attrCount is 0; loops must go by the count.
  const AttrDesc* attrs;
  int attrCount;
};

// The order here is the order in which GetAttrInfo lists the attributes.
const AttrDesc kAudioAttrs[] = {
    {"Audio:Artist", "Artist", B_STRING_TYPE, 120},
    {"Audio:Album", "Album", B_STRING_TYPE, 120},
    {"Audio:Title", "Title", B_STRING_TYPE, 120},
    {"Audio:Track", "Track", B_INT32_TYPE, 40},
    {"Audio:Year", "Year", B_INT32_TYPE, 50},
    {"Audio:Genre", "Genre", B_STRING_TYPE, 80},
    {"Audio:Length", "Length", B_STRING_TYPE, 60},
    {"Audio:Bitrate", "Bitrate", B_STRING_TYPE, 60},
    {"Audio:Comment", "Comment", B_STRING_TYPE, 120},
};

const AttrDesc kImageAttrs[] = {
    {"Media:Width", "Width", B_INT32_TYPE, 50},
    {"Media:Height", "Height", B_INT32_TYPE, 50},
    {"Media:Title", "Title", B_STRING_TYPE, 120},
    {"Media:Author", "Author", B_STRING_TYPE, 100},
};

const AttrDesc kVideoAttrs[] = {
    {"Media:Width", "Width", B_INT32_TYPE, 50},
    {"Media:Height", "Height", B_INT32_TYPE, 50},
    {"Media:Length", "Length", B_STRING_TYPE, 60},
    {"Media:Title", "Title", B_STRING_TYPE, 120},
};

// Expands to two initializers, the pointer and the count. It needs the array itself; with a
// pointer, sizeof would give a wrong count.
#define ATTRS(a) a, (int)(sizeof(a) / sizeof(a[0]))
#define NO_ATTRS NULL, 0

// GuessMimeType takes the first row with a matching extension, so an extension listed twice
// belongs to the earlier row. Supertypes have rows of their own, so that "audio", taken from
// "audio/mpeg", can be looked up too.
const TypeDesc kTypes[] = {
    {"audio", "Audio", "Audio file", "", NO_ATTRS},
    {"audio/mpeg", "MP3 audio", "MPEG layer 3 audio file", "mp3 mp2 mpga", ATTRS(kAudioAttrs)},
    {"audio/x-wav", "WAV audio", "RIFF WAVE audio file", "wav", ATTRS(kAudioAttrs)},
    {"audio/x-aiff", "AIFF audio", "AIFF audio file", "aif aiff", ATTRS(kAudioAttrs)},
    {"audio/ogg", "Ogg audio", "Ogg Vorbis audio file", "ogg oga", ATTRS(kAudioAttrs)},
    {"audio/flac", "FLAC audio", "FLAC lossless audio file", "flac", ATTRS(kAudioAttrs)},
    {"audio/midi", "MIDI audio", "MIDI sequence", "mid midi", ATTRS(kAudioAttrs)},
    {"audio/x-scpls", "Playlist", "Streaming audio playlist", "pls", NO_ATTRS},
    {"image", "Image", "Image file", "", NO_ATTRS},
    {"image/jpeg", "JPEG image", "JPEG image", "jpg jpeg jpe", ATTRS(kImageAttrs)},
    {"image/png", "PNG image", "Portable Network Graphics image", "png", ATTRS(kImageAttrs)},
    {"image/gif", "GIF image", "GIF image", "gif", ATTRS(kImageAttrs)},
    {"image/bmp", "BMP image", "Bitmap image", "bmp", ATTRS(kImageAttrs)},
    {"image/tiff", "TIFF image", "TIFF image", "tif tiff", ATTRS(kImageAttrs)},
    {"video", "Video", "Video file", "", NO_ATTRS},
    {"video/mpeg", "MPEG video", "MPEG video file", "mpg mpeg", ATTRS(kVideoAttrs)},
    {"video/mp4", "MP4 video", "MPEG-4 video file", "mp4 m4v", ATTRS(kVideoAttrs)},
    {"video/x-msvideo", "AVI video", "AVI video file", "avi", ATTRS(kVideoAttrs)},
    {"video/quicktime", "QuickTime video", "QuickTime movie", "mov qt", ATTRS(kVideoAttrs)},
    {"text", "Text", "Text file", "", NO_ATTRS},
    {"text/plain", "Plain text", "Plain text file", "txt text", NO_ATTRS},
    {"text/html", "HTML document", "HTML document", "html htm", NO_ATTRS},
    {"application", "Application data", "Application data file", "", NO_ATTRS},
    {"application/octet-stream", "Generic file", "Generic file", "", NO_ATTRS},
    {"application/pdf", "PDF document", "Portable Document Format file", "pdf", NO_ATTRS},
    {"application/zip", "ZIP archive", "ZIP archive", "zip", NO_ATTRS},
    {"application/gzip", "GZip archive", "GZip compressed file", "gz tgz", NO_ATTRS},
    {"application/x-tar", "Tar archive", "Tape archive", "tar", NO_ATTRS},
};

// The result points into the constant table and stays valid for the whole run; nobody frees it.
const TypeDesc* _Find(const char* type) {
  if (!type) return NULL;
  for (const TypeDesc& d : kTypes) {
    if (strcasecmp(d.type, type) == 0) return &d;
  }
  return NULL;
}

bool _IsTokenChar(char c) {
  // Where char is signed, bytes above 127 are negative and fail the first test; where it is
  // unsigned, they fail the second. The zero byte must be caught here, because strchr would find
  // it as the end of its string.
  if (c <= ' ' || c >= 127) return false;
  return strchr("/\\<>@,;:\"()[]?=", c) == NULL;
}

// Cuts the text to fit and terminates it. The caller's buffer must hold B_MIME_TYPE_LENGTH bytes.
void _Copy(char* out, const char* text) { snprintf(out, B_MIME_TYPE_LENGTH, "%s", text); }

}  // namespace

BMimeType::BMimeType() : _status(B_NO_INIT) {}

BMimeType::BMimeType(const char* type) : _status(B_NO_INIT) { SetTo(type); }

BMimeType::~BMimeType() {}

bool BMimeType::IsValid(const char* type) {
  if (!type || !type[0]) return false;
  size_t len = strlen(type);
  // Leaves room for the terminating zero within B_MIME_TYPE_LENGTH.
  if (len >= B_MIME_TYPE_LENGTH) return false;
  bool slashSeen = false;
  for (size_t i = 0; i < len; i++) {
    char c = type[i];
    if (c == '/') {
      // Refuses "a/b/c", "/mpeg" and "audio/": a second slash, or one with nothing before or after
      // it.
      if (slashSeen || i == 0 || i == len - 1) return false;
      slashSeen = true;
    } else if (!_IsTokenChar(c)) {
      return false;
    }
  }
  return true;
}

status_t BMimeType::SetTo(const char* type) {
  // The old type is dropped before the check, so a refused string leaves no type set.
  Unset();
  if (!IsValid(type)) return _status = B_BAD_VALUE;
  _type = type;
  return _status = B_OK;
}

void BMimeType::Unset() {
  _type.clear();
  _status = B_NO_INIT;
}

status_t BMimeType::InitCheck() const { return _status; }

// The pointer is into _type and lasts only until the next SetTo or Unset, or the end of the
// object.
const char* BMimeType::Type() const { return _status == B_OK ? _type.c_str() : NULL; }

bool BMimeType::IsValid() const { return _status == B_OK; }

bool BMimeType::IsSupertypeOnly() const {
  return _status == B_OK && _type.find('/') == std::string::npos;
}

// Valid means well formed, installed means listed: "text/x-foo" is valid but not installed.
bool BMimeType::IsInstalled() const { return _status == B_OK && _Find(_type.c_str()) != NULL; }

status_t BMimeType::GetSupertype(BMimeType* supertype) const {
  if (!supertype) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  size_t slash = _type.find('/');
  // A type without a slash is already a supertype and has none above it.
  if (slash == std::string::npos) return B_BAD_VALUE;
  // The substring is a separate copy, so supertype may be this very object.
  return supertype->SetTo(_type.substr(0, slash).c_str());
}

bool BMimeType::operator==(const BMimeType& other) const {
  // Two objects without a type are not equal, and such an object does not even equal itself.
  if (_status != B_OK || other._status != B_OK) return false;
  return strcasecmp(_type.c_str(), other._type.c_str()) == 0;
}

bool BMimeType::operator==(const char* type) const {
  return _status == B_OK && type && strcasecmp(_type.c_str(), type) == 0;
}

status_t BMimeType::GetShortDescription(char* description) const {
  if (!description) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  const TypeDesc* d = _Find(_type.c_str());
  // Nothing is written to the buffer unless the type is found.
  if (!d) return B_ENTRY_NOT_FOUND;
  _Copy(description, d->shortDescription);
  return B_OK;
}

status_t BMimeType::GetLongDescription(char* description) const {
  if (!description) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  const TypeDesc* d = _Find(_type.c_str());
  if (!d) return B_ENTRY_NOT_FOUND;
  _Copy(description, d->longDescription);
  return B_OK;
}

status_t BMimeType::GetAttrInfo(BMessage* info) const {
  if (!info) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  const TypeDesc* d = _Find(_type.c_str());
  if (!d) return B_ENTRY_NOT_FOUND;
  // Cleared only after the lookup, so an unknown type leaves the caller's message as it was.
  info->MakeEmpty();
  for (int i = 0; i < d->attrCount; i++) {
    const AttrDesc& a = d->attrs[i];
    // The six fields run in parallel: entry i of each belongs to attribute i. All six must be
    // added for every attribute, or later entries would no longer line up. A failure part way
    // leaves the entries added so far.
    if (info->AddString("attr:name", a.name) != B_OK ||
        info->AddString("attr:public_name", a.publicName) != B_OK ||
        info->AddInt32("attr:type", (int32)a.type) != B_OK ||
        info->AddBool("attr:viewable", true) != B_OK ||
        info->AddBool("attr:editable", true) != B_OK ||
        info->AddInt32("attr:width", a.width) != B_OK) {
      return B_NO_MEMORY;
    }
  }
  return B_OK;
}

status_t BMimeType::GetExtensions(BMessage* extensions) const {
  if (!extensions) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  const TypeDesc* d = _Find(_type.c_str());
  if (!d) return B_ENTRY_NOT_FOUND;
  extensions->MakeEmpty();
  std::string list = d->extensions;
  size_t pos = 0;
  // For "mp3 mp2 mpga", 12 characters long, the pieces are 0 to 3, 4 to 7 and 8 to 12; pos then
  // becomes 13 and the loop ends.
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    // The end > pos test skips the empty piece that a doubled blank would give.
    if (end > pos && extensions->AddString("extensions", list.substr(pos, end - pos).c_str()) != B_OK) {
      return B_NO_MEMORY;
    }
    pos = end + 1;
  }
  return B_OK;
}

status_t BMimeType::GetIcon(BBitmap*, icon_size) const {
  return _status != B_OK ? _status : B_ENTRY_NOT_FOUND;
}

status_t BMimeType::GetPreferredApp(char*) const {
  return _status != B_OK ? _status : B_ENTRY_NOT_FOUND;
}

// The type argument is not looked at; only the state of this object decides which error is
// returned.
status_t BMimeType::GetIconForType(const char*, BBitmap*, icon_size) const {
  return _status != B_OK ? _status : B_ENTRY_NOT_FOUND;
}

status_t BMimeType::GetSupportingApps(BMessage* apps) const {
  if (!apps) return B_BAD_VALUE;
  if (_status != B_OK) return _status;
  apps->MakeEmpty();
  // Both counts are zero and no "applications" string is added, so a caller reading the counts
  // finds nothing to fetch.
  if (apps->AddInt32("be:sub", 0) != B_OK || apps->AddInt32("be:super", 0) != B_OK) {
    return B_NO_MEMORY;
  }
  return B_OK;
}

status_t BMimeType::GuessMimeType(const char* filename, BMimeType* type) {
  if (!filename || !type) return B_BAD_VALUE;
  // Only the part after the last slash counts, so the dot in "my.dir/file" is not taken for an
  // extension.
  const char* slash = strrchr(filename, '/');
  const char* leaf = slash ? slash + 1 : filename;
  const char* dot = strrchr(leaf, '.');
  // Refuses names without a dot, names whose only dot comes first, such as ".mp3", and names that
  // end in a dot. "a.tar.gz" is judged by "gz" alone.
  if (!dot || dot == leaf || !dot[1]) return B_ENTRY_NOT_FOUND;
  const char* ext = dot + 1;
  size_t extLen = strlen(ext);
  for (const TypeDesc& d : kTypes) {
    const char* p = d.extensions;
    while (*p) {
      const char* end = strchr(p, ' ');
      size_t len = end ? (size_t)(end - p) : strlen(p);
      // Lengths are compared first; otherwise "mp" would match the start of "mp3".
      if (len == extLen && strncasecmp(p, ext, len) == 0) return type->SetTo(d.type);
      p += len;
      while (*p == ' ') p++;
    }
  }
  return B_ENTRY_NOT_FOUND;
}
