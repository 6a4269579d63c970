// BMimeType: a MIME type string and what the built-in type table knows about it.
//
// The table is small and fixed: a few audio, image, video, text and application types, each
// with a short description, the file extensions that map to it, and for the audio and image
// types the attributes that describe such files (the share scan publishes those). No type has
// an icon or a preferred application. Type strings compare without regard to case.
#ifndef PLATFORM_STORAGE_MIMETYPE_H
#define PLATFORM_STORAGE_MIMETYPE_H

#include <string>

#include "platform/storage/StorageDefs.h"
#include "platform/support/SupportDefs.h"

class BBitmap;
class BMessage;

#ifndef PLATFORM_ICON_SIZE_DEFINED
#define PLATFORM_ICON_SIZE_DEFINED
enum icon_size {
  B_LARGE_ICON = 32,
  B_MINI_ICON = 16,
};
#endif

#define B_FILE_MIME_TYPE "application/octet-stream"
#define B_APP_MIME_TYPE "application/x-vnd.Be-elfexecutable"

class BMimeType {
 public:
  BMimeType();
  BMimeType(const char* type);
  virtual ~BMimeType();

  // A valid type is "supertype" or "supertype/subtype": printable ASCII without blanks or any
  // of the characters / \ < > @ , ; : " ( ) [ ] ? = beyond the one separating "/".
  status_t SetTo(const char* type);
  void Unset();
  status_t InitCheck() const;
  const char* Type() const;  // NULL when not initialised

  bool IsValid() const;
  static bool IsValid(const char* type);
  bool IsSupertypeOnly() const;
  bool IsInstalled() const;  // the table knows the type
  status_t GetSupertype(BMimeType* supertype) const;

  bool operator==(const BMimeType& other) const;
  bool operator==(const char* type) const;

  // buffer holds B_MIME_TYPE_LENGTH bytes.
  status_t GetShortDescription(char* description) const;
  status_t GetLongDescription(char* description) const;

  // Attribute descriptions: for each attribute, in order, "attr:name", "attr:public_name"
  // (strings), "attr:type" (int32), "attr:viewable", "attr:editable" (bools) and "attr:width"
  // (int32). An installed type without attributes gives an empty message.
  status_t GetAttrInfo(BMessage* info) const;
  // The extensions, without dots, as strings "extensions".
  status_t GetExtensions(BMessage* extensions) const;

  // No type has an icon or a preferred application; these fail and leave their outputs alone.
  status_t GetIcon(BBitmap* icon, icon_size size) const;
  status_t GetPreferredApp(char* signature) const;
  status_t GetIconForType(const char* type, BBitmap* icon, icon_size size) const;
  // Strings "applications": the applications that handle the type (none are known).
  status_t GetSupportingApps(BMessage* apps) const;

  // The type of a file name by its extension, case-insensitive ("song.MP3" -> audio/mpeg);
  // B_ENTRY_NOT_FOUND for an unknown extension.
  static status_t GuessMimeType(const char* filename, BMimeType* type);

 private:
  status_t _status;
  std::string _type;
};

#endif
