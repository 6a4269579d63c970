// A main window stand-in for client tests: it records every call the client makes on it as one
// line of text ("PutUser 12 alice host 7000 bot=0 id=5 client=Kelvara v3.00 partial=1") and
// answers the reads from fields a test sets. The lines are kept in call order, so a test can
// compare whole sequences; the message arguments are kept beside them.
//
// Record() may be called on any thread (the client calls on the window's looper thread while
// the test reads on its own), so the record has a lock of its own.
#ifndef TESTS_APPLICATION_CLIENT_RECORDINGSHAREWINDOW_H
#define TESTS_APPLICATION_CLIENT_RECORDINGSHAREWINDOW_H

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "application/client/ShareWindowInterface.h"

namespace clienttest {

class RecordingShareWindow : public kelvara::ShareWindowInterface {
 public:
  RecordingShareWindow() {
    _private = rgb_color{1, 2, 3, 255};
    _ping = rgb_color{4, 5, 6, 255};
  }

  // ---- what the client reads ----
  std::atomic<uint64> installID{0x1122334455667788ull};
  std::atomic<uint32> compressionLevel{0};
  std::atomic<bool> connected{false};  // IsConnected(); SetConnectStatus keeps it current
  std::atomic<bool> fileSharingEnabled{false};
  // Transfers: the local user's name, "Retain File Paths", a running share scan, the known
  // users (session id -> name and address) and the shared files (name -> absolute path). Set
  // them before the sessions run.
  std::string localUserName = "me";
  std::atomic<bool> retainFilePaths{false};
  std::atomic<bool> scanningShares{false};
  struct User {
    std::string name;
    uint32 ip;
  };
  std::map<std::string, User> users;
  std::map<std::string, std::string> sharedFiles;
  // Byte counters of AddToTransferCounts, which is called for every chunk and so not recorded.
  std::atomic<int64> uploadedBytes{0};
  std::atomic<int64> downloadedBytes{0};
  // Run (on the window's thread) after the call is recorded.
  std::function<void(kelvara::ShareFileTransfer *)> onDisconnected;
  std::function<void(const char *, uint16)> onConnectBack;
  std::function<void()> onDequeue;
  // The bitmaps a test gives the transfer rows (the window keeps them).
  std::map<uint32, rgb_color> colors;  // more slots for GetColor(slot, 0)
  BBitmap *iconBitmap = NULL;
  BBitmap *doubleBuffer = NULL;

  // ---- the record ----
  struct Call {
    std::string text;
    narwen::MessageRef msg;  // PutResult's attributes, ConnectBackRequestReceived's request
  };
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(_mutex);
    std::vector<std::string> r;
    for (const Call &c : _calls) r.push_back(c.text);
    return r;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> g(_mutex);
    return _calls;
  }
  // Lines that begin with the prefix, in call order.
  std::vector<std::string> Lines(const std::string &prefix) const {
    std::vector<std::string> r;
    for (const std::string &l : Lines())
      if (l.compare(0, prefix.size(), prefix) == 0) r.push_back(l);
    return r;
  }
  size_t Count(const std::string &prefix) const { return Lines(prefix).size(); }
  void Clear() {
    std::lock_guard<std::mutex> g(_mutex);
    _calls.clear();
  }
  const rgb_color *PrivateColor() const { return &_private; }
  const rgb_color *PingColor() const { return &_ping; }

