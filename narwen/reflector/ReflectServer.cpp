/*
 * Runs a message server in one select() loop. A pass collects the sockets to watch and the
 * earliest wake-up time, shares out the I/O budgets, waits, then serves sessions, ends the
 * policies' cycle and accepts connections; a PassState carries socket sets and times between these
 * steps. Sessions and factories live in tables of references. Ending a session merely queues it:
 * ClearLameDucks detaches it before the next pass, so code still running inside the session keeps
 * a live object. Cleanup detaches whatever is left and has to run before the tables are destroyed.
 */
#include "narwen/reflector/ReflectServer.h"

#include <errno.h>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/reflector/DataNode.h"
#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"
#include "platform/kernel/OS.h"
#include "platform/net/Sockets.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace narwen {

namespace pn = platform::net;

static std::atomic<bool> _signalCaught(false);

// Output after which the heap is trimmed once the server has nothing left to send.
static const uint64 _MEMORY_RETURN_AFTER_BYTES = 16 * 1024 * 1024;

static const char *NARWEN_VERSION_STRING = "3.20";

static inline uint64 Now() { return (uint64)system_time(); }

// The limits start switched off: ~0 held bytes, 0xFFFFFFFF sessions per address and
// NARWEN_TIME_NEVER for frame arrival are the values at which the checks below are skipped. Room
// for lame ducks is reserved early because that queue is also filled when memory has run out.
ReflectServer::ReflectServer(MemoryAllocator *optMemoryAllocator)
    : _centralState(0), _keepServerGoing(true), _serverStartedAt(0), _doLogging(true),
      _memoryAllocator(optMemoryAllocator),
      _maxSessionHeldBytes(~(uint64)0),
      _maxSessionsPerAddress(0xFFFFFFFF),
      _maxFrameArrivalMicros(NARWEN_TIME_NEVER),
      _refusalLog(REFUSAL_LOG_LINES_PER_PERIOD, REFUSAL_LOG_PERIOD_MICROS),
      _memoryReturnDue(false),
      _memoryReturnedAt(0),
      _sessionsAtMemoryReturn(0),
      _bytesWrittenSinceMemoryReturn(0) {
  (void)_lameDuckSessions.EnsureSize(256);
}

ReflectServer::~ReflectServer() {
  // Components still attached would assert when the tables release them.
  if (_sessions.GetNumItems() > 0 || _factories.GetNumItems() > 0 || _lameDuckSessions.GetNumItems() > 0) {
    ReflectServer::Cleanup();
  }
}

const char *ReflectServer::GetServerName() const { return "NARWEN"; }

status_t ReflectServer::ReadyToRun() { return B_NO_ERROR; }

AbstractReflectSessionRef ReflectServer::GetSession(const String &id) const {
  AbstractReflectSessionRef ret;
  (void)_sessions.GetValue(id, ret);
  return ret;
}

ReflectSessionFactoryRef ReflectServer::GetFactory(uint16 port) const {
  ReflectSessionFactoryRef ret;
  (void)_factories.GetValue(port, ret);
  return ret;
}

uint64 ReflectServer::GetServerUptime() const {
  if (_serverStartedAt == 0) return 0;
  const uint64 now = Now();
  return (now >= _serverStartedAt) ? (now - _serverStartedAt) : 0;
}

uint32 ReflectServer::GetNumAvailableBytes() const {
  return _memoryAllocator ? _memoryAllocator->GetNumAvailableBytes() : NARWEN_NO_LIMIT;
}

uint32 ReflectServer::GetMaxNumBytes() const {
  return _memoryAllocator ? _memoryAllocator->GetMaxNumBytes() : NARWEN_NO_LIMIT;
}

status_t ReflectServer::SetSignalHandlingEnabled(bool /*enabled*/) {
  _signalCaught = false;
  return B_ERROR;
}

bool ReflectServer::WasSignalCaught() { return _signalCaught; }

void NarwenSignalHandlerCallbackFunc(int /*signalNumber*/) { _signalCaught = true; }

// Shuts down from the loop, not from the signal handler, which may do little more than set the
// flag.
void SignalHandler::Pulse(uint64 /*now*/, uint64 /*scheduledTime*/) {
  if (_signalCaught && _server) {
    LogTime(NARWEN_LOG_INFO, "SignalHandler:  Signal caught, shutting down server!\n");
    _server->EndServer();
  }
}

// --- Attaching and detaching ---------------------------------------------------------------

status_t ReflectServer::AddNewSession(const AbstractReflectSessionRef &ref, int socket) {
  AbstractReflectSession *session = ref();
  if (session == NULL) return B_ERROR;

  if (socket >= 0 && !pn::SocketFitsInSet(socket)) {
    // select() cannot watch it; the caller closes it.
    if (_doLogging) {
      LogTime(NARWEN_LOG_ERROR, "Socket %i is beyond the %i descriptors select() can watch; refusing it.\n", socket,
              pn::SOCKET_SET_SIZE);
    }
    return B_ERROR;
  }

  session->SetOwner(this);
  bool madeDataIO = false;
  AbstractMessageIOGatewayRef gw;
  if (socket >= 0) {
    gw = session->GetGatewayRef();
    if (gw() == NULL) gw = session->CreateGateway();
    if (gw() == NULL) {
      session->SetOwner(NULL);
      return B_ERROR;
    }
    session->SetGateway(gw);
    madeDataIO = (gw()->GetDataIO() == NULL);
    if (_maxSessionHeldBytes != ~(uint64)0) gw()->SetMaxHeldBytes(_maxSessionHeldBytes);
  }

  // A name set earlier is kept, and AddNewConnectSession relies on that: its socket may not be
  // connected yet and so has no peer address to look up. Otherwise the peer address is used, or
  // its entry in _remapIPs, and the session's default name when there is no address.
  if (session->_hostName.Length() == 0) {
    if (socket < 0) {
      session->_hostName = session->GetDefaultHostName();
    } else {
      const uint32 ip = GetPeerIPAddress(socket);
      const String *remap = (ip != 0) ? _remapIPs.GetValue(ip) : NULL;
      if (remap) {
        session->_hostName = *remap;
      } else if (ip != 0) {
        char buf[16];
        Inet_NtoA(ip, buf);
        session->_hostName = buf;
      } else {
        session->_hostName = session->GetDefaultHostName();
      }
    }
  }

  // The data stream, which owns the socket once made, comes last: every step that can fail
  // before it leaves the socket to the caller, so that it is closed exactly once.
  if (AddNewSession(ref) != B_NO_ERROR) {
    session->SetOwner(NULL);
    return B_ERROR;
  }
  if (madeDataIO) {
    // The session is already in the table, so a failure has to go through DetachSession, which
    // also clears the owner. The socket still belongs to the caller, who must close it on B_ERROR.
    DataIORef io = session->CreateDataIO(socket);
    if (io() == NULL) {
      DetachSession(ref, DETACH_LOG_ABORTED);
      return B_ERROR;
    }
    gw()->SetDataIO(io);
    session->SetGateway(gw);  // the stall limit comes from the data stream
  }
  return B_NO_ERROR;
}

