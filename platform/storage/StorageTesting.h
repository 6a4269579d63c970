// Test hooks of the file-system classes.
#ifndef PLATFORM_STORAGE_STORAGETESTING_H
#define PLATFORM_STORAGE_STORAGETESTING_H

namespace platform {
namespace testing {

// find_directory(B_USER_SETTINGS_DIRECTORY) returns this folder instead of the one under the
// XDG config home; NULL restores the normal lookup.
void SetUserSettingsDirectory(const char* path);

// Whether BNodeInfo::GetType falls back to the file name's extension (on by default).
void SetMimeTypeByExtensionEnabled(bool enabled);

// Reads and delivers every node-monitor event that is pending now, on the calling thread, and
// returns how many messages were sent. The monitor's own thread keeps running; events are never
// delivered twice.
int PumpNodeMonitor();

}  // namespace testing
}  // namespace platform

#endif
