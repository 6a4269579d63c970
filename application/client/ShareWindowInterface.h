// What the client core needs of the main window: the calls it makes on it and the few values it
// reads from it. The main window implements this; the client core knows no widget, so it can be
// driven (and tested) without a screen. Every call runs on the main window's thread.
#ifndef APPLICATION_CLIENT_SHAREWINDOWINTERFACE_H
#define APPLICATION_CLIENT_SHAREWINDOWINTERFACE_H

#include "application/text/ShareUtils.h"
#include "narwen/message/Message.h"
#include "platform/storage/Entry.h"
#include "narwen/util/String.h"
#include "platform/support/SupportDefs.h"

class BBitmap;

namespace kelvara {

class ChatWindow;
class ShareFileTransfer;

// The kind of a line shown to the user; the window filters and colours by it.
enum LogMessageType {
  LOG_SYSTEM_MESSAGE = 0,
  LOG_WARNING_MESSAGE,
  LOG_ERROR_MESSAGE,
  LOG_LOCAL_USER_CHAT_MESSAGE,
  LOG_REMOTE_USER_CHAT_MESSAGE,
  LOG_USER_EVENT_MESSAGE,
  LOG_UPLOAD_EVENT_MESSAGE,
  NUM_LOG_MESSAGE_TYPES
};

// Where a line goes: the chat view or the chat log file.
enum LogDestinationType {
  DESTINATION_DISPLAY = 0,
  DESTINATION_LOG_FILE,
  NUM_DESTINATIONS
};

class ShareWindowInterface {
 public:
  virtual ~ShareWindowInterface() {}

  // ---- the server connection ----
  virtual void SetConnectStatus(bool isConnecting, bool isConnected) = 0;
  // The connection was lost: the window retries on its own timer.
  virtual void BeginAutoReconnect() = 0;
  // The answer to the first ping after connecting: run the on-login commands.
  virtual void SendOnLogins() = 0;
  virtual void ServerParametersReceived(const narwen::Message &params) = 0;
  virtual void UpdateTitleBar() = 0;

  // ---- one line for the user ----
  // optSessionID is the sender of a remote chat line; a null colour means the window's default.
  virtual void LogMessage(LogMessageType type, const char *text, const char *optSessionID = NULL,
                          const rgb_color *optTextColor = NULL, bool isPrivate = false,
                          ChatWindow *optEchoTo = NULL) = 0;
  // mode below 0: the window's colour; 0: the window's when custom colours are on, else the
  // default; above 0: the default. Null for a slot the window does not have.
  virtual const rgb_color *GetColor(uint32 slot, int32 mode) const = 0;
  virtual narwen::String MakeTimeElapsedString(int64 micros) const = 0;

  // ---- users and query results ----
  // A null pointer, port -1 or install id 0 means that the value is not given.
  virtual void PutUser(const char *sessionID, const char *name, const char *host, int port, bool *isBot,
                       uint64 installID, const char *client, bool *supportsPartialHashing) = 0;
  virtual void RemoveUser(const char *sessionID) = 0;
  virtual void SetUserStatus(const char *sessionID, const char *status) = 0;
  virtual void SetUserUploadStats(const char *sessionID, uint32 current, uint32 max) = 0;
  virtual void SetUserBandwidth(const char *sessionID, const char *label, uint32 bps) = 0;
  virtual void SetUserFileCount(const char *sessionID, int32 fileCount) = 0;
  virtual void SetUserIsFirewalled(const char *sessionID, bool isFirewalled) = 0;
  virtual void BeginBatchFileResultUpdate() = 0;
  virtual void EndBatchFileResultUpdate() = 0;
  virtual void PutResult(const char *sessionID, const char *fileName, bool isFirewalled,
                         const narwen::MessageRef &attributes) = 0;
  virtual void RemoveResult(const char *sessionID, const char *fileName) = 0;
  virtual void SetQueryInProgress(bool inProgress) = 0;

  // ---- transfers arranged through the server ----
  // A downloader asks this firewalled sharer to connect to it on port.
  virtual void ConnectBackRequestReceived(const char *sessionID, uint16 port,
                                          const narwen::MessageRef &request) = 0;
  // A sharer refused us; timeLeft is in microseconds, -1 for ever.
  virtual void TransferCallbackRejected(const char *sessionID, int64 timeLeft) = 0;
  // The share scan has ended (or was never started): transfers waiting for it may go on.
  virtual void SharesScanComplete() = 0;

  // ---- transfer sessions (each attached to the window's looper) ----
  // The main window gives all of these; the defaults (nothing done, nothing known) serve the
  // stand-ins of tests and benchmarks that never run a transfer.
  virtual void DequeueTransferSessions() {}
  virtual void FileTransferConnected(ShareFileTransfer *) {}
  virtual void FileTransferDisconnected(ShareFileTransfer *) {}
  // Asks the remote user, through the server, to connect to this machine's port.
  virtual void SendConnectBackRequestMessage(const char *, uint16) {}
  // Opens a folder window of the desktop's file manager.
  virtual void OpenTrackerFolder(const entry_ref &) {}
  virtual void RefreshTransferItem(ShareFileTransfer *) {}
  // The icon of a file type from the window's bitmap cache (null type: the generic one); the
  // window keeps it. Null when there is none.
  virtual BBitmap *GetBitmap(const char *) { return NULL; }
  // The offscreen bitmap (with one view) that every transfer row draws into, at least w x h;
  // the window keeps it. Null when there is none.
  virtual BBitmap *GetDoubleBufferBitmap(float, float) { return NULL; }
  virtual narwen::String GetLocalUserName() const { return narwen::String(); }
  // Null when no user of that session id is known.
  virtual const char *GetUserNameBySessionID(const char *) const { return NULL; }
  // The IPv4 address (host order) the server gives for that user, 0 when unknown.
  virtual uint32 GetUserIPAddressBySessionID(const char *) const { return 0; }
  virtual void DoBeep(const char *) {}
  // Whether the "Retain File Paths" item is marked.
  virtual bool GetRetainFilePaths() const { return false; }
  virtual void AddToTransferCounts(bool, int64) {}
  // The server client's share: whether a scan runs, a shared file by name (an entry_ref
  // without a name when none), and its size (-1 when none).
  virtual bool IsScanningShares() const { return false; }
  virtual entry_ref FindSharedFile(const char *) const { return entry_ref(); }
  virtual int64 GetSharedFileSize(const char *) const { return -1; }

  // ---- values the client reads ----
  virtual uint64 GetInstallID() const = 0;
  // 0 (uncompressed) to 9.
  virtual uint32 GetCompressionLevel() const = 0;
  virtual bool IsConnected() const = 0;
  // Whether the "File Sharing Enabled" menu item is marked.
  virtual bool GetFileSharingEnabled() const = 0;
};

}  // namespace kelvara

#endif
