// MD5 itself, the file digest with its cache attribute, and the path guards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "application/client/CheckPath.h"
#include "application/client/HashFileMD5.h"
#include "application/client/MD5.h"
#include "platform/storage/Node.h"
#include "platform/support/TypeConstants.h"
#include "tests/application/client/ClientTestUtils.h"

using namespace kelvara;
using clienttest::DigestOf;
using clienttest::Hex;
using clienttest::TempFolder;
using clienttest::WriteFile;

TEST(MD5Test, MatchesTheRfc1321Suite) {
  struct Case {
    const char *input;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case &c : cases) {
    uint8 digest[MD5_DIGEST_SIZE];
    MD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, c.input, strlen(c.input));
    MD5Final(digest, &ctx);
    EXPECT_EQ(Hex(digest), c.digest) << '"' << c.input << '"';
  }
}

// Feeding the same bytes in pieces of every awkward size must give the one-shot digest: this
// is where the block buffer and the length padding go wrong.
TEST(MD5Test, PiecewiseUpdatesEqualOneShot) {
  std::string data;
  for (int i = 0; i < 1000; i++) data += (char)(i * 7 + 3);
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    const std::string whole = DigestOf(data.substr(0, len));
    for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      MD5Context ctx;
      MD5Init(&ctx);
      for (size_t off = 0; off < len; off += piece) {
        MD5Update(&ctx, data.data() + off, std::min(piece, len - off));
      }
      uint8 digest[MD5_DIGEST_SIZE];
      MD5Final(digest, &ctx);
      EXPECT_EQ(Hex(digest), whole) << "len " << len << " piece " << piece;
    }
  }
}

class HashFileTest : public ::testing::Test {
 protected:
  // Reads the cache attribute; empty when absent.
  std::string CacheOf(const std::string &path) {
    BNode node(path.c_str());
    char buf[64];
    ssize_t n = node.ReadAttr(KELVARA_HASH_ATTR_NAME, B_RAW_TYPE, 0, buf, sizeof(buf));
    return n > 0 ? std::string(buf, n) : std::string();
  }
  TempFolder _dir;
};

