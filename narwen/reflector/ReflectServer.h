// The single-threaded event loop of the messaging runtime: one select() per pass over the
// sockets of its sessions and factories, byte budgets from the sessions' I/O policies, pulses
// of every component, accepting, and detaching of ended sessions at a safe point of each pass.
#ifndef NARWEN_REFLECTOR_REFLECTSERVER_H
#define NARWEN_REFLECTOR_REFLECTSERVER_H

#include <atomic>

#include "narwen/message/Message.h"
#include "narwen/reflector/AbstractReflectSession.h"
#include "narwen/reflector/AbstractSessionIOPolicy.h"
#include "narwen/reflector/ReflectSessionFactory.h"
#include "narwen/reflector/ServerComponent.h"
#include "narwen/system/LogRateLimiter.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/PulseNode.h"
#include "narwen/util/Queue.h"
#include "narwen/util/String.h"
#include "platform/net/Sockets.h"

namespace narwen {

// The most a session may write in one pass. The net_server socket layer handled large writes
// poorly, so its build hands out at most 1000 bytes per session and pass; BONE has no cap.
#if KELVARA_NET_SERVER
const uint32 SERVER_OUTPUT_BYTES_PER_PASS = 1000;
#else
const uint32 SERVER_OUTPUT_BYTES_PER_PASS = NARWEN_NO_LIMIT;
#endif

// Shortest and longest pause of accepting after the process ran out of descriptors.
const uint64 ACCEPT_BACKOFF_MIN_MICROS = 10000;     // 10 ms
const uint64 ACCEPT_BACKOFF_MAX_MICROS = 1000000;   // 1 s

// Bytes of queued outgoing messages above which the low-memory check drops a session.
const uint32 LOW_MEMORY_SESSION_BACKLOG_BYTES = 0x500000;

// Connections the system may keep waiting for accept() on a listening socket, and the most
// one pass accepts: a burst of connects waits in the queue instead of being turned away, and
// a pass stays short however many arrive.
const int ACCEPT_BACKLOG = 1024;
const uint32 MAX_ACCEPTS_PER_PASS = 256;

// Refusals and forced drops are logged at most this often; the next line says how many were
// left out.
const uint32 REFUSAL_LOG_LINES_PER_PERIOD = 5;
const uint64 REFUSAL_LOG_PERIOD_MICROS = 10000000;  // 10 s

// What a server may learn about memory from an allocator: whether an allocation failed since
// the flag was last cleared, and the limits. The program gives its servers none.
class MemoryAllocator {
 public:
  virtual ~MemoryAllocator() {}
  virtual bool HasAllocationFailed() const = 0;
  virtual void SetAllocationHasFailed(bool failed) = 0;
  virtual uint32 GetNumAvailableBytes() const = 0;
  virtual uint32 GetMaxNumBytes() const = 0;
};

typedef Hashtable<uint32, String> AddressRemappingTable;

class ReflectServer : public PulseNode, private PulseNodeManager {
 public:
  explicit ReflectServer(MemoryAllocator *optMemoryAllocator = NULL);
  // Detaches whatever Cleanup() was not called for, then releases the tables.
  virtual ~ReflectServer();

  // Runs passes until EndServer() (0), or until ReadyToRun() or select() fails (-1).
  virtual status_t ServerProcessLoop();
  // Listens on the port (0: one the system chooses; the factory's GetPort() tells which) with
  // the factory. A factory already on that port is removed first. 0 or -1.
  virtual status_t PutAcceptFactory(uint16 port, const ReflectSessionFactoryRef &factory);
  // Stops listening on the port, or on every port for 0. -1 when no factory has the port.
  virtual status_t RemoveAcceptFactory(uint16 port);
  // Called once before the first pass; non-zero aborts the loop.
  virtual status_t ReadyToRun();
  // Makes the session ready for the socket (gateway, data stream, host name) and attaches it.
  // On failure the socket is left open and still belongs to the caller (who closes it).
  // A negative socket attaches the session without a connection.
  virtual status_t AddNewSession(const AbstractReflectSessionRef &session, int socket);
  // Detaches every session and factory.
  virtual void Cleanup();
  virtual const char *GetServerName() const;
  // Attaches a session that already has what it needs.
  virtual status_t AddNewSession(const AbstractReflectSessionRef &session);

