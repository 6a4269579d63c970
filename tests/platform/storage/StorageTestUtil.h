// A temporary folder per test, removed afterwards, and small file helpers.
#ifndef TESTS_PLATFORM_STORAGE_STORAGETESTUTIL_H
#define TESTS_PLATFORM_STORAGE_STORAGETESTUTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

// Base fixture that gives each test its own folder. Derived fixtures that override SetUp or
// TearDown must call these versions too, setting up first and tearing down last.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TEST_TMPDIR");
    // An unset, empty or relative TEST_TMPDIR falls back to /tmp.
    std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/kelvara-storage-XXXXXX";
    char buf[4096];
    snprintf(buf, sizeof(buf), "%s", tmpl.c_str());
    // mkdtemp replaces the X characters in place, which is why the name is copied to a writable
    // buffer.
    ASSERT_NE(mkdtemp(buf), nullptr);
    char real[4096];
    // Resolves links in the base folder, so that dir compares equal to resolved paths returned by
    // the code under test.
    ASSERT_NE(realpath(buf, real), nullptr);
    dir = real;
  }
  void TearDown() override {
    // dir stays empty when SetUp failed, and then there is nothing to remove.
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      int r = system(cmd.c_str());
      (void)r;
    }
  }

  std::string Path(const std::string& rel) const { return dir + "/" + rel; }

  void WriteFile(const std::string& rel, const std::string& content) const {
    FILE* f = fopen(Path(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }

  std::string ReadFile(const std::string& rel) const {
    FILE* f = fopen(Path(rel).c_str(), "rb");
    // Sets a missing file apart from an empty one, which gives an empty string.
    if (!f) return "<missing>";
    std::string s;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof(b), f)) > 0) s.append(b, n);
    fclose(f);
    return s;
  }

  // True when the folder's file system takes user extended attributes.
  bool XattrsWork() const {
    std::string probe = Path(".xattr-probe");
    FILE* f = fopen(probe.c_str(), "wb");
    if (!f) return false;
    fclose(f);
    bool ok = setxattr(probe.c_str(), "user.probe", "x", 1, 0) == 0;
    unlink(probe.c_str());
    return ok;
  }

  std::string dir;
};

#endif
