/*
 * Checks how find_directory chooses the user settings folder from XDG_CONFIG_HOME, HOME and the
 * testing override, and when it creates that folder. The environment belongs to the whole process,
 * so the fixture saves both variables before a test and puts them back afterwards. The tests point
 * the variables at paths inside the temporary folder, then compare the returned path and look at
 * the disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/storage/FindDirectory.h"
#include "platform/storage/Path.h"
#include "platform/storage/StorageTesting.h"
#include "StorageTestUtil.h"

class FindDirectoryTest : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    Save("XDG_CONFIG_HOME", &xdg, &hadXdg);
    Save("HOME", &home, &hadHome);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", xdg, hadXdg);
    Restore("HOME", home, hadHome);
    // Clears the override here as well, because a failed ASSERT leaves a test before its own reset
    // runs.
    platform::testing::SetUserSettingsDirectory(NULL);
    TempFolder::TearDown();
  }
  // Presence is kept apart from the value, so a variable that was set to an empty string comes
  // back empty instead of being unset.
  static void Save(const char* name, std::string* value, bool* had) {
    const char* v = getenv(name);
    *had = v != NULL;
    if (v) *value = v;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had) {
      setenv(name, value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // stat follows symbolic links, so a link to a folder counts as a folder; a path that does not
  // exist gives false.
  bool IsFolder(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  std::string xdg, home;
  bool hadXdg = false, hadHome = false;
};

TEST_F(FindDirectoryTest, SettingsFolderUnderTheXdgConfigHome) {
  setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
  BPath path;
  ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), B_OK);
  EXPECT_STREQ(path.Path(), Path("config/beos/settings").c_str());
  EXPECT_FALSE(IsFolder(Path("config/beos/settings")));  // not created unless asked

  ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
  EXPECT_TRUE(IsFolder(Path("config/beos/settings")));
  struct stat st;
  ASSERT_EQ(stat(Path("config/beos/settings").c_str(), &st), 0);
  // The mask keeps the group and other bits: mode 0700 gives 0, while 0755 would give 055.
  EXPECT_EQ(st.st_mode & 077, 0u);  // owner only
}

TEST_F(FindDirectoryTest, FallsBackToHomeAndResolvesLinks) {
  setenv("HOME", Path("home").c_str(), 1);
  // Unset, empty and relative values must give the same result, the .config folder under HOME.
  for (const char* xdgValue : {(const char*)NULL, "", "relative/path"}) {
    if (xdgValue) {
      setenv("XDG_CONFIG_HOME", xdgValue, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    BPath path;
    ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path), B_OK);
    EXPECT_STREQ(path.Path(), Path("home/.config/beos/settings").c_str());
  }

  ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("real").c_str(), Path("linked").c_str()), 0);
  setenv("XDG_CONFIG_HOME", Path("linked").c_str(), 1);
  BPath path;
  ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
  // The variable names the link, yet the expected path runs through its target.
  EXPECT_STREQ(path.Path(), Path("real/beos/settings").c_str());
}

TEST_F(FindDirectoryTest, TestOverrideAndFailures) {
  platform::testing::SetUserSettingsDirectory(Path("override").c_str());
  BPath path;
  ASSERT_EQ(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
  EXPECT_STREQ(path.Path(), Path("override").c_str());
  EXPECT_TRUE(IsFolder(Path("override")));
  platform::testing::SetUserSettingsDirectory(NULL);

  WriteFile("file", "x");
  // A regular file cannot hold subfolders, so creating the settings folder beneath it has to fail.
  setenv("XDG_CONFIG_HOME", Path("file").c_str(), 1);
  EXPECT_NE(find_directory(B_USER_SETTINGS_DIRECTORY, &path, true), B_OK);
  EXPECT_NE(find_directory(B_USER_SETTINGS_DIRECTORY, NULL), B_OK);
}
