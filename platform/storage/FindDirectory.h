// find_directory: the well-known folders of the user.
#ifndef PLATFORM_STORAGE_FINDDIRECTORY_H
#define PLATFORM_STORAGE_FINDDIRECTORY_H

#include "platform/support/SupportDefs.h"

class BPath;
class BVolume;

enum directory_which {
  B_USER_DIRECTORY = 3000,
  B_USER_CONFIG_DIRECTORY = 3001,
  B_USER_SETTINGS_DIRECTORY = 3006,
  B_SYSTEM_TEMP_DIRECTORY = 1014,
};

// B_USER_SETTINGS_DIRECTORY is "$XDG_CONFIG_HOME/beos/settings", or "$HOME/.config/beos/settings"
// when XDG_CONFIG_HOME is unset, empty or not absolute; B_USER_CONFIG_DIRECTORY the config home
// itself; B_USER_DIRECTORY the home folder; B_SYSTEM_TEMP_DIRECTORY $TMPDIR or /tmp. Links are
// resolved in the part that exists. With createIt the folder (and those above it) is created
// when missing, owner-only. Fails when no home folder is known or the folder cannot be created.
status_t find_directory(directory_which which, BPath* path, bool createIt = false,
                        BVolume* volume = NULL);

#endif