// Puts the session in the table before AttachedToServer runs, so that the hook can already find it
// there. If the hook fails, DetachSession removes the entry and clears the owner again.
status_t ReflectServer::AddNewSession(const AbstractReflectSessionRef &ref) {
  AbstractReflectSession *session = ref();
  if (session == NULL) return B_ERROR;
  const String id(session->GetSessionIDString());
  if (_sessions.Put(id, ref) != B_NO_ERROR) return B_ERROR;
  DataNode::NoteShapeChange();  // routes remembered by sessions may now reach this one

  session->SetOwner(this);
  if (session->AttachedToServer() == B_NO_ERROR) {
    if (_doLogging) {
      LogTime(NARWEN_LOG_DEBUG, "New %s (%lu total)\n", session->GetSessionDescriptionString().Cstr(),
              (unsigned long)_sessions.GetNumItems());
    }
    return B_NO_ERROR;
  }
  DetachSession(ref, DETACH_LOG_ABORTED);
  return B_ERROR;
}

// Order matters: the session is told first, then gets a last chance to send what it has queued,
// while its owner and table entry are still in place. The caller's ref must keep the object alive
// once the table lets go of it.
void ReflectServer::DetachSession(const AbstractReflectSessionRef &ref, DetachLog log) {
  AbstractReflectSession *s = ref();
  const String id(s->GetSessionIDString());
  s->AboutToDetachFromServer();
  (void)s->DoOutput(NARWEN_NO_LIMIT);
  if (_doLogging && log != DETACH_QUIETLY) {
    const unsigned long left = (unsigned long)(_sessions.GetNumItems() - 1);
    if (log == DETACH_LOG_ABORTED) {
      LogTime(NARWEN_LOG_DEBUG, "%s aborted startup (%lu left)\n", s->GetSessionDescriptionString().Cstr(), left);
    } else {
      LogTime(NARWEN_LOG_DEBUG, "Closed %s (%lu left)\n", s->GetSessionDescriptionString().Cstr(), left);
    }
  }
  s->SetOwner(NULL);
  (void)_sessions.Remove(id);
  DataNode::NoteShapeChange();
}

// Starts a connection that may complete later. _connectingAsync is set before attaching, so
// AttachedToServer already sees the right state, and WatchSessions then waits for the socket to
// become writable. If ConnectAsync reports it ready at once, AsyncConnectCompleted is called here
// instead of from FinalizeAsyncConnect.
status_t ReflectServer::AddNewConnectSession(const AbstractReflectSessionRef &ref, uint32 ip, uint16 port) {
  AbstractReflectSession *session = ref();
  if (session == NULL) return B_ERROR;
  bool isReady = false;
  const int s = ConnectAsync(ip, port, isReady);
  if (s < 0) return B_ERROR;

  session->_asyncConnectIP = ip;
  session->_asyncConnectPort = port;
  if (ip != 0) {
    char buf[16];
    Inet_NtoA(ip, buf);
    session->_hostName = buf;
  } else {
    session->_hostName = "<unknown>";
  }
  session->_connectingAsync = !isReady;
  if (AddNewSession(ref, s) != B_NO_ERROR) {
    (void)CloseSocket(s);
    session->_connectingAsync = false;
    return B_ERROR;
  }
  if (isReady) session->AsyncConnectCompleted();
  return B_NO_ERROR;
}

status_t ReflectServer::FinalizeAsyncConnect(const AbstractReflectSessionRef &ref) {
  AbstractReflectSession *session = ref();
  // The narwen:: prefix picks the free function that checks the socket; without it, name look-up
  // would stop at this member.
  if (session == NULL || narwen::FinalizeAsyncConnect(session->GetSessionSelectSocket()) != B_NO_ERROR) {
    return B_ERROR;
  }
  session->_connectingAsync = false;
  session->AsyncConnectCompleted();
  return B_NO_ERROR;
}

// Hands a live connection from one session to another. Both share the gateway while the new one
// attaches. On success old lets go of it before being ended, so its detaching cannot touch a
// connection that is now in other hands. On failure the new session gives it up and old stays
// attached.
status_t ReflectServer::ReplaceSession(const AbstractReflectSessionRef &newRef, AbstractReflectSession *old) {
  AbstractReflectSession *ns = newRef();
  if (ns == NULL || old == NULL) return B_ERROR;
  ns->SetGateway(old->GetGatewayRef());
  ns->_hostName = old->_hostName;
  ns->_port = old->_port;
  if (AddNewSession(newRef) == B_NO_ERROR) {
    old->SetGateway(AbstractMessageIOGatewayRef());
    EndSession(old);
    return B_NO_ERROR;
  }
  ns->SetGateway(AbstractMessageIOGatewayRef());
  ns->_hostName = "";
  ns->_port = 0;
  return B_ERROR;
}

// Queues a session for ClearLameDucks. The table entry must be this very object: a session already
// detached, or whose id now belongs to another, is ignored. A repeated request changes nothing, so
// several checks in one pass may each end the same session.
void ReflectServer::AddLameDuckSession(AbstractReflectSession *session) {
  if (session == NULL) return;
  AbstractReflectSessionRef ref;
  if (_sessions.GetValue(session->GetSessionIDString(), ref) != B_NO_ERROR || ref() != session) return;
  if (_lameDuckSessions.IndexOf(ref) >= 0) return;
  if (_lameDuckSessions.AddTail(ref) != B_NO_ERROR && _doLogging) {
    LogTime(NARWEN_LOG_CRITICAL_ERROR, "Server:  AddLameDuckSession() failed, I'm REALLY in trouble!  Aggh!\n");
  }
}