  // Starts a non-blocking connect to the address (host order) and port and attaches the
  // session; the server waits for the socket to become writable. 0 or -1.
  status_t AddNewConnectSession(const AbstractReflectSessionRef &session, uint32 ip, uint16 port);
  // Completes an outgoing connect whose socket became writable. 0 or -1.
  status_t FinalizeAsyncConnect(const AbstractReflectSessionRef &session);
  // Hands the old session's gateway, host name and port to the new session and attaches it
  // in the old one's place; the old one is ended. 0 or -1.
  status_t ReplaceSession(const AbstractReflectSessionRef &newSession, AbstractReflectSession *oldSession);
  // Makes the session a lame duck: it is detached at the start of the next pass.
  void EndSession(AbstractReflectSession *session);
  // Handles a broken connection: the session's ClientConnectionClosed() answer (true: ended).
  bool DisconnectSession(AbstractReflectSession *session);
  // The loop stops after the current pass.
  void EndServer() { _keepServerGoing = false; }
  bool IsServerGoing() const { return _keepServerGoing; }

  AbstractReflectSessionRef GetSession(const String &id) const;
  AbstractReflectSessionRef GetSession(const char *id) const { return GetSession(String(id)); }
  // The same look-up without taking a reference (NULL on a miss), for the server's own thread:
  // a session leaves the table only at the next lame-duck sweep, so the pointer stays good
  // for the rest of the pass.
  AbstractReflectSession *GetSessionPointer(const String &id) const {
    const AbstractReflectSessionRef *r = _sessions.GetValue(id);
    return r ? (*r)() : NULL;
  }
  ReflectSessionFactoryRef GetFactory(uint16 port) const;
  SessionTableIterator GetSessions() const { return SessionTableIterator(_sessions); }
  FactoryTableIterator GetFactories() const { return FactoryTableIterator(_factories); }
  uint32 GetNumSessions() const { return _sessions.GetNumItems(); }
  uint32 GetNumFactories() const { return _factories.GetNumItems(); }
  Message &GetCentralState() { return _centralState; }
  const AddressRemappingTable &GetAddressRemappingTable() const { return _remapIPs; }
  AddressRemappingTable &GetAddressRemappingTable() { return _remapIPs; }

  // Microseconds since the loop last started; 0 before it started.
  uint64 GetServerUptime() const;
  uint64 GetServerStartTime() const { return _serverStartedAt; }
  uint32 GetNumAvailableBytes() const;
  uint32 GetMaxNumBytes() const;
  uint32 GetNumUsedBytes() const { return 0; }

  // Bounds on what one connection may take; none by default. The bytes held for a client
  // that does not read (AbstractMessageIOGateway::SetMaxHeldBytes, applied to each gateway as
  // its session is attached), the connections accepted from one address at a time, and how
  // long a frame may take to arrive once it began. A session beyond a bound is dropped with
  // one log line; a connection beyond the address bound is closed as it is accepted.
  void SetMaxSessionHeldBytes(uint64 maxBytes) { _maxSessionHeldBytes = maxBytes; }
  uint64 GetMaxSessionHeldBytes() const { return _maxSessionHeldBytes; }
  void SetMaxSessionsPerAddress(uint32 maxSessions) { _maxSessionsPerAddress = maxSessions; }
  uint32 GetMaxSessionsPerAddress() const { return _maxSessionsPerAddress; }
  void SetMaxFrameArrivalMicros(uint64 micros) { _maxFrameArrivalMicros = micros; }
  uint64 GetMaxFrameArrivalMicros() const { return _maxFrameArrivalMicros; }

  void SetDoLogging(bool doLogging) { _doLogging = doLogging; }
  bool GetDoLogging() const { return _doLogging; }

  // Signal handling cannot be switched on here: clears the caught flag and returns -1.
  static status_t SetSignalHandlingEnabled(bool enabled);
  static bool WasSignalCaught();

 private:
  typedef Hashtable<AbstractSessionIOPolicyRef, bool> PolicyTable;

