/*
 * Checks typed attributes on files, the MIME type a node reports, and the rules for MIME type
 * strings and extension guesses. The attribute tests share one fixture, which writes song.mp3 and
 * opens a node on it; a test then writes through that node or an open file and reads back through
 * a node, a file object or the plain xattr calls. An attribute is stored as one user xattr, a
 * four-byte type code and then the value, so stored sizes are four more than the sizes callers
 * see. The MIME type tests touch no folder and need no fixture.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "platform/storage/File.h"
#include "platform/storage/MimeType.h"
#include "platform/storage/Node.h"
#include "platform/storage/NodeInfo.h"
#include "platform/storage/StorageTesting.h"
#include "platform/support/TypeConstants.h"
#include "StorageTestUtil.h"

class AttributeTest : public TempFolder {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so a file system without
  // user xattrs gives skipped tests, not failures. A failed ASSERT here stops the body as well, so
  // the tests may take node as open on song.mp3.
  void SetUp() override {
    TempFolder::SetUp();
    if (!XattrsWork()) GTEST_SKIP() << "the test folder's file system refuses user xattrs";
    WriteFile("song.mp3", "data");
    ASSERT_EQ(node.SetTo(Path("song.mp3").c_str()), B_OK);
  }
  BNode node;
};

TEST_F(AttributeTest, RoundTripsTypesAndOddNames) {
  int32 track = 7;
  int64 big = 0x0102030405060708LL;
  double dbl = 2.5;
  // The first byte is zero and the 14 bytes not listed are zero too, so code that handled the
  // value as a C string would lose it.
  char raw[20] = {0, 1, 2, 3, 4, 5};
  // Sizes for strings count the NUL: "audio/mpeg" is 10 characters and is written as 11 bytes, and
  // the UTF-8 string in the fifth row is 5 bytes and is written as 6. Names with slashes, a colon
  // or a space, and a value of no bytes, must work like the others.
  struct Case {
    const char* name;
    type_code type;
    const void* data;
    size_t size;
  } cases[] = {
      {"BEOS:TYPE", B_MIME_STRING_TYPE, "audio/mpeg", 11},
      {"_trk/pinfo_le", B_RAW_TYPE, raw, sizeof(raw)},
      {"Audio:Track", B_INT32_TYPE, &track, sizeof(track)},
      {"a/b/c", B_INT64_TYPE, &big, sizeof(big)},
      {"Kelvara:Info", B_STRING_TYPE, "caf\xc3\xa9", 6},
      {"x y", B_DOUBLE_TYPE, &dbl, sizeof(dbl)},
      {"empty", B_RAW_TYPE, "", 0},
  };
  // All attributes are written before the first is read, so a write that disturbed another
  // attribute would show in the second loop.
  for (const Case& c : cases) {
    ASSERT_EQ(node.WriteAttr(c.name, c.type, 0, c.data, c.size), (ssize_t)c.size) << c.name;
  }
  for (const Case& c : cases) {
    attr_info info;
    ASSERT_EQ(node.GetAttrInfo(c.name, &info), B_OK) << c.name;
    EXPECT_EQ(info.type, c.type) << c.name;
    EXPECT_EQ(info.size, (off_t)c.size) << c.name;
    // The buffer is eight bytes longer than the value, so ReadAttr must return the stored size and
    // not the size asked for. It also keeps the buffer from being empty for the zero-length value.
    std::vector<char> buf(c.size + 8, 'q');
    ASSERT_EQ(node.ReadAttr(c.name, c.type, 0, buf.data(), buf.size()), (ssize_t)c.size);
    EXPECT_EQ(memcmp(buf.data(), c.data, c.size), 0) << c.name;
  }
  // The xattr holds the type code, most significant byte first, then the value.
  char stored[32];
  ssize_t n = getxattr(Path("song.mp3").c_str(), "user._trk/pinfo_le", stored, sizeof(stored));
  // Four bytes of type code and 20 bytes of value make 24. The xattr name is the attribute's name
  // with "user." in front, its slash kept as it is.
  ASSERT_EQ(n, 24);
  EXPECT_EQ(memcmp(stored, "RAWT", 4), 0);

  // Listing is by name, so it is the same every time.
  std::vector<std::string> names;
  char name[B_ATTR_NAME_LENGTH];
  while (node.GetNextAttrName(name) == B_OK) names.push_back(name);
  // The order is by byte value: capitals, then the underscore, then small letters. It differs from
  // the order of writing above.
  EXPECT_EQ(names, (std::vector<std::string>{"Audio:Track", "BEOS:TYPE", "Kelvara:Info",
                                             "_trk/pinfo_le", "a/b/c", "empty", "x y"}));
  // The loop has already met the end once; asking again must give the same answer and not start
  // over. Only RewindAttrs takes the walk back to the first name.
  EXPECT_EQ(node.GetNextAttrName(name), B_ENTRY_NOT_FOUND);
  ASSERT_EQ(node.RewindAttrs(), B_OK);
  ASSERT_EQ(node.GetNextAttrName(name), B_OK);
  EXPECT_STREQ(name, "Audio:Track");
}

TEST_F(AttributeTest, WriteReplacesValueAndTypeOffsetsReadAndExtend) {
  ASSERT_EQ(node.WriteAttr("k", B_STRING_TYPE, 0, "a long value", 13), 13);
  int32 v = 42;
  // A write at offset 0 replaces the whole value: 4 bytes over the earlier 13 leave a size of 4,
  // not 13, and the type code changes with it.
  ASSERT_EQ(node.WriteAttr("k", B_INT32_TYPE, 0, &v, 4), 4);
  attr_info info;
  ASSERT_EQ(node.GetAttrInfo("k", &info), B_OK);
  EXPECT_EQ(info.type, B_INT32_TYPE);
  EXPECT_EQ(info.size, 4);

  ASSERT_EQ(node.WriteAttr("s", B_RAW_TYPE, 0, "abcdef", 6), 6);
  char buf[8] = {};
  // Six bytes are stored, so from offset 4 only 2 are left although 8 are asked for. An offset of
  // 6, right at the end, reads 0 bytes and is no error.
  EXPECT_EQ(node.ReadAttr("s", B_RAW_TYPE, 4, buf, sizeof(buf)), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(node.ReadAttr("s", B_RAW_TYPE, 6, buf, sizeof(buf)), 0);
  EXPECT_EQ(node.ReadAttr("s", B_RAW_TYPE, 2, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  // A write past the end keeps what is there and fills the gap with zeros: 6 old bytes, 2 zeros
  // and the new byte at offset 8 give 9.
  ASSERT_EQ(node.WriteAttr("s", B_RAW_TYPE, 8, "Z", 1), 1);
  char all[9];
  ASSERT_EQ(node.ReadAttr("s", B_RAW_TYPE, 0, all, sizeof(all)), 9);
  // The length is passed because the literal holds NULs; without it the expected string would stop
  // after "abcdef".
  EXPECT_EQ(std::string(all, 9), std::string("abcdef\0\0Z", 9));
}

TEST_F(AttributeTest, MissingAndBadAttributesFailCleanly) {
  char buf[4];
  attr_info info;
  EXPECT_EQ(node.ReadAttr("missing", B_RAW_TYPE, 0, buf, 4), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(node.GetAttrInfo("missing", &info), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(node.RemoveAttr("missing"), B_ENTRY_NOT_FOUND);
  std::string longName(300, 'n');
  EXPECT_EQ(node.WriteAttr(longName.c_str(), B_RAW_TYPE, 0, "x", 1), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr("", B_RAW_TYPE, 0, "x", 1), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr(NULL, B_RAW_TYPE, 0, "x", 1), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr("neg", B_RAW_TYPE, -1, "x", 1), B_BAD_VALUE);
  // One byte over the limit, the smallest size that must be refused.
  std::vector<char> huge(B_MAX_ATTR_VALUE_SIZE + 1, 'h');
  EXPECT_EQ(node.WriteAttr("huge", B_RAW_TYPE, 0, huge.data(), huge.size()), B_BAD_VALUE);
  // The offset is the largest signed 64-bit number, so offset plus size does not fit. The write
  // must be refused, not wrapped round to a small or negative size.
  EXPECT_EQ(node.WriteAttr("wrap", B_RAW_TYPE, 0x7fffffffffffffffLL, "x", 1), B_BAD_VALUE);

  // An xattr written by another program without a type code is not taken for ours.
  ASSERT_EQ(setxattr(Path("song.mp3").c_str(), "user.foreign", "ab", 2, 0), 0);
  // The two bytes are fewer than a type code takes, so there is no type to read and the call must
  // fail.
  EXPECT_LT(node.ReadAttr("foreign", B_RAW_TYPE, 0, buf, 4), 0);

  ASSERT_EQ(node.WriteAttr("gone", B_RAW_TYPE, 0, "x", 1), 1);
  EXPECT_EQ(node.RemoveAttr("gone"), B_OK);
  EXPECT_EQ(node.GetAttrInfo("gone", &info), B_ENTRY_NOT_FOUND);

  BNode uninitialised;
  EXPECT_LT(uninitialised.ReadAttr("x", B_RAW_TYPE, 0, buf, 4), 0);
}

TEST_F(AttributeTest, OpenFileKeepsItsAttributesAcrossARename) {
  BFile f(Path("song.mp3").c_str(), B_READ_WRITE);
  ASSERT_EQ(f.InitCheck(), B_OK);
  ASSERT_EQ(rename(Path("song.mp3").c_str(), Path("moved.mp3").c_str()), 0);
  // After the rename nothing is at the path the file was opened with, so the write has to go
  // through the open file. The literal has 28 characters, 10 digits and 18 letters, and its NUL is
  // not written.
  ASSERT_EQ(f.WriteAttr("Kelvara:HashMD5", B_RAW_TYPE, 0, "0123456789abcdefghijklmnopqr", 28), 28);
  BNode moved(Path("moved.mp3").c_str());
  attr_info info;
  ASSERT_EQ(moved.GetAttrInfo("Kelvara:HashMD5", &info), B_OK);
  EXPECT_EQ(info.size, 28);
}

TEST_F(AttributeTest, NodeInfoTypeComesFromTheAttributeThenTheExtension) {
  BNodeInfo info(&node);
  ASSERT_EQ(info.InitCheck(), B_OK);
  char type[B_MIME_TYPE_LENGTH];
  ASSERT_EQ(info.GetType(type), B_OK);
  EXPECT_STREQ(type, "audio/mpeg");  // by extension

  ASSERT_EQ(info.SetType("audio/x-wav"), B_OK);
  attr_info ai;
  ASSERT_EQ(node.GetAttrInfo("BEOS:TYPE", &ai), B_OK);
  EXPECT_EQ(ai.type, B_MIME_STRING_TYPE);
  EXPECT_EQ(ai.size, 12);  // with its NUL
  ASSERT_EQ(info.GetType(type), B_OK);
  // The name still ends in .mp3, so this shows that the attribute is asked before the extension.
  EXPECT_STREQ(type, "audio/x-wav");
  EXPECT_EQ(info.SetType("not a type"), B_BAD_VALUE);
  ASSERT_EQ(info.SetType(NULL), B_OK);

  // SetType(NULL) has taken the type away, and with guessing off no source is left. The switch
  // outlives this test, so it is turned back on for the tests that guess; the check between uses
  // EXPECT, as a failing ASSERT would return with guessing still off.
  platform::testing::SetMimeTypeByExtensionEnabled(false);
  EXPECT_NE(info.GetType(type), B_OK);
  platform::testing::SetMimeTypeByExtensionEnabled(true);

  WriteFile("README", "x");
  BNode plain(Path("README").c_str());
  BNodeInfo plainInfo(&plain);
  EXPECT_NE(plainInfo.GetType(type), B_OK);
  EXPECT_NE(plainInfo.GetIcon(NULL, B_MINI_ICON), B_OK);
  BNodeInfo none(NULL);
  EXPECT_NE(none.InitCheck(), B_OK);
}

// A valid type is a supertype alone or a supertype, one slash and a subtype. An empty half, a
// second slash, a space or a semicolon makes it invalid.
TEST(MimeTypeTest, ValidityAndSupertypes) {
  struct Case {
    const char* type;
    bool valid;
  } cases[] = {
      {"audio/mpeg", true},   {"audio", true},       {"application/x-vnd.Be-TRAK", true},
      {"", false},            {"audio/", false},     {"/mpeg", false},
      {"a/b/c", false},       {"text/pl ain", false}, {"text/plain;x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BMimeType::IsValid(c.type), c.valid) << c.type;

  // Given in capitals to show that the lookup, the comparison and the supertype do not depend on
  // case.
  BMimeType mp3("AUDIO/MPEG");
  EXPECT_TRUE(mp3.IsInstalled());
  EXPECT_TRUE(mp3 == "audio/mpeg");
  BMimeType super;
  ASSERT_EQ(mp3.GetSupertype(&super), B_OK);
  EXPECT_TRUE(super == "audio");
  EXPECT_TRUE(super.IsSupertypeOnly());
  EXPECT_NE(super.GetSupertype(&super), B_OK);
  char desc[B_MIME_TYPE_LENGTH];
  EXPECT_EQ(mp3.GetShortDescription(desc), B_OK);
  EXPECT_GT(strlen(desc), 0u);

  // InitCheck speaks only of the form of the string; whether the type is known is a separate
  // question, answered by IsInstalled. The calls that need stored details fail for an unknown
  // type.
  BMimeType unknown("application/x-unknown-thing");
  EXPECT_EQ(unknown.InitCheck(), B_OK);
  EXPECT_FALSE(unknown.IsInstalled());
  EXPECT_NE(unknown.GetShortDescription(desc), B_OK);
  EXPECT_NE(unknown.GetIcon(NULL, B_MINI_ICON), B_OK);
  EXPECT_NE(unknown.GetPreferredApp(desc), B_OK);
}

TEST(MimeTypeTest, AttributeDescriptionsForPublishedTypes) {
  for (const char* type : {"audio/mpeg", "audio/x-wav", "image/jpeg", "image/png"}) {
    BMimeType mime(type);
    BMessage info;
    ASSERT_EQ(mime.GetAttrInfo(&info), B_OK) << type;
    type_code t;
    int32 count = 0;
    ASSERT_EQ(info.GetInfo("attr:name", &t, &count), B_OK) << type;
    EXPECT_GT(count, 0);
    // The fields are parallel lists: entry i of each describes the same attribute. Their counts
    // must agree, or a reader that goes by index would pair a name with the wrong type or find
    // none.
    int32 publicCount = 0, typeCount = 0;
    info.GetInfo("attr:public_name", &t, &publicCount);
    info.GetInfo("attr:type", &t, &typeCount);
    EXPECT_EQ(publicCount, count);
    EXPECT_EQ(typeCount, count);
    for (int32 i = 0; i < count; i++) {
      const char* name = NULL;
      int32 attrType = 0;
      ASSERT_EQ(info.FindString("attr:name", i, &name), B_OK);
      ASSERT_EQ(info.FindInt32("attr:type", i, &attrType), B_OK);
      EXPECT_TRUE(attrType == (int32)B_STRING_TYPE || attrType == (int32)B_INT32_TYPE) << name;
    }
  }
  BMessage textInfo;
  // A type without attributes of its own gives success and an empty message, not an error.
  ASSERT_EQ(BMimeType("text/plain").GetAttrInfo(&textInfo), B_OK);
  EXPECT_TRUE(textInfo.IsEmpty());
}

// The guess goes by what follows the last dot of the last path component, whatever its case:
// x.tar.gz goes by gz. A leading dot, a trailing dot or a dot in a folder's name gives no
// extension. A NULL type in the table marks a name that must not be guessed.
TEST(MimeTypeTest, GuessesByExtension) {
  struct Case {
    const char* file;
    const char* type;
  } cases[] = {
      {"song.mp3", "audio/mpeg"}, {"/a/b/PIC.JPG", "image/jpeg"}, {"x.tar.gz", "application/gzip"},
      {"notes.txt", "text/plain"}, {"noext", NULL},                 {".mp3", NULL},
      {"trailing.", NULL},        {"dir.mp3/file", NULL},
  };
  for (const Case& c : cases) {
    BMimeType t;
    status_t err = BMimeType::GuessMimeType(c.file, &t);
    if (c.type) {
      ASSERT_EQ(err, B_OK) << c.file;
      EXPECT_STREQ(t.Type(), c.type) << c.file;
    } else {
      EXPECT_NE(err, B_OK) << c.file;
    }
  }
}

// Values and name lists around the size of the first read come back whole, whether the node
// is asked by path or through an open file.
TEST_F(AttributeTest, ValuesAndListsLargerThanTheFirstReadComeBackWhole) {
  BFile file(Path("song.mp3").c_str(), B_READ_ONLY);
  ASSERT_EQ(file.InitCheck(), B_OK);
  // With the four-byte type code these are stored as 1023, 1024, 1025 and 3004 bytes: just under,
  // exactly and just over 1024, and well beyond it.
  for (size_t size : {1019u, 1020u, 1021u, 3000u}) {
    std::string value(size, 'v');
    // The last byte differs from the rest, so a value whose tail was lost or repeated cannot
    // compare equal.
    value[size - 1] = 'z';
    ASSERT_EQ(node.WriteAttr("big", B_RAW_TYPE, 0, value.data(), size), (ssize_t)size) << size;
    for (const BNode* n : {(const BNode*)&node, (const BNode*)&file}) {
      attr_info info;
      ASSERT_EQ(n->GetAttrInfo("big", &info), B_OK) << size;
      EXPECT_EQ(info.size, (off_t)size);
      std::string back(size + 10, '\0');
      ASSERT_EQ(n->ReadAttr("big", B_RAW_TYPE, 0, &back[0], back.size()), (ssize_t)size) << size;
      back.resize(size);
      EXPECT_EQ(back, value) << size;
    }
  }
  // Removed so that it does not turn up among the names listed below.
  ASSERT_EQ(node.RemoveAttr("big"), B_OK);

  std::vector<std::string> written;
  for (int i = 0; i < 30; i++) {
    char name[64];
    // Each name has 40 characters, or 46 bytes in the system's list with "user." and its NUL, so
    // 30 names take 1380 bytes, again more than 1024. The two-digit numbers make the order of
    // writing the sorted order, so the lists compare directly.
    snprintf(name, sizeof(name), "%02d-%s", i, std::string(37, 'n').c_str());
    ASSERT_EQ(node.WriteAttr(name, B_INT8_TYPE, 0, "x", 1), 1) << name;
    written.push_back(name);
  }
  BFile reopened(Path("song.mp3").c_str(), B_READ_ONLY);
  for (BNode* n : {&node, (BNode*)&reopened}) {
    std::vector<std::string> names;
    char name[B_ATTR_NAME_LENGTH];
    while (n->GetNextAttrName(name) == B_OK) names.push_back(name);
    EXPECT_EQ(names, written);
  }
}