void ReflectServer::EndSession(AbstractReflectSession *session) { AddLameDuckSession(session); }

// Lets the session decide about a lost connection: true from ClientConnectionClosed ends it, false
// keeps it attached. Gateway and stream are noted beforehand because the session may reconnect
// inside that call; the old stream is shut down only if neither was replaced and _isReconnected is
// still false.
bool ReflectServer::DisconnectSession(AbstractReflectSession *session) {
  if (session == NULL) return false;
  session->_connectingAsync = false;
  session->_isReconnected = false;
  const AbstractMessageIOGatewayRef gw = session->GetGatewayRef();
  const DataIORef io = gw() ? gw()->GetDataIORef() : DataIORef();

  const bool ret = session->ClientConnectionClosed();
  if (ret) {
    AddLameDuckSession(session);
  } else if (!session->_isReconnected && session->GetGatewayRef() == gw &&
             (gw() ? (gw()->GetDataIORef() == io) : true)) {
    // It stays attached, without a connection.
    if (io()) io()->Shutdown();
  }
  return ret;
}

status_t ReflectServer::PutAcceptFactory(uint16 port, const ReflectSessionFactoryRef &ref) {
  // Port 0 asks for a new port, so it never replaces a factory (and never all of them).
  if (port != 0) (void)RemoveAcceptFactory(port);
  ReflectSessionFactory *f = ref();
  if (f == NULL) return B_ERROR;

  // Receives the port really bound. Asking for port 0 might yield 49152, and the factory is then
  // stored under 49152.
  uint16 boundPort = 0;
  const int s = CreateAcceptingSocket(port, ACCEPT_BACKLOG, &boundPort, 0);
  if (s < 0) return B_ERROR;
  if (!pn::SocketFitsInSet(s)) {
    if (_doLogging) {
      LogTime(NARWEN_LOG_ERROR, "Accept socket %i is beyond the %i descriptors select() can watch; closing it.\n", s,
              pn::SOCKET_SET_SIZE);
    }
    (void)CloseSocket(s);
    return B_ERROR;
  }
  if (boundPort == 0) boundPort = port;
  // A connection that goes away between select() and accept() must not block the loop.
  if (boundPort == 0 || SetSocketBlockingEnabled(s, false) != B_NO_ERROR) {
    (void)CloseSocket(s);
    return B_ERROR;
  }
  if (_factories.ContainsKey(boundPort) || _factories.Put(boundPort, ref) != B_NO_ERROR) {
    (void)CloseSocket(s);
    return B_ERROR;
  }
  // The fields are filled in before AttachedToServer, so the hook can read its real port. From
  // here on the table entry and the socket belong together, which is why a failing hook is undone
  // by RemoveAcceptFactory.
  f->SetOwner(this);
  f->_socket = s;
  f->_port = boundPort;
  f->_acceptResumeAt = 0;
  f->_acceptBackoff = 0;
  if (f->AttachedToServer() != B_NO_ERROR) {
    (void)RemoveAcceptFactory(boundPort);
    return B_ERROR;
  }
  return B_NO_ERROR;
}

status_t ReflectServer::RemoveAcceptFactory(uint16 port) {
  if (port == 0) {
    uint16 next;
    while (_factories.GetNumItems() > 0) {
      FactoryTableIterator iter(_factories);
      if (iter.GetNextKey(next) != B_NO_ERROR || RemoveAcceptFactory(next) != B_NO_ERROR) break;
    }
    return B_NO_ERROR;
  }
  ReflectSessionFactoryRef ref;
  if (_factories.GetValue(port, ref) != B_NO_ERROR) return B_ERROR;
  ReflectSessionFactory *f = ref();
  if (f) {
    // The factory hears of its removal while port, socket and owner are still valid. Its reference
    // then moves to _lameDuckFactories, so that a factory removed from within its own callback
    // lives on until ClearLameDucks.
    f->AboutToDetachFromServer();
    (void)CloseSocket(f->_socket);
    f->SetOwner(NULL);
    f->_port = 0;
    f->_socket = -1;
    f->_acceptResumeAt = 0;
    f->_acceptBackoff = 0;
  }
  (void)_factories.Remove(port);
  (void)_lameDuckFactories.AddTail(ref);
  return B_NO_ERROR;
}

// Each round takes a fresh iterator, since detaching changes the table. The extra Remove also
// drops entries that hold a null reference, without which the loop would not end. The queued
// references go last, after sessions and factories have been detached.
void ReflectServer::Cleanup() {
  while (_sessions.GetNumItems() > 0) {
    SessionTableIterator iter(_sessions);
    String id;
    AbstractReflectSessionRef ref;
    if (iter.GetNextKeyAndValue(id, ref) != B_NO_ERROR) break;
    if (ref()) {
      DetachSession(ref, DETACH_QUIETLY);
      (void)_lameDuckSessions.AddTail(ref);
    }
    (void)_sessions.Remove(id);
    DataNode::NoteShapeChange();
  }
  (void)RemoveAcceptFactory(0);
  _lameDuckSessions.Clear();
  _lameDuckFactories.Clear();
}

// Runs until the queue is empty, so it also takes sessions that are ended while others are being
// detached. An entry whose id no longer leads to the same object was detached earlier and is
// merely released. B_ERROR means that the server was told to stop, not that something failed.
status_t ReflectServer::ClearLameDucks() {
  _lameDuckFactories.Clear();
  AbstractReflectSessionRef ref;
  while (_lameDuckSessions.RemoveHead(ref) == B_NO_ERROR) {
    AbstractReflectSession *s = ref();
    if (s == NULL) continue;
    const String id(s->GetSessionIDString());
    AbstractReflectSessionRef inTable;
    if (_sessions.GetValue(id, inTable) == B_NO_ERROR && inTable() == s) {
      DetachSession(ref, DETACH_LOG_CLOSED);
      _memoryReturnDue = true;
    }
  }
  return _keepServerGoing ? B_NO_ERROR : B_ERROR;
}