  // ---- kelvara::ShareWindowInterface ----
  void SetConnectStatus(bool isConnecting, bool isConnected) override {
    connected = isConnected;
    Record("SetConnectStatus " + B(isConnecting) + " " + B(isConnected));
  }
  void BeginAutoReconnect() override { Record("BeginAutoReconnect"); }
  void SendOnLogins() override { Record("SendOnLogins"); }
  void ServerParametersReceived(const narwen::Message &params) override {
    Record("ServerParametersReceived", narwen::GetMessageFromPool(params));
  }
  void UpdateTitleBar() override { Record("UpdateTitleBar"); }
  void LogMessage(kelvara::LogMessageType type, const char *text, const char *optSessionID,
                  const rgb_color *optTextColor, bool isPrivate, kelvara::ChatWindow *optEchoTo) override {
    std::string colour = "none";
    if (optTextColor == &_private) colour = "private";
    else if (optTextColor == &_ping) colour = "ping";
    else if (optTextColor != NULL) colour = "other";
    Record("LogMessage " + std::to_string((int)type) + " [" + S(text) + "] session=" + S(optSessionID) +
           " colour=" + colour + " private=" + B(isPrivate) + (optEchoTo ? " echo" : ""));
  }
  const rgb_color *GetColor(uint32 slot, int32 mode) const override {
    if (mode != 0) return NULL;
    auto it = colors.find(slot);
    if (it != colors.end()) return &it->second;
    if (slot == 8) return &_private;
    if (slot == 10) return &_ping;
    return NULL;
  }
  narwen::String MakeTimeElapsedString(int64 micros) const override {
    narwen::String s("T");
    s << (long long)micros;
    return s;
  }
  void PutUser(const char *sessionID, const char *name, const char *host, int port, bool *isBot, uint64 installID,
               const char *client, bool *supportsPartialHashing) override {
    Record("PutUser " + S(sessionID) + " " + S(name) + " " + S(host) + " " + std::to_string(port) +
           " bot=" + (isBot ? B(*isBot) : "null") + " id=" + std::to_string(installID) +
           " client=" + (client ? std::string(client) : "null") +
           " partial=" + (supportsPartialHashing ? B(*supportsPartialHashing) : "null"));
  }
  void RemoveUser(const char *sessionID) override { Record("RemoveUser " + S(sessionID)); }
  void SetUserStatus(const char *sessionID, const char *status) override {
    Record("SetUserStatus " + S(sessionID) + " " + S(status));
  }
  void SetUserUploadStats(const char *sessionID, uint32 current, uint32 max) override {
    Record("SetUserUploadStats " + S(sessionID) + " " + std::to_string(current) + " " + std::to_string(max));
  }
  void SetUserBandwidth(const char *sessionID, const char *label, uint32 bps) override {
    Record("SetUserBandwidth " + S(sessionID) + " " + S(label) + " " + std::to_string(bps));
  }
  void SetUserFileCount(const char *sessionID, int32 fileCount) override {
    Record("SetUserFileCount " + S(sessionID) + " " + std::to_string(fileCount));
  }
  void SetUserIsFirewalled(const char *sessionID, bool isFirewalled) override {
    Record("SetUserIsFirewalled " + S(sessionID) + " " + B(isFirewalled));
  }
  void BeginBatchFileResultUpdate() override { Record("BeginBatch"); }
  void EndBatchFileResultUpdate() override { Record("EndBatch"); }
  void PutResult(const char *sessionID, const char *fileName, bool isFirewalled,
                 const narwen::MessageRef &attributes) override {
    Record("PutResult " + S(sessionID) + " " + S(fileName) + " " + B(isFirewalled), attributes);
  }
  void RemoveResult(const char *sessionID, const char *fileName) override {
    Record("RemoveResult " + S(sessionID) + " " + S(fileName));
  }
  void SetQueryInProgress(bool inProgress) override { Record("SetQueryInProgress " + B(inProgress)); }
  void ConnectBackRequestReceived(const char *sessionID, uint16 port, const narwen::MessageRef &request) override {
    Record("ConnectBackRequestReceived " + S(sessionID) + " " + std::to_string(port), request);
  }
  void TransferCallbackRejected(const char *sessionID, int64 timeLeft) override {
    Record("TransferCallbackRejected " + S(sessionID) + " " + std::to_string(timeLeft));
  }
  void SharesScanComplete() override {
    lastScanCompleteMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    Record("SharesScanComplete");
  }
  // When SharesScanComplete was last called, on the steady clock in microseconds (benchmarks).
  std::atomic<int64> lastScanCompleteMicros{0};
  void DequeueTransferSessions() override {
    Record("DequeueTransferSessions");
    if (onDequeue) onDequeue();
  }
  void FileTransferConnected(kelvara::ShareFileTransfer *) override { Record("FileTransferConnected"); }
  void FileTransferDisconnected(kelvara::ShareFileTransfer *session) override {
    Record("FileTransferDisconnected");
    if (onDisconnected) onDisconnected(session);
  }
  void SendConnectBackRequestMessage(const char *sessionID, uint16 port) override {
    Record("SendConnectBackRequestMessage " + S(sessionID));
    if (onConnectBack) onConnectBack(sessionID, port);
  }
  void OpenTrackerFolder(const entry_ref &folder) override { Record("OpenTrackerFolder " + S(folder.name)); }
  // Redraw requests come for every change and are not recorded.
  void RefreshTransferItem(kelvara::ShareFileTransfer *) override {}
  BBitmap *GetBitmap(const char *) override { return iconBitmap; }
  BBitmap *GetDoubleBufferBitmap(float, float) override { return doubleBuffer; }
  narwen::String GetLocalUserName() const override { return narwen::String(localUserName.c_str()); }
  const char *GetUserNameBySessionID(const char *sessionID) const override {
    auto it = users.find(S(sessionID));
    return it == users.end() ? NULL : it->second.name.c_str();
  }
  uint32 GetUserIPAddressBySessionID(const char *sessionID) const override {
    auto it = users.find(S(sessionID));
    return it == users.end() ? 0 : it->second.ip;
  }
  void DoBeep(const char *eventName) override { Record("DoBeep " + S(eventName)); }
  bool GetRetainFilePaths() const override { return retainFilePaths; }
  void AddToTransferCounts(bool upload, int64 bytes) override { (upload ? uploadedBytes : downloadedBytes) += bytes; }
  bool IsScanningShares() const override { return scanningShares; }
  entry_ref FindSharedFile(const char *fileName) const override {
    entry_ref ref;
    auto it = sharedFiles.find(S(fileName));
    if (it != sharedFiles.end()) (void)ref.set_path(it->second.c_str());
    return ref;
  }
  int64 GetSharedFileSize(const char *fileName) const override {
    auto it = sharedFiles.find(S(fileName));
    struct stat st;
    if (it == sharedFiles.end() || stat(it->second.c_str(), &st) != 0) return -1;
    return (int64)st.st_size;
  }
  uint64 GetInstallID() const override { return installID; }
  uint32 GetCompressionLevel() const override { return compressionLevel; }
  bool IsConnected() const override { return connected; }
  bool GetFileSharingEnabled() const override { return fileSharingEnabled; }

 protected:
  void Record(const std::string &text, const narwen::MessageRef &msg = narwen::MessageRef()) {
    std::lock_guard<std::mutex> g(_mutex);
    _calls.push_back(Call{text, msg});
  }
  static std::string S(const char *s) { return s ? std::string(s) : std::string("null"); }
  static std::string B(bool b) { return b ? "1" : "0"; }

 private:
  mutable std::mutex _mutex;
  std::vector<Call> _calls;
  rgb_color _private;
  rgb_color _ping;
};

}  // namespace clienttest

#endif
