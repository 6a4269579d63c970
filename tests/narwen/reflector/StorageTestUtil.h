// Helpers for the storage session tests: a storage server on a loopback port run on its own
// thread and blocking clients that speak the wire frame (both built on the reflector tests'
// helpers), and a socketless harness that attaches storage sessions to a server on the
// test's thread and records what they would send.
#ifndef TESTS_NARWEN_REFLECTOR_STORAGETESTUTIL_H
#define TESTS_NARWEN_REFLECTOR_STORAGETESTUTIL_H

#include <string>
#include <vector>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/Message.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/system/SetupSystem.h"
#include "tests/narwen/reflector/ReflectorTestUtil.h"

namespace storagetest {

using namespace narwen;
using reflectortest::MakeFrame;

const uint32 LOOPBACK_IP = 0x7F000001;  // the local-host override the tests set
const char *const LOOPBACK_HOST = "127.0.0.1";

// One setup object for the whole test program, made on first use.
inline void EnsureSetup() {
  static CompleteSetupSystem *setup = NULL;
  if (GetGlobalNarwenLock() == NULL && setup == NULL) setup = new CompleteSetupSystem(false);
}

// A blocking loopback client of a storage server: the reflector tests' client plus the
// storage commands' round trips.
class Client : public reflectortest::TestClient {
 public:
  using TestClient::Send;
  bool Send(const MessageRef &msg) { return msg() && Send(*msg()); }

  // Messages up to and including the pong that answers a ping sent now: everything the
  // server had queued for this client before the ping (the pong itself is not returned).
  // Fails (returns false) when the pong does not come.
  bool Drain(std::vector<MessageRef> &out, int maxMillis = 5000) {
    static int32 tag = 0;
    const int32 myTag = ++tag;
    Message ping(PR_COMMAND_PING);
    (void)ping.AddInt32("drain", myTag);
    if (!Send(ping)) return false;
    while (true) {
      MessageRef m = Receive(maxMillis);
      if (m() == NULL) return false;
      int32 t;
      if (m()->what == PR_RESULT_PONG && m()->FindInt32("drain", &t) == B_NO_ERROR && t == myTag)
        return true;
      out.push_back(m);
    }
  }
  std::vector<MessageRef> Drain() {
    std::vector<MessageRef> out;
    (void)Drain(out);
    return out;
  }

  // The session's own root path ("/host/id"), from get-parameters.
  std::string GetRoot() {
    Message gp(PR_COMMAND_GETPARAMETERS);
    if (!Send(gp)) return "";
    std::vector<MessageRef> got = Drain();
    for (const MessageRef &m : got) {
      const char *r;
      if (m()->what == PR_RESULT_PARAMETERS && m()->FindString(PR_NAME_SESSION_ROOT, 0, &r) == B_NO_ERROR)
        return r;
    }
    return "";
  }
};

// A storage server on a free loopback port, run on its own thread. Setup of the central
// state (privileges, node limits) is done through the callback before the loop starts.
class StorageServer {
 public:
  StorageServer() : _runner(_server), _port(0) {}
  ~StorageServer() { Stop(); }

  bool Start(Message *optCentralState = NULL, uint32 maxMessageSize = 0xFFFFFFFF) {
    EnsureSetup();
    SetLocalHostIPOverride(LOOPBACK_IP);
    _server.SetDoLogging(false);
    if (optCentralState) _server.GetCentralState() = *optCentralState;
    StorageReflectSessionFactory *f = new StorageReflectSessionFactory;
    f->SetMaxIncomingMessageSize(maxMessageSize);
    if (_server.PutAcceptFactory(0, ReflectSessionFactoryRef(f)) != B_NO_ERROR) return false;
    {
      // The iterator registers with the factory table: it must be gone before the loop's
      // thread starts walking that table.
      FactoryTableIterator it = _server.GetFactories();
      if (it.GetNextKey(_port) != B_NO_ERROR) return false;
    }
    return _runner.Start();
  }
  void Stop() {
    if (!_runner.IsRunning()) return;
    _runner.Stop();
    _server.Cleanup();
  }
  uint16 GetPort() const { return _port; }
  // Only while stopped.
  ReflectServer &GetServer() { return _server; }

 private:
  ReflectServer _server;
  reflectortest::ServerRunner _runner;  // after _server: it refers to it
  uint16 _port;
};

// A storage session that records the messages it would queue for its client.
class RecordingSession : public StorageReflectSession {
 public:
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                          void *userData) {
    (void)userData;
    if (&from == this) results.push_back(msg);
    else routed.push_back(msg);
  }
  // Handles a message as if the client had sent it.
  void FromClient(const MessageRef &msg) { CallMessageReceivedFromGateway(msg, NULL); }
  void FromClient(const Message &msg) { FromClient(GetMessageFromPool(msg)); }

  std::vector<MessageRef> results;  // results for this session's own client
  std::vector<MessageRef> routed;   // messages other sessions routed here
};

// Sessions attached to a server without sockets, all on the test's thread.
class Harness {
 public:
  Harness() { EnsureSetup(); }
  ~Harness() { _server.Cleanup(); }

  RecordingSession *Add() {
    RecordingSession *s = new RecordingSession;
    if (_server.AddNewSession(AbstractReflectSessionRef(s), -1) != B_NO_ERROR) return NULL;
    return s;
  }
  // A plain storage session whose results stay queued in its gateway (nothing sends them).
  StorageReflectSession *AddQueued() {
    StorageReflectSession *s = new StorageReflectSession;
    s->SetGateway(AbstractMessageIOGatewayRef(new MessageIOGateway));
    if (_server.AddNewSession(AbstractReflectSessionRef(s), -1) != B_NO_ERROR) return NULL;
    return s;
  }
  ReflectServer &GetServer() { return _server; }

 private:
  ReflectServer _server;
};

// Helpers for building commands.
inline MessageRef Cmd(uint32 what) { return GetMessageFromPool(what); }

// A chain of messages nested depth levels deep (the outermost counted).
inline MessageRef Nested(uint32 what, uint32 depth) {
  MessageRef top = GetMessageFromPool(what);
  Message *m = top();
  for (uint32 i = 1; i < depth; i++) {
    MessageRef sub = GetMessageFromPool(0);
    (void)m->AddMessage("sub", sub);
    m = sub();
  }
  return top;
}

// The node paths of every data result.
inline std::vector<std::string> ResultPaths(const std::vector<MessageRef> &rs) {
  std::vector<std::string> r;
  for (const MessageRef &m : rs) {
    if (m()->what != PR_RESULT_DATAITEMS) continue;
    MessageFieldNameIterator it(*m(), B_MESSAGE_TYPE);
    const String *n;
    while ((n = it.GetNextFieldNameString()) != NULL) r.push_back(n->Cstr());
  }
  return r;
}

inline MessageRef Data(const char *key, int32 value) {
  MessageRef m = GetMessageFromPool(0x1234);
  (void)m()->AddInt32(key, value);
  return m;
}

}  // namespace storagetest

#endif