// --- The loop ------------------------------------------------------------------------------

status_t ReflectServer::ServerProcessLoop() {
  _serverStartedAt = Now();

  if (_doLogging) {
    LogTime(NARWEN_LOG_DEBUG, "This %s server was compiled on %s %s\n", GetServerName(), __DATE__, __TIME__);
    LogTime(NARWEN_LOG_DEBUG, "The server was compiled with NARWEN version %s\n", NARWEN_VERSION_STRING);
  }
  if (ReadyToRun() != B_NO_ERROR) {
    if (_doLogging) LogTime(NARWEN_LOG_CRITICAL_ERROR, "Server:  ReadyToRun() failed, aborting.\n");
    return B_ERROR;
  }
  if (_doLogging) {
    const uint32 ip = GetLocalIPAddress(0);
    if (ip != 0) {
      char buf[16];
      Inet_NtoA(ip, buf);
      LogTime(NARWEN_LOG_DEBUG, "%s Server is active on %s", GetServerName(), buf);
    } else {
      LogTime(NARWEN_LOG_DEBUG, "%s Server is active", GetServerName());
    }
    const uint32 n = _factories.GetNumItems();
    if (n > 0) {
      Log(NARWEN_LOG_DEBUG, " and listening on port%s ", (n > 1) ? "s" : "");
      FactoryTableIterator iter(_factories);
      uint16 port;
      uint32 i = 0;
      while (iter.GetNextKey(port) == B_NO_ERROR) {
        Log(NARWEN_LOG_DEBUG, "%u%s", (unsigned int)port, (++i < n) ? "," : "");
      }
    } else {
      Log(NARWEN_LOG_DEBUG, " but not listening to any ports");
    }
    Log(NARWEN_LOG_DEBUG, ".\n");
  }

  // Filled by WatchSessions and emptied near the end of RunOnePass. Its references keep a policy
  // alive in between, even if the session using it switches to another.
  PolicyTable policies;
  while (true) {
    // Comes before the pass, so a session ended in the previous one is no longer watched. Sessions
    // still in the table when the server stops remain attached until Cleanup.
    if (ClearLameDucks() != B_NO_ERROR) {
      (void)ClearLameDucks();
      return B_NO_ERROR;
    }
    if (RunOnePass(policies) != B_NO_ERROR) return B_ERROR;
  }
}

// Enters the policy in the table even for a holder without a session, so that its pulses are still
// scheduled. BeginIO runs once per pass, at the first holder that wants to transfer. With a
// policy, NARWEN_NO_LIMIT is just a yes: ApplyPolicyBudgets replaces it with the real share once
// the holders have been asked.
uint32 ReflectServer::CheckPolicy(PolicyTable &policies, const AbstractSessionIOPolicyRef &policyRef,
                                  const PolicyHolder &holder, uint64 now) {
  AbstractSessionIOPolicy *p = policyRef();
  if (p) {
    (void)policies.Put(policyRef, true);
    if (holder.GetSession() == NULL) return 0;
    if (!p->HasBegun()) {
      p->SetCycleStartTime(now);
      p->BeginIO(now);
      p->SetBegun(true);
    }
  }
  if (holder.GetSession() == NULL) return 0;
  if (p == NULL) return NARWEN_NO_LIMIT;
  return p->OkayToTransfer(holder) ? NARWEN_NO_LIMIT : 0;
}

// Budgets need the answers of all sessions, and the length of the sleep needs the wake-up times of
// all pulse sources, so both come after the watch steps. Accepting comes last: a new session is in
// none of this pass's socket sets and is first watched in the next one.
status_t ReflectServer::RunOnePass(PolicyTable &policies) {
  PassState pass;
  pn::SocketSetZero(&pass.readSet);
  pn::SocketSetZero(&pass.writeSet);
  pass.maxSocket = -1;
  pass.nextPulseAt = NARWEN_TIME_NEVER;
  pass.now = Now();
  pass.outputWaiting = false;

  WatchFactories(pass);
  WatchSessions(pass, policies);
  GetPulseTimeAux(pass.now, pass.nextPulseAt);
  if (policies.GetNumItems() > 0) ApplyPolicyBudgets(pass, policies);
  // The queued results of a burst are freed as they leave; once all have left, the heap they
  // took is given back too.
  if (!pass.outputWaiting && _bytesWrittenSinceMemoryReturn >= _MEMORY_RETURN_AFTER_BYTES) _memoryReturnDue = true;
  if (_memoryReturnDue) ReturnFreedMemory(pass);
  if (WaitForEvents(pass) != B_NO_ERROR) return B_ERROR;

  SetCycleStartTime(Now());
  // Catches an allocation that failed outside the service of one session, such as while accepting
  // in the previous pass; hence NULL.
  CheckForOutOfMemory(NULL);
  ServeSessions(pass);
  EndPoliciesIO(policies);
  PulseAux(Now());
  policies.Clear(false);
  if (!_signalCaught) AcceptConnections(pass);
  return B_NO_ERROR;
}

void ReflectServer::WatchFactories(PassState &pass) {
  // Factories: their listening sockets, unless accepting is paused for lack of descriptors.
  FactoryTableIterator iter(_factories);
  ReflectSessionFactoryRef ref;
  while (iter.GetNextValue(ref) == B_NO_ERROR) {
    ReflectSessionFactory *f = ref();
    if (f == NULL) continue;
    const int s = f->_socket;
    if (s >= 0) {
      // While accepting is paused the socket stays out of the set, as its waiting connection would
      // make select() return at once. The end of the pause becomes a wake-up time instead.
      if (f->_acceptResumeAt > pass.now) {
        if (f->_acceptResumeAt < pass.nextPulseAt) pass.nextPulseAt = f->_acceptResumeAt;
      } else if (pn::SocketSetAdd(s, &pass.readSet)) {
        if (s > pass.maxSocket) pass.maxSocket = s;
      }
    }
    f->GetPulseTimeAux(pass.now, pass.nextPulseAt);
  }
}