TEST_F(HashFileTest, RangesOfAFile) {
  std::string content;
  for (int i = 0; i < 900000; i++) content += (char)(i % 251);
  const std::string path = _dir.Path() + "/f";
  WriteFile(path, content);
  struct Case {
    int64 size, start;
    status_t result;
    int64 sizeAfter, hashed;
    size_t from, count;  // the bytes the digest covers
  } cases[] = {
      {0, 0, B_OK, 900000, 900000, 0, 900000},          // whole file
      {-5, 0, B_OK, -5, 900000, 0, 900000},             // size below 0 hashes it all too
      {1000, 0, B_OK, 1000, 1000, 0, 1000},             // first bytes
      {65536, 834464, B_OK, 65536, 65536, 834464, 65536},  // a range that ends at the end
      {10, 5, B_OK, 10, 10, 5, 10},
      {0, 65536, B_OK, 900000, 65536, 834464, 65536},   // last bytes
      {0, 2000000, B_OK, 900000, 900000, 0, 900000},     // last bytes of a shorter file
      {65536, 934464, B_ERROR, 65536, -1, 0, 0},        // range past the end
      {900001, 0, B_ERROR, 900001, -1, 0, 0},           // more than the file holds
  };
  for (const Case &c : cases) {
    (void)BNode(path.c_str()).RemoveAttr(KELVARA_HASH_ATTR_NAME);
    int64 size = c.size, hashed = -1;
    uint8 digest[MD5_DIGEST_SIZE];
    BEntry entry(path.c_str());
    SCOPED_TRACE(testing::Message() << "size " << c.size << " start " << c.start);
    ASSERT_EQ(HashFileMD5(entry, size, c.start, hashed, digest), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(hashed, c.hashed);
    if (c.result == B_OK) {
      EXPECT_EQ(Hex(digest), DigestOf(content.substr(c.from, c.count)));
    }
    // Only a whole-file digest from the start is worth keeping.
    const bool whole = c.result == B_OK && c.start == 0 && c.sizeAfter == 900000;
    EXPECT_EQ(CacheOf(path).size(), whole ? (size_t)HASH_ATTR_SIZE : 0u);
  }
  int64 size = 0, hashed = 0;
  uint8 digest[MD5_DIGEST_SIZE];
  EXPECT_EQ(HashFileMD5(BEntry((path + ".missing").c_str()), size, 0, hashed, digest), B_ERROR);
  EXPECT_EQ(size, 0);
}

TEST_F(HashFileTest, CacheIsWrittenReusedAndRefusedAfterAChange) {
  const std::string path = _dir.Path() + "/cached";
  const std::string content(100, 'x');
  WriteFile(path, content);
  int64 size = 0, hashed = 0;
  uint8 digest[MD5_DIGEST_SIZE];
  ASSERT_EQ(HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest), B_OK);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(hashed, 100);
  const std::string cache = CacheOf(path);
  ASSERT_EQ(cache.size(), (size_t)HASH_ATTR_SIZE);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Little-endian size, digest, modification time.
  EXPECT_EQ((uint8)cache[0], 100);
  EXPECT_EQ(Hex((const uint8 *)cache.data() + 8), DigestOf(content));
  EXPECT_EQ((int32)((uint8)cache[24] | (uint8)cache[25] << 8 | (uint8)cache[26] << 16 |
                    (uint32)(uint8)cache[27] << 24),
            (int32)st.st_mtime);

  // A planted digest with the right size and time is taken as it is: proof the cache is read.
  std::string planted = cache;
  for (int i = 8; i < 24; i++) planted[i] = (char)0xAB;
  BNode(path.c_str()).WriteAttr(KELVARA_HASH_ATTR_NAME, B_RAW_TYPE, 0, planted.data(),
                                planted.size());
  size = 100;
  ASSERT_EQ(HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest), B_OK);
  EXPECT_EQ(Hex(digest), "abababababababababababababababab");
  EXPECT_EQ(hashed, 100);

  // A new modification time makes the planted digest stale: the file is hashed again.
  struct timeval times[2] = {{st.st_mtime + 10, 0}, {st.st_mtime + 10, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  size = 0;
  ASSERT_EQ(HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest), B_OK);
  EXPECT_EQ(Hex(digest), DigestOf(content));

  // Same for a changed size, and a range never takes the cached whole-file digest.
  WriteFile(path, content + "y");
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  size = 0;
  ASSERT_EQ(HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest), B_OK);
  EXPECT_EQ(Hex(digest), DigestOf(content + "y"));
  size = 50;
  ASSERT_EQ(HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest), B_OK);
  EXPECT_EQ(Hex(digest), DigestOf(content.substr(0, 50)));
}

TEST_F(HashFileTest, AbortStopsALargeHash) {
  const std::string path = _dir.Path() + "/big";
  WriteFile(path, std::string(10 * 1000 * 1000, 'z'));
  std::atomic<bool> abort(true);
  int64 size = 0, hashed = 0;
  uint8 digest[MD5_DIGEST_SIZE];
  EXPECT_EQ(HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest, &abort), B_ERROR);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(CacheOf(path), "");

  // Set from another thread while the hash runs: it still ends with a failure, never with a
  // digest of part of the file.
  abort = false;
  std::thread setter([&] { abort = true; });
  status_t r = HashFileMD5(BEntry(path.c_str()), size, 0, hashed, digest, &abort);
  setter.join();
  if (r == B_OK) {
    EXPECT_EQ(hashed, 10 * 1000 * 1000);  // finished before the flag was seen
  } else {
    EXPECT_EQ(size, 0);
  }
}

TEST(CheckPathTest, EmptiesPathsThatLeaveTheFolder) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"music/rock", "music/rock"}, {"", ""},           {"a", "a"},
      {"..", ""},                   {"../x", ""},       {"/etc", ""},
      {"a/../b", ""},               {"a/..", ""},       {"a/b/../../..", ""},
      {"..a/b", "..a/b"},           {"a/..b", "a/..b"}, {"a..", "a.."},
      {"./a", "./a"},
  };
  for (const Case &c : cases) {
    narwen::String p(c.in);
    CheckPath(p);
    EXPECT_STREQ(p.Cstr(), c.out) << '"' << c.in << '"';
  }
}

TEST(CheckPathTest, PlainFileNames) {
  EXPECT_TRUE(IsPlainFileName(narwen::String("song.mp3")));
  EXPECT_TRUE(IsPlainFileName(narwen::String("...")));
  for (const char *bad : {"", ".", "..", "a/b", "/"}) {
    EXPECT_FALSE(IsPlainFileName(narwen::String(bad))) << bad;
  }
  EXPECT_FALSE(IsPlainFileName("a\0b", 3));
}
