// What the server sends back: our session root, the other users' nodes and query results,
// pongs, and the user-to-user messages other clients route to us.
//
// Everything here comes from outside, so every field is looked up with its type: a required
// field that is missing, or any field of the wrong type, drops the one message (or the one node
// of a data result) that needs it, before anything of it reaches the window.
//
// The "session" field of a user-to-user message names its sender. We take it as given only
// because our server overwrites it with the real sender's session ID on the way through; a
// server that did not would let any peer speak, ping or ask for connections in another's name.
#include <string.h>

#include "application/client/DodirOruClient.h"
#include "application/text/ShareStrings.h"
#include "narwen/message/DataArrays.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/regex/PathMatcher.h"
#include "narwen/system/Log.h"
#include "narwen/zlib/ZLibUtilityFunctions.h"
#include "platform/support/Autolock.h"

using namespace narwen;

namespace kelvara {

namespace {

// Colour slots of the window.
const uint32 COLOR_SLOT_PRIVATE = 8;
const uint32 COLOR_SLOT_PING = 10;

// An optional field: absent gives the default (0), present with the right type its value,
// present with another type is a malformed message (-1).
status_t _OptionalInt32(const Message &m, const char *name, int32 &v) {
  v = 0;
  if (!m.HasName(name)) return B_NO_ERROR;
  return m.FindInt32(name, &v);
}
status_t _OptionalInt64(const Message &m, const char *name, int64 &v) {
  v = 0;
  if (!m.HasName(name)) return B_NO_ERROR;
  return m.FindInt64(name, &v);
}
status_t _OptionalBool(const Message &m, const char *name, bool &v) {
  v = false;
  if (!m.HasName(name)) return B_NO_ERROR;
  return m.FindBool(name, &v);
}
status_t _OptionalString(const Message &m, const char *name, const char *&v) {
  v = NULL;
  if (!m.HasName(name)) return B_NO_ERROR;
  return m.FindString(name, &v);
}

// Clause n of a node path cut before its next '/', "" when there is none.
String _Clause(int32 n, const char *path) { return GetPathClauseString(n, path); }

// Clause n with everything after it; "" when there is none.
const char *_ClauseTail(int32 n, const char *path) {
  const char *t = GetPathClause(n, path);
  return t ? t : "";
}

bool _StartsWith(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

}  // namespace

void DodirOruClient::MessageReceived(const MessageRef &msgRef) {
  Message *msg = msgRef();
  if (msg == NULL) return;
  // Traffic from the server postpones the keep-alive as much as our own.
  SetTrafficTime();
  switch (msg->what) {
    case NET_CLIENT_CHAT_TEXT:
      HandleChatText(*msg);
      break;
    case NET_CLIENT_CONNECT_BACK_REQUEST:
      HandleConnectBackRequest(msgRef);
      break;
    case NET_CLIENT_PING:
      HandlePing(msgRef);
      break;
    case NET_CLIENT_PONG:
      HandlePong(*msg);
      break;
    case PR_RESULT_PARAMETERS:
      HandleParametersResult(*msg);
      break;
    case PR_RESULT_DATAITEMS:
      HandleDataItems(*msg);
      break;
    case PR_RESULT_PONG:
      HandleServerPong(*msg);
      break;
    case TRANSFER_BAN_NOTICE:
      HandleBanNotice(*msg);
      break;
    default:
      break;
  }
}

void DodirOruClient::HandleParametersResult(const Message &msg) {
  const char *root;
  if (msg.FindString(PR_NAME_SESSION_ROOT, &root) == B_NO_ERROR) {
    // "/host/id": the session ID after the last slash, the host between the first character
    // and that slash.
    const char *lastSlash = strrchr(root, '/');
    if (lastSlash != NULL) {
      _localSessionID = String(lastSlash + 1);
      _localHostName = (lastSlash > root) ? String(root + 1, (uint32)(lastSlash - root - 1)) : String();
    }
  }
  _window->ServerParametersReceived(msg);
}

void DodirOruClient::HandleServerPong(const Message &msg) {
  if (_justConnected) {
    // Cleared first: an on-login command may reconnect, and the new link's flag is its own.
    _justConnected = false;
    _window->SendOnLogins();
  }
  // The pong of the latest query ping means the server has sent every match it had when that
  // query started.
  int32 count;
  if (msg.FindInt32("count", &count) == B_NO_ERROR && count >= (int32)(_queryCounter - 1))
    _window->SetQueryInProgress(false);
}

void DodirOruClient::HandleDataItems(const Message &msg) {
  _window->BeginBatchFileResultUpdate();

  const char *removed;
  for (uint32 i = 0; msg.FindString(PR_NAME_REMOVED_DATAITEMS, i, &removed) == B_NO_ERROR; i++) {
    const int32 depth = GetPathDepth(removed);
    if (depth <= 1) continue;
    const String sessionID = _Clause(2, removed);
    if (sessionID.Length() == 0) continue;
    if (depth == 2) {
      _window->RemoveUser(sessionID());
    } else if (depth == 5) {
      _window->RemoveResult(sessionID(), _ClauseTail(5, removed));
    }
  }

  // Each node's message is taken from the field the walk is at, not looked up again by name.
  MessageFieldNameIterator it(msg, B_MESSAGE_TYPE);
  const String *name;
  const AbstractDataArray *field;
  while ((name = it.GetNextFieldNameString(field)) != NULL) {
    const char *path = name->Cstr();
    const int32 depth = GetPathDepth(path);
    if (depth != 4 && depth != 5) continue;
    const MessageDataArray *nodes = dynamic_cast<const MessageDataArray *>(field);
    if (nodes == NULL || nodes->GetNumItems() == 0) continue;
    const MessageRef &node = nodes->ItemAt(0);
    if (node() == NULL) continue;
    const String sessionID = _Clause(2, path);
    if (sessionID.Length() == 0) continue;
    if (depth == 4) {
      HandleUserNode(sessionID(), _Clause(1, path)(), _ClauseTail(4, path), *node());
    } else {
      HandleFileNode(sessionID(), path, node);
    }
  }

  _window->EndBatchFileResultUpdate();
}

void DodirOruClient::HandleUserNode(const char *sessionID, const char *host, const char *nodeName,
                                    const Message &node) {
  // Matched by prefix, in this order: a node named "namefoo" is a name node.
  if (_StartsWith(nodeName, "name")) {
    const char *userName, *versionName, *versionNum;
    int32 port;
    int64 installID;
    bool isBot, partialHashing;
    if (node.FindString("name", &userName) != B_NO_ERROR || _OptionalInt32(node, "port", port) != B_NO_ERROR ||
        _OptionalBool(node, "bot", isBot) != B_NO_ERROR ||
        _OptionalInt64(node, "installid", installID) != B_NO_ERROR ||
        _OptionalString(node, "version_name", versionName) != B_NO_ERROR ||
        _OptionalString(node, "version_num", versionNum) != B_NO_ERROR ||
        _OptionalBool(node, "supports_partial_hashing", partialHashing) != B_NO_ERROR)
      return;
    String client;
    if (versionName != NULL && versionNum != NULL) {
      client = versionName;
      client += " v";
      client += versionNum;
    }
    _window->PutUser(sessionID, userName, host, (int)port, &isBot, (uint64)installID,
                     (versionName != NULL && versionNum != NULL) ? client() : NULL, &partialHashing);
  } else if (_StartsWith(nodeName, "userstatus")) {
    const char *status;
    if (node.FindString("userstatus", &status) == B_NO_ERROR) _window->SetUserStatus(sessionID, status);
  } else if (_StartsWith(nodeName, "uploadstats")) {
    int32 cur, max;
    if (node.FindInt32("cur", &cur) == B_NO_ERROR && node.FindInt32("max", &max) == B_NO_ERROR)
      _window->SetUserUploadStats(sessionID, (uint32)cur, (uint32)max);
  } else if (_StartsWith(nodeName, "bandwidth")) {
    const char *label;
    int32 bps;
    if (node.FindString("label", &label) == B_NO_ERROR && node.FindInt32("bps", &bps) == B_NO_ERROR)
      _window->SetUserBandwidth(sessionID, label, (uint32)bps);
  } else if (_StartsWith(nodeName, "filecount")) {
    int32 count;
    if (node.FindInt32("filecount", &count) == B_NO_ERROR) _window->SetUserFileCount(sessionID, count);
  } else if (_StartsWith(nodeName, "fires")) {
    _window->SetUserIsFirewalled(sessionID, true);
  } else if (_StartsWith(nodeName, "files")) {
    _window->SetUserIsFirewalled(sessionID, false);
  }
}

void DodirOruClient::HandleFileNode(const char *sessionID, const char *nodePath, const MessageRef &node) {
  const char *fileName = _ClauseTail(5, nodePath);
  if (!_queryActive || !_sessionMatcher.Match(sessionID) || !_fileMatcher.Match(fileName)) return;
  // Scanned files arrive compressed, single updates plain; a node that does not unpack is
  // skipped.
  MessageRef info = InflateMessage(node);
  if (info() == NULL) return;
  // "fires" (not "files"): the sharer is firewalled.
  const char *folder = _ClauseTail(4, nodePath);
  const bool firewalled = strlen(folder) >= 3 && folder[2] == 'r';
  _window->PutResult(sessionID, fileName, firewalled, info);
}

void DodirOruClient::HandlePing(const MessageRef &msgRef) {
  Message &msg = *msgRef();
  // "session" names the pinger (trusted because the server rewrites it, see above), so a peer
  // cannot make us send our answer to someone else.
  String pinger;
  if (msg.FindString(PR_NAME_SESSION, pinger) != B_NO_ERROR) return;
  const bigtime_t now = GetSystemTime();
  // The ping itself becomes the pong: "when" and any other field go back as they came; the
  // fields we set are removed and added again, so they follow the untouched ones.
  msg.what = NET_CLIENT_PONG;
  (void)msg.RemoveName(PR_NAME_KEYS);
  (void)msg.RemoveName(PR_NAME_SESSION);
  (void)msg.RemoveName("version");
  (void)msg.RemoveName("uptime");
  (void)msg.RemoveName("onlinetime");
  if (msg.AddString(PR_NAME_KEYS, String("/*/") + pinger + "/kelvara") != B_NO_ERROR ||
      msg.AddString(PR_NAME_SESSION, _localSessionID) != B_NO_ERROR ||
      msg.AddString("version", KELVARA_VERSION_STRING) != B_NO_ERROR || msg.AddInt64("uptime", now) != B_NO_ERROR ||
      msg.AddInt64("onlinetime", (_connectTime > 0) ? now - _connectTime : 0) != B_NO_ERROR)
    return;
  SendMessageToSessions(msgRef, true);
}

void DodirOruClient::HandlePong(const Message &msg) {
  const char *replier, *version;
  int64 when, uptime = 0, onlineTime = 0;
  if (msg.FindString(PR_NAME_SESSION, &replier) != B_NO_ERROR || msg.FindInt64("when", &when) != B_NO_ERROR ||
      _OptionalString(msg, "version", version) != B_NO_ERROR)
    return;
  const bool hasUptime = msg.HasName("uptime") && msg.HasName("onlinetime");
  if (_OptionalInt64(msg, "uptime", uptime) != B_NO_ERROR || _OptionalInt64(msg, "onlinetime", onlineTime) != B_NO_ERROR)
    return;

  // The table text carries its own placeholder; it is replaced, never used as a format.
  String text(str(STR_PING_RETURNED_IN_LI_MILLISECONDS));
  String millis;
  millis << (long long)((GetSystemTime() - when) / 1000);
  (void)text.Replace(String("%Li"), millis);
  if (version != NULL) {
    text += " (";
    if (version[0] >= '0' && version[0] <= '9') text += KELVARA_CLIENT_NAME " v";
    text += version;
    text += ")";
  }
  if (hasUptime) {
    text += " (";
    text += str(STR_SYSTEM_UPTIME);
    text += ": ";
    text += _window->MakeTimeElapsedString(uptime);
    text += ", ";
    text += str(STR_LOGGED_IN_FOR);
    text += " ";
    text += _window->MakeTimeElapsedString(onlineTime);
    text += ")";
  }
  _window->LogMessage(LOG_REMOTE_USER_CHAT_MESSAGE, text(), replier, _window->GetColor(COLOR_SLOT_PING, 0), true, NULL);
}

void DodirOruClient::HandleChatText(const Message &msg) {
  // Any field named "private", whatever its type, makes the line private.
  const bool isPrivate = msg.HasName("private");
  const char *text, *sessionID;
  if (msg.FindString("text", &text) != B_NO_ERROR || msg.FindString(PR_NAME_SESSION, &sessionID) != B_NO_ERROR)
    return;
  _window->LogMessage(LOG_REMOTE_USER_CHAT_MESSAGE, text, sessionID,
                      isPrivate ? _window->GetColor(COLOR_SLOT_PRIVATE, 0) : NULL, isPrivate, NULL);
}

void DodirOruClient::HandleConnectBackRequest(const MessageRef &msgRef) {
  // Peers connect to an unfirewalled user directly; only a firewalled one connects back.
  if (!_firewalled) return;
  const char *sessionID;
  int32 port;
  if (msgRef()->FindString(PR_NAME_SESSION, &sessionID) != B_NO_ERROR || msgRef()->FindInt32("port", &port) != B_NO_ERROR)
    return;
  // Only a real port reaches the window: anything else would be cut to 16 bits and might name
  // a port the requester never offered.
  if (port < 1 || port > 65535) {
    LogTime(NARWEN_LOG_WARNING, "Dropped a connect-back request from session %s: port %li is out of range\n",
            sessionID, (long)port);
    return;
  }
  _window->ConnectBackRequestReceived(sessionID, (uint16)port, msgRef);
}

void DodirOruClient::HandleBanNotice(const Message &msg) {
  const char *sessionID;
  if (msg.FindString(PR_NAME_SESSION, &sessionID) != B_NO_ERROR) return;
  int64 timeLeft = -1;
  if (msg.HasName("timeleft") && msg.FindInt64("timeleft", &timeLeft) != B_NO_ERROR) return;
  _window->TransferCallbackRejected(sessionID, timeLeft);
}

}  // namespace kelvara