void ReflectServer::WatchSessions(PassState &pass, PolicyTable &policies) {
  // Sessions: budgets from their policies and the sockets to watch.
  SessionTableIterator iter(_sessions);
  AbstractReflectSessionRef ref;
  while (iter.GetNextValue(ref) == B_NO_ERROR) {
    AbstractReflectSession *session = ref();
    if (session == NULL) continue;
    // Zero budgets and a watched socket of -1 mean no I/O in this pass. The code below raises them
    // where there is something to do, so values from the last pass are not used again.
    session->_maxInputChunk = session->_maxOutputChunk = 0;
    session->_watchedSocket = -1;
    AbstractMessageIOGateway *gw = session->GetGateway();
    DataIO *io = gw ? gw->GetDataIO() : NULL;
    const int s = io ? io->GetSelectSocket() : -1;
    if (s >= 0) {
      if (!pn::SocketFitsInSet(s)) {
        // Never watched: treated as a broken connection (the session may keep itself).
        if (_doLogging) {
          LogTime(NARWEN_LOG_ERROR,
                  "Socket %i of %s is beyond the %i descriptors select() can watch; closing it.\n", s,
                  session->GetSessionDescriptionString().Cstr(), pn::SOCKET_SET_SIZE);
        }
        session->_lastByteOutputAt = 0;
        (void)DisconnectSession(session);
      } else {
        bool watchRead = false, watchWrite = false;
        // A pending connect shows its outcome, good or bad, by the socket becoming writable;
        // reading and policies wait until then.
        if (session->_connectingAsync) {
          watchWrite = true;
        } else {
          session->_maxInputChunk = CheckPolicy(
              policies, session->_inputPolicy, PolicyHolder(session->IsReadyForInput() ? session : NULL, true), pass.now);
          session->_maxOutputChunk =
              CheckPolicy(policies, session->_outputPolicy,
                          PolicyHolder(session->HasBytesToOutput() ? session : NULL, false), pass.now);
          watchRead = (session->_maxInputChunk != 0);
          // Bytes already handed to the stream must leave even when the session queues nothing
          // more or its policy says no, so they alone are reason enough to watch.
          watchWrite = (session->_maxOutputChunk != 0) || io->HasBufferedOutput();
        }
        if (watchRead) (void)pn::SocketSetAdd(s, &pass.readSet);
        if (watchWrite) {
          pass.outputWaiting = true;
          (void)pn::SocketSetAdd(s, &pass.writeSet);
          // Starts the stall clock when output begins to wait; 0 means that none is waiting.
          if (session->_lastByteOutputAt == 0) session->_lastByteOutputAt = pass.now;
          // Wake up in time to notice a stall even when nothing else happens meanwhile.
          const uint64 limit = session->_outputStallLimit;
          if (limit != NARWEN_TIME_NEVER && session->_lastByteOutputAt <= (NARWEN_TIME_NEVER - 1 - limit)) {
            // One microsecond past the limit, because ServeSession tests for strictly more: last
            // output at 5000000 with a limit of 2000000 gives 7000001, where 2000001 > 2000000
            // holds. The condition above keeps the sum from overflowing.
            const uint64 stallAt = session->_lastByteOutputAt + limit + 1;
            if (stallAt < pass.nextPulseAt) pass.nextPulseAt = stallAt;
          }
        } else {
          session->_lastByteOutputAt = 0;
        }
        if (watchRead || watchWrite) {
          session->_watchedSocket = s;
          if (s > pass.maxSocket) pass.maxSocket = s;
        }
      }
    }
    if (gw) gw->GetPulseTimeAux(pass.now, pass.nextPulseAt);
    session->GetPulseTimeAux(pass.now, pass.nextPulseAt);
    // These limits need a wake-up of their own, as a peer that falls silent causes no socket
    // event.
    const uint64 limitsAt = GetSessionLimitsDeadline(*session);
    if (limitsAt < pass.nextPulseAt) pass.nextPulseAt = limitsAt;
  }
}

// A second walk is needed because a share depends on how many asked in the first. With
// RateLimitSessionIOPolicy, a burst size of 10000, a tally of 2000 and two holders admitted, each
// gets (10000 - 2000) / 2 = 4000 bytes.
void ReflectServer::ApplyPolicyBudgets(PassState &pass, PolicyTable &policies) {
  SessionTableIterator iter(_sessions);
  AbstractReflectSessionRef ref;
  while (iter.GetNextValue(ref) == B_NO_ERROR) {
    AbstractReflectSession *session = ref();
    if (session == NULL) continue;
    const int s = session->_watchedSocket;
    if (session->_inputPolicy() && session->_maxInputChunk != 0) {
      session->_maxInputChunk = session->_inputPolicy()->GetMaxTransferChunkSize(PolicyHolder(session, true));
      // A zero budget would leave a readable socket waking every select() for nothing.
      if (session->_maxInputChunk == 0 && s >= 0) pn::SocketSetRemove(s, &pass.readSet);
    }
    if (session->_outputPolicy() && session->_maxOutputChunk != 0) {
      session->_maxOutputChunk = session->_outputPolicy()->GetMaxTransferChunkSize(PolicyHolder(session, false));
      if (session->_maxOutputChunk == 0 && s >= 0) {
        AbstractMessageIOGateway *gw = session->GetGateway();
        DataIO *io = gw ? gw->GetDataIO() : NULL;
        if (io == NULL || !io->HasBufferedOutput()) pn::SocketSetRemove(s, &pass.writeSet);
      }
    }
  }
  // Asked after BeginIO has updated their state: a rate limiter that is full names the time it
  // will have drained, and its blocked holders are then tried again.
  PolicyTable::IteratorType piter(policies);
  AbstractSessionIOPolicyRef pref;
  while (piter.GetNextKey(pref) == B_NO_ERROR) {
    if (pref()) pref()->GetPulseTimeAux(pass.now, pass.nextPulseAt);
  }
}