  status_t ClearLameDucks();
  // What the phases of one pass share: the descriptor sets, the highest descriptor, the
  // earliest pulse time and the pass's start.
  struct PassState {
    platform::net::socket_set readSet;
    platform::net::socket_set writeSet;
    int maxSocket;
    uint64 nextPulseAt;
    uint64 now;
    bool outputWaiting;  // some session has output due
  };
  // One pass, in its phases: the sockets and timers to wait for, the policies' budgets, the
  // wait, serving every session, ending the policies' I/O, and accepting.
  status_t RunOnePass(PolicyTable &policies);
  void WatchFactories(PassState &pass);
  void WatchSessions(PassState &pass, PolicyTable &policies);
  void ApplyPolicyBudgets(PassState &pass, PolicyTable &policies);
  status_t WaitForEvents(PassState &pass);
  void ServeSessions(const PassState &pass);
  void ServeSession(const PassState &pass, const AbstractReflectSessionRef &ref);
  void EndPoliciesIO(PolicyTable &policies);
  void AcceptConnections(const PassState &pass);
  // Gives the heap that departed sessions freed back to the system (once their burst is
  // over), or schedules a wake-up for it.
  void ReturnFreedMemory(PassState &pass);
  // Takes a session out of the table: its AboutToDetachFromServer, one output step without a
  // limit, its log line ("aborted startup" or "Closed", or none), no owner.
  enum DetachLog { DETACH_QUIETLY, DETACH_LOG_ABORTED, DETACH_LOG_CLOSED };
  void DetachSession(const AbstractReflectSessionRef &ref, DetachLog log);
  uint32 CheckPolicy(PolicyTable &policies, const AbstractSessionIOPolicyRef &policy, const PolicyHolder &holder,
                     uint64 now);
  // Accepts one waiting connection; *retMore is false when none was waiting or accepting must
  // pause.
  status_t DoAccept(uint16 port, int acceptSocket, ReflectSessionFactory *factory, bool *retMore = NULL);
  // Accepts every waiting connection, at most MAX_ACCEPTS_PER_PASS.
  void AcceptWaiting(uint16 port, int acceptSocket, ReflectSessionFactory *factory);
  // Accepted sessions from the address.
  uint32 CountSessionsFrom(uint32 ip) const;
  // When the session's bounds next need a look (NARWEN_TIME_NEVER: not before it does I/O).
  uint64 GetSessionLimitsDeadline(const AbstractReflectSession &session) const;
  // Ends the session when it went beyond a bound; true when it did.
  bool EnforceSessionLimits(AbstractReflectSession &session, uint64 now);
  // Whether a refusal or drop may be logged now (it says when earlier ones were left out).
  bool MayLogRefusal();
  void AddLameDuckSession(AbstractReflectSession *session);
  void CheckForOutOfMemory(AbstractReflectSession *optSession);

  FactoryTable _factories;
  Queue<ReflectSessionFactoryRef> _lameDuckFactories;
  Message _centralState;
  SessionTable _sessions;
  Queue<AbstractReflectSessionRef> _lameDuckSessions;
  bool _keepServerGoing;
  uint64 _serverStartedAt;
  bool _doLogging;
  AddressRemappingTable _remapIPs;
  MemoryAllocator *_memoryAllocator;
  uint64 _maxSessionHeldBytes;
  uint32 _maxSessionsPerAddress;
  uint64 _maxFrameArrivalMicros;
  LogRateLimiter _refusalLog;
  // Freed heap goes back to the system after sessions went away, and once a large burst of
  // output has drained.
  bool _memoryReturnDue;
  uint64 _memoryReturnedAt;
  uint32 _sessionsAtMemoryReturn;
  uint64 _bytesWrittenSinceMemoryReturn;
};

// Stops its server on the first pulse after a signal was caught. Nothing in this system sets
// the flag, so it never acts.
class SignalHandler : public PulseNode {
 public:
  SignalHandler() : _server(NULL) {}
  virtual ~SignalHandler() {}
  virtual uint64 GetPulseTime(uint64, uint64) { return NARWEN_TIME_NEVER; }
  virtual void Pulse(uint64 now, uint64 scheduledTime);
  void SetServer(ReflectServer *s) { _server = s; }
  ReflectServer *GetServer() const { return _server; }

 private:
  ReflectServer *_server;
};

// Sets the process-wide signal-caught flag. Not installed by this system.
void NarwenSignalHandlerCallbackFunc(int signalNumber);

}  // namespace narwen

#endif