status_t ReflectServer::WaitForEvents(PassState &pass) {
  struct timeval waitTime;
  struct timeval *timeout = NULL;
  // select() takes a duration, not a moment: a wake-up 2500000 microseconds ahead becomes 2 s and
  // 500000 us, and one already past becomes 0, a mere poll. With NARWEN_TIME_NEVER the timeout
  // stays NULL, and the wait lasts until a socket or a signal ends it.
  if (pass.nextPulseAt != NARWEN_TIME_NEVER) {
    const uint64 t = Now();
    const uint64 wait = (pass.nextPulseAt > t) ? (pass.nextPulseAt - t) : 0;
    waitTime.tv_sec = (time_t)(wait / 1000000);
    waitTime.tv_usec = (suseconds_t)(wait % 1000000);
    timeout = &waitTime;
  }
  const bool haveSockets = (pass.maxSocket >= 0);
  if (pn::select(pass.maxSocket + 1, haveSockets ? &pass.readSet : NULL, haveSockets ? &pass.writeSet : NULL, NULL, timeout) < 0) {
    if (errno == EINTR) {
      // An ordinary wake-up: nothing is ready.
      pn::SocketSetZero(&pass.readSet);
      // After an error the sets hold no results, and leftover bits would pass for ready sockets.
      pn::SocketSetZero(&pass.writeSet);
    } else {
      if (_doLogging) LogTime(NARWEN_LOG_CRITICAL_ERROR, "select() failed, aborting!\n");
      (void)ClearLameDucks();
      return B_ERROR;
    }
  }
  if (!haveSockets) {
    pn::SocketSetZero(&pass.readSet);
    pn::SocketSetZero(&pass.writeSet);
  }
  return B_NO_ERROR;
}

void ReflectServer::ReturnFreedMemory(PassState &pass) {
  // A mass departure is one burst: trimmed at most once a second, but at once whenever the
  // sessions have halved since the last trim, so the last one leaving is never kept waiting.
  const uint64 interval = 1000000;
  // With 100 sessions at the last trim, falling to 50 trims at once; with 1, half is 0, so the
  // departure of the last one does too.
  if (pass.now >= _memoryReturnedAt + interval || _sessions.GetNumItems() <= _sessionsAtMemoryReturn / 2) {
#ifdef __GLIBC__
    // The C library keeps freed heap for reuse; a server whose sessions left would otherwise
    // stay at its peak size for good.
    (void)malloc_trim(0);
#endif
    _memoryReturnedAt = pass.now;
    _sessionsAtMemoryReturn = _sessions.GetNumItems();
    _bytesWrittenSinceMemoryReturn = 0;
    _memoryReturnDue = false;
  } else if (_memoryReturnedAt + interval < pass.nextPulseAt) {
    // Too early: _memoryReturnDue stays set, and this wake-up brings an otherwise idle server back
    // to finish the job.
    pass.nextPulseAt = _memoryReturnedAt + interval;
  }
}

void ReflectServer::ServeSessions(const PassState &pass) {
  SessionTableIterator iter(_sessions);
  AbstractReflectSessionRef ref;
  while (iter.GetNextValue(ref) == B_NO_ERROR) {
    AbstractReflectSession *session = ref();
    if (session == NULL) continue;
    ServeSession(pass, ref);
    // ServeSession clears the failure flag before it starts, so a flag found here is charged to
    // the session just served.
    CheckForOutOfMemory(session);
  }
}

void ReflectServer::ServeSession(const PassState &pass, const AbstractReflectSessionRef &ref) {
  AbstractReflectSession *session = ref();
  if (_memoryAllocator) _memoryAllocator->SetAllocationHasFailed(false);

  uint64 t = Now();
  session->SetCycleStartTime(t);
  session->PulseAux(t);
  AbstractMessageIOGateway *gw = session->GetGateway();
  if (gw) {
    gw->SetCycleStartTime(t);
    gw->PulseAux(t);
  }
  // An offender is queued for detaching before it gets any more I/O.
  if (EnforceSessionLimits(*session, t)) return;

  // The ready bits belong to the socket number that was watched. If a pulse has given the session
  // another socket, the numbers differ and its I/O waits for the next pass.
  const int s = session->GetSessionSelectSocket();
  if (s >= 0 && s == session->_watchedSocket) {
    int32 readBytes = 0, wroteBytes = 0;
    if (pn::SocketSetHas(s, &pass.readSet)) {
      readBytes = session->DoInput(*session, session->_maxInputChunk);
      const AbstractSessionIOPolicyRef p = session->_inputPolicy;
      if (p() && readBytes >= 0) p()->BytesTransferred(PolicyHolder(session, true), (uint32)readBytes);
    }
    if (pn::SocketSetHas(s, &pass.writeSet)) {
      if (session->_connectingAsync) {
        // Success counts as 0 bytes written; failure becomes -1 and takes the broken-connection
        // path below.
        wroteBytes = (FinalizeAsyncConnect(ref) == B_NO_ERROR) ? 0 : -1;
      } else {
        // One fast reader with a long queue must not keep the others waiting; the excess goes out
        // in later passes.
        if (session->_maxOutputChunk > SERVER_OUTPUT_BYTES_PER_PASS) {
          session->_maxOutputChunk = SERVER_OUTPUT_BYTES_PER_PASS;
        }
        AbstractMessageIOGateway *g = session->GetGateway();
        DataIO *io = g ? g->GetDataIO() : NULL;
        if (io) io->WriteBufferedOutput();
        wroteBytes = session->DoOutput(session->_maxOutputChunk);
        if (wroteBytes > 0) _bytesWrittenSinceMemoryReturn += (uint32)wroteBytes;
        const AbstractSessionIOPolicyRef p = session->_outputPolicy;
        if (p() && wroteBytes >= 0) p()->BytesTransferred(PolicyHolder(session, false), (uint32)wroteBytes);
      }
    }

    if (readBytes < 0 || wroteBytes < 0) {
      // Noted now, since DisconnectSession clears the flag on which the log text depends.
      const bool wasConnecting = session->_connectingAsync;
      // A gateway that refused to hold more broke the connection on purpose: say so.
      if (!EnforceSessionLimits(*session, Now()) && !DisconnectSession(session) && _doLogging) {
        LogTime(NARWEN_LOG_DEBUG, "Connection for %s %s.\n", session->GetSessionDescriptionString().Cstr(),
                wasConnecting ? "failed" : "was severed");
      }
    } else if (session->_lastByteOutputAt > 0) {
      t = Now();
      // Progress restarts the stall clock, and so does a zero budget: a session held back by its
      // policy, or still connecting, is not a client that refuses to read. What remains is a
      // session that was allowed to write but moved no byte for longer than its limit.
      if (wroteBytes > 0 || session->_maxOutputChunk == 0) {
        session->_lastByteOutputAt = t;
      } else if (t > session->_lastByteOutputAt &&
                 (t - session->_lastByteOutputAt) > session->_outputStallLimit) {
        if (_doLogging) {
          LogTime(NARWEN_LOG_WARNING, "Connection for %s timed out (output stall).\n",
                  session->GetSessionDescriptionString().Cstr());
        }
        (void)DisconnectSession(session);
      }
    }
  }
}

// The open cycles are closed before any policy is pulsed, using one shared time. Clearing the
// begun flag lets CheckPolicy call BeginIO again in the next pass.
void ReflectServer::EndPoliciesIO(PolicyTable &policies) {
  const uint64 t = Now();
  PolicyTable::IteratorType piter(policies);
  AbstractSessionIOPolicyRef pref;
  while (piter.GetNextKey(pref) == B_NO_ERROR) {
    AbstractSessionIOPolicy *p = pref();
    if (p && p->HasBegun()) {
      p->EndIO(t);
      p->SetBegun(false);
    }
  }
  PolicyTable::IteratorType piter2(policies);
  while (piter2.GetNextKey(pref) == B_NO_ERROR) {
    if (pref()) pref()->PulseAux(t);
  }
}

void ReflectServer::AcceptConnections(const PassState &pass) {
  FactoryTableIterator iter(_factories);
  uint16 port;
  ReflectSessionFactoryRef ref;
  while (iter.GetNextKeyAndValue(port, ref) == B_NO_ERROR) {
    ReflectSessionFactory *f = ref();
    if (f == NULL) continue;
    const uint64 t = Now();
    f->SetCycleStartTime(t);
    f->PulseAux(t);
    const int s = f->_socket;
    // The pulse above may have removed the factory, so its attachment is tested after it.
    if (s >= 0 && f->IsAttachedToServer() && f->_acceptResumeAt <= pass.now && pn::SocketSetHas(s, &pass.readSet)) {
      AcceptWaiting(port, s, f);
    }
  }
}

// --- Accepting and per-connection bounds ----------------------------------------------------

bool ReflectServer::MayLogRefusal() {
  // With logging off the limiter is not consulted. Otherwise the lines it held back are first
  // summed up in one, so a flood of refusals still shows its size.
  if (!_doLogging) return false;
  uint32 heldBack = 0;
  if (!_refusalLog.Allow(Now(), heldBack)) return false;
  if (heldBack > 0) {
    LogTime(NARWEN_LOG_WARNING, "(%lu more refused or dropped connections were not logged)\n",
            (unsigned long)heldBack);
  }
  return true;
}

// Takes several connections per wake-up, but at most MAX_ACCEPTS_PER_PASS, so that a flood cannot
// starve the sessions; the rest keep the socket readable for the next pass. Attachment is tested
// each time because a callback may remove the factory.
void ReflectServer::AcceptWaiting(uint16 port, int acceptSocket, ReflectSessionFactory *factory) {
  bool more = true;
  for (uint32 i = 0; more && i < MAX_ACCEPTS_PER_PASS && factory->IsAttachedToServer(); i++) {
    (void)DoAccept(port, acceptSocket, factory, &more);
  }
}

// Counts by walking the table, so there is no counter to keep in step when sessions leave. A lame
// duck still counts until it is detached.
uint32 ReflectServer::CountSessionsFrom(uint32 ip) const {
  uint32 n = 0;
  SessionTableIterator iter(_sessions, ITERATOR_FLAG_UNREGISTERED);
  AbstractReflectSessionRef ref;
  while (iter.GetNextValue(ref) == B_NO_ERROR) {
    if (ref() && ref()->_acceptedFromIP == ip) n++;
  }
  return n;
}

// Gives the first moment at which EnforceSessionLimits would act, so the two must keep the same
// conditions. A message begun at 10000000 with 30000000 allowed yields 40000001, because the check
// there asks for strictly more. A sum that would overflow counts as no deadline.
uint64 ReflectServer::GetSessionLimitsDeadline(const AbstractReflectSession &session) const {
  const AbstractMessageIOGateway *gw = session.GetGateway();
  if (gw == NULL) return NARWEN_TIME_NEVER;
  if (gw->IsOverHeldBytesLimit()) return 0;  // at once
  const uint64 since = gw->GetPartialInputSince();
  if (since == 0 || _maxFrameArrivalMicros == NARWEN_TIME_NEVER) return NARWEN_TIME_NEVER;
  if (since > NARWEN_TIME_NEVER - 1 - _maxFrameArrivalMicros) return NARWEN_TIME_NEVER;
  return since + _maxFrameArrivalMicros + 1;
}

// Returns true when a limit is broken and the session has been queued for detaching; it stays in
// the table until ClearLameDucks. Held bytes are tested first and so name the reason when both
// limits are broken. The test now > since keeps the unsigned subtraction from wrapping.
bool ReflectServer::EnforceSessionLimits(AbstractReflectSession &session, uint64 now) {
  const AbstractMessageIOGateway *gw = session.GetGateway();
  if (gw == NULL) return false;
  const uint64 since = gw->GetPartialInputSince();
  if (gw->IsOverHeldBytesLimit()) {
    if (MayLogRefusal()) {
      LogTime(NARWEN_LOG_WARNING, "Dropping %s: more than %llu bytes held for a client that does not read.\n",
              session.GetSessionDescriptionString().Cstr(), (unsigned long long)gw->GetMaxHeldBytes());
    }
  } else if (since != 0 && _maxFrameArrivalMicros != NARWEN_TIME_NEVER && now > since &&
             now - since > _maxFrameArrivalMicros) {
    if (MayLogRefusal()) {
      LogTime(NARWEN_LOG_WARNING, "Dropping %s: a message took more than %llu ms to arrive.\n",
              session.GetSessionDescriptionString().Cstr(),
              (unsigned long long)(_maxFrameArrivalMicros / 1000));
    }
  } else {
    return false;
  }
  EndSession(&session);
  return true;
}

status_t ReflectServer::DoAccept(uint16 port, int acceptSocket, ReflectSessionFactory *factory, bool *retMore) {
  if (retMore) *retMore = false;
  const int newSocket = Accept(acceptSocket);
  if (newSocket < 0) {
    // Saved at once, as later calls such as logging may overwrite errno.
    const int err = errno;
    if (err == EWOULDBLOCK || err == EAGAIN || err == EINTR || err == ECONNABORTED) {
      if (retMore && err == ECONNABORTED) *retMore = true;  // others may still wait
      return B_ERROR;  // the connection went away before we took it; nothing to report
    }
    if (MayLogRefusal()) {
      LogTime(NARWEN_LOG_ERROR, "Accept() failed on port %u (socket %i)\n", (unsigned int)port, acceptSocket);
    }
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // The pending connection stays, so the socket stays readable: pause accepting, longer
      // each time in a row, instead of spinning through select().
      uint64 b = factory->_acceptBackoff;
      // Doubles from the minimum m to 2m, 4m and so on up to the maximum, until a successful
      // accept resets it to 0.
      b = (b == 0) ? ACCEPT_BACKOFF_MIN_MICROS : (b * 2);
      if (b > ACCEPT_BACKOFF_MAX_MICROS) b = ACCEPT_BACKOFF_MAX_MICROS;
      factory->_acceptBackoff = b;
      factory->_acceptResumeAt = Now() + b;
    }
    return B_ERROR;
  }
  factory->_acceptBackoff = 0;
  factory->_acceptResumeAt = 0;
  // Set even if this connection is turned down below, as others may be waiting behind it.
  if (retMore) *retMore = true;

  if (!pn::SocketFitsInSet(newSocket)) {
    if (MayLogRefusal()) {
      LogTime(NARWEN_LOG_ERROR,
              "Accepted socket %i on port %u is beyond the %i descriptors select() can watch; closing it.\n",
              newSocket, (unsigned int)port, pn::SOCKET_SET_SIZE);
    }
    (void)CloseSocket(newSocket);
    return B_ERROR;
  }

  const uint32 ip = GetPeerIPAddress(newSocket);
  if (ip == 0) {
    if (MayLogRefusal()) LogTime(NARWEN_LOG_ERROR, "Couldn't get peer IP address for new accept session!\n");
    (void)CloseSocket(newSocket);
    return B_ERROR;
  }
  char buf[16];
  Inet_NtoA(ip, buf);
  // The newcomer is not in the table yet, hence >=: with a limit of 3 and 3 sessions present, a
  // fourth is refused. Without a limit the walk is skipped.
  if (_maxSessionsPerAddress != 0xFFFFFFFF && CountSessionsFrom(ip) >= _maxSessionsPerAddress) {
    if (MayLogRefusal()) {
      LogTime(NARWEN_LOG_WARNING, "Connection from [%s] on port %u refused: %lu connections from there already.\n",
              buf, (unsigned int)port, (unsigned long)_maxSessionsPerAddress);
    }
    (void)CloseSocket(newSocket);
    return B_ERROR;
  }
  AbstractReflectSessionRef ref = factory->CreateSession(String(buf));
  if (ref() == NULL) {
    if (MayLogRefusal()) {
      LogTime(NARWEN_LOG_DEBUG, "Session creation denied for [%s] on port %u.\n", buf, (unsigned int)port);
    }
    (void)CloseSocket(newSocket);
    return B_ERROR;
  }
  // Set before attaching, so that AttachedToServer can read the port and the session counts
  // towards its address from the start. If attaching fails, both are reset and the socket, which
  // no stream has taken over, is closed here.
  ref()->_port = port;
  ref()->_acceptedFromIP = ip;
  if (AddNewSession(ref, newSocket) == B_NO_ERROR) return B_NO_ERROR;
  ref()->_port = 0;
  ref()->_acceptedFromIP = 0;
  (void)CloseSocket(newSocket);
  return B_ERROR;
}

// Ends sessions after a failed allocation: the one just served, if given, and those with a large
// backlog. They are only queued here, so their memory comes back when ClearLameDucks runs.
void ReflectServer::CheckForOutOfMemory(AbstractReflectSession *optSession) {
  if (_memoryAllocator == NULL || !_memoryAllocator->HasAllocationFailed()) return;
  _memoryAllocator->SetAllocationHasFailed(false);
  if (optSession) {
    if (_doLogging) {
      LogTime(NARWEN_LOG_CRITICAL_ERROR, "Low Memory!  Aborting %s to get some back!\n",
              optSession->GetSessionDescriptionString().Cstr());
    }
    AddLameDuckSession(optSession);
  } else if (_doLogging) {
    LogTime(NARWEN_LOG_CRITICAL_ERROR, "Low Memory!  Dumping bogged sessions!\n");
  }
  SessionTableIterator iter(_sessions);
  AbstractReflectSessionRef ref;
  while (iter.GetNextValue(ref) == B_NO_ERROR) {
    AbstractReflectSession *s = ref();
    AbstractMessageIOGateway *gw = s ? s->GetGateway() : NULL;
    if (gw == NULL) continue;
    // Measures the backlog by flattened size, in 64 bits so that many large messages do not wrap
    // the sum. A message shared by several queues counts in full for each of them.
    uint64 sum = 0;
    const Queue<MessageRef> &q = gw->GetOutgoingMessageQueue();
    for (uint32 i = 0; i < q.GetNumItems(); i++) {
      const MessageRef &m = q[i];
      if (m()) sum += m()->FlattenedSize();
    }
    if (sum > LOW_MEMORY_SESSION_BACKLOG_BYTES) {
      if (_doLogging) {
        LogTime(NARWEN_LOG_CRITICAL_ERROR, "Low Memory!  Aborting %s to get some back!\n",
                s->GetSessionDescriptionString().Cstr());
      }
      // This may be the session already queued above; the repeat is ignored.
      AddLameDuckSession(s);
    }
  }
}

}  // namespace narwen
