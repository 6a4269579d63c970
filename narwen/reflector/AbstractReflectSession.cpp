/*
 * Connects a session to the gateway that does its reading, writing and queuing, and to the server
 * that owns it. I/O calls are forwarded to the gateway and get neutral answers while none is set.
 * Ending, replacing and disconnecting are handed to the owner, and broadcasts walk the owner's
 * session and factory tables. Reconnect puts a new DataIO under the existing gateway, so a gateway
 * and a target address must be there first. Both policy setters share one helper that tells a
 * policy when it gains or loses this session.
 */
#include "narwen/reflector/AbstractReflectSession.h"

#include <stdio.h>

#include <new>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/iogateway/TCPSocketDataIO.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/reflector/ReflectSessionFactory.h"
#include "narwen/system/FailureReports.h"
#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"

namespace narwen {

// Shared by every server and thread of the process; read and advanced under the global lock.
static uint32 _sessionIDCounter = 0;

AbstractReflectSession::AbstractReflectSession()
    : _port(0), _connectingAsync(false), _asyncConnectIP(0), _asyncConnectPort(0), _acceptedFromIP(0), _lastByteOutputAt(0),
      _maxInputChunk(NARWEN_NO_LIMIT), _maxOutputChunk(NARWEN_NO_LIMIT), _outputStallLimit(NARWEN_TIME_NEVER),
      _isReconnected(false), _watchedSocket(-1) {
  Mutex *ml = GetGlobalNarwenLock();
  NARWEN_ASSERT(ml != NULL,
                "Please instantiate a CompleteSetupSystem object on the stack before creating any session "
                "objects (at beginning of main() is preferred)\n");
  uint32 id;
  // Each branch takes the counter's old value and then advances it, so the first session of the
  // process gets the ID string "0". A disabled lock is not taken at all.
  if (ml != NULL && ml->IsEnabled()) {
    if (ml->Lock() == B_NO_ERROR) {
      id = _sessionIDCounter++;
      (void)ml->Unlock();
    } else {
      LogTime(NARWEN_LOG_ERROR, "Couldn't lock counter lock for new session!!?!\n");
      id = _sessionIDCounter++;
    }
  } else {
    id = _sessionIDCounter++;
  }
  snprintf(_idString, sizeof(_idString), "%lu", (unsigned long)id);
}

AbstractReflectSession::~AbstractReflectSession() {
  // Clearing both slots sends PolicyHolderRemoved to the policies while the session pointer inside
  // the holder is still valid.
  SetInputPolicy(AbstractSessionIOPolicyRef());
  SetOutputPolicy(AbstractSessionIOPolicyRef());
}

bool AbstractReflectSession::ClientConnectionClosed() { return true; }

void AbstractReflectSession::AsyncConnectCompleted() {}

bool AbstractReflectSession::HasBytesToOutput() const { return _gateway() ? _gateway()->HasBytesToOutput() : false; }

bool AbstractReflectSession::IsReadyForInput() const { return _gateway() ? _gateway()->IsReadyForInput() : false; }

int32 AbstractReflectSession::DoInput(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) {
  // The gateway frames the read as one batch: Begin before the first message it delivers,
  // End once the outermost read is over.
  return _gateway() ? _gateway()->DoInput(receiver, maxBytes) : 0;
}

int32 AbstractReflectSession::DoOutput(uint32 maxBytes) { return _gateway() ? _gateway()->DoOutput(maxBytes) : 0; }

AbstractMessageIOGatewayRef AbstractReflectSession::CreateGateway() {
  // The nothrow form turns a failed allocation into a null reference, which callers have to check,
  // instead of an exception.
  AbstractMessageIOGateway *gw = new (std::nothrow) MessageIOGateway(MESSAGE_ENCODING_DEFAULT);
  if (gw == NULL) NARWEN_WARN_OUT_OF_MEMORY;
  return AbstractMessageIOGatewayRef(gw);
}

DataIORef AbstractReflectSession::CreateDataIO(int socket) {
  DataIO *dio = new (std::nothrow) TCPSocketDataIO(socket, false);
  if (dio == NULL) NARWEN_WARN_OUT_OF_MEMORY;
  return DataIORef(dio);
}

const char *AbstractReflectSession::GetDefaultHostName() const { return "<unknown>"; }

status_t AbstractReflectSession::AddOutgoingMessage(const MessageRef &msg) {
  (void)GetOwnerChecked("AddOutgoingMessage");
  // The result of the owner check is discarded, so it is the gateway that decides the outcome:
  // without one the message is refused with B_ERROR.
  return _gateway() ? _gateway()->AddOutgoingMessage(msg) : B_ERROR;
}

const String &AbstractReflectSession::GetHostName() const {
  (void)GetOwnerChecked("GetHostName");
  return _hostName;
}

uint16 AbstractReflectSession::GetPort() const {
  (void)GetOwnerChecked("GetPort");
  return _port;
}

void AbstractReflectSession::SetGateway(const AbstractMessageIOGatewayRef &gateway) {
  _gateway = gateway;
  // The limit is copied from the gateway at this moment; removing the gateway puts it back to
  // NARWEN_TIME_NEVER.
  _outputStallLimit = _gateway() ? _gateway()->GetOutputStallLimit() : NARWEN_TIME_NEVER;
}

int AbstractReflectSession::GetSessionSelectSocket() const {
  const AbstractMessageIOGateway *gw = _gateway();
  const DataIO *io = gw ? gw->GetDataIO() : NULL;
  // -1 means there is no socket to watch, either because no gateway is set or because the gateway
  // has no DataIO.
  return io ? io->GetSelectSocket() : -1;
}

void AbstractReflectSession::SetPolicyAux(AbstractSessionIOPolicyRef &slot, uint32 &chunk,
                                          const AbstractSessionIOPolicyRef &p, bool isInput) {
  // Setting the same policy again must not reset the chunk or send a removed/added pair.
  if (p == slot) return;
  const PolicyHolder holder(this, isInput);
  // Keep the old policy alive until it has been told.
  AbstractSessionIOPolicyRef old = slot;
  if (old()) old()->PolicyHolderRemoved(holder);
  slot = p;
  // A policy starts its holder at a chunk of 0, while an empty slot is unlimited. Slot and chunk
  // are both set before PolicyHolderAdded, so a callback that looks back at the session meets the
  // new state.
  chunk = slot() ? 0 : NARWEN_NO_LIMIT;
  if (slot()) slot()->PolicyHolderAdded(holder);
}

void AbstractReflectSession::SetInputPolicy(const AbstractSessionIOPolicyRef &policy) {
  SetPolicyAux(_inputPolicy, _maxInputChunk, policy, true);
}

void AbstractReflectSession::SetOutputPolicy(const AbstractSessionIOPolicyRef &policy) {
  SetPolicyAux(_outputPolicy, _maxOutputChunk, policy, false);
}

String AbstractReflectSession::GetSessionDescriptionString() const {
  String ret(GetTypeName());
  ret += " ";
  ret += GetSessionIDString();
  // A nonzero _port gives "from" with that port; zero gives "to" with the async connect port. Type
  // Foo, ID 3, host h and port 80 read "Foo 3 from [h:80]".
  ret += (_port != 0) ? " from [" : " to [";
  ret += _hostName;
  ret += ":";
  ret << (unsigned int)((_port != 0) ? _port : _asyncConnectPort);
  ret += "]";
  return ret;
}

status_t AbstractReflectSession::Reconnect() {
  (void)GetOwnerChecked("Reconnect");
  if (_asyncConnectIP == 0 || _gateway() == NULL) return B_ERROR;

  // The old connection is dropped before the new one is tried, so a failure further down leaves
  // the gateway reset and without a DataIO.
  _gateway()->SetDataIO(DataIORef());
  _gateway()->Reset();
  _connectingAsync = false;

  bool isReady = false;
  const int s = ConnectAsync(_asyncConnectIP, _asyncConnectPort, isReady);
  if (s < 0) return B_ERROR;
  DataIORef io = CreateDataIO(s);
  // No DataIO took charge of the socket, so it is closed here or it would leak.
  if (io() == NULL) {
    (void)CloseSocket(s);
    return B_ERROR;
  }
  _gateway()->SetDataIO(io);
  // A connection that is ready at once gets its callback from here; otherwise _connectingAsync
  // marks it as pending. The callback runs before _isReconnected is set below.
  if (isReady) AsyncConnectCompleted();
  else _connectingAsync = true;
  _isReconnected = true;
  return B_NO_ERROR;
}

status_t AbstractReflectSession::ReplaceSession(const AbstractReflectSessionRef &newSession) {
  ReflectServer *s = GetOwnerChecked("ReplaceSession");
  return s ? s->ReplaceSession(newSession, this) : B_ERROR;
}

void AbstractReflectSession::EndSession() {
  ReflectServer *s = GetOwnerChecked("EndSession");
  if (s) s->EndSession(this);
}

bool AbstractReflectSession::DisconnectSession() {
  ReflectServer *s = GetOwnerChecked("DisconnectSession");
  return s ? s->DisconnectSession(this) : false;
}

void AbstractReflectSession::BroadcastToAllSessions(const MessageRef &msg, void *userData, bool includeSelf) {
  ReflectServer *s = GetOwner();
  if (s == NULL) return;
  SessionTableIterator iter = s->GetSessions();
  AbstractReflectSessionRef next;
  while (iter.GetNextValue(next) == B_NO_ERROR) {
    AbstractReflectSession *target = next();
    // The comparison is by address, so with includeSelf false just this session is passed over.
    // The same msg and userData go to each receiver, and next holds a reference to the target
    // during the call.
    if (target && (includeSelf || target != this)) target->MessageReceivedFromSession(*this, msg, userData);
  }
}

void AbstractReflectSession::BroadcastToAllFactories(const MessageRef &msg, void *userData) {
  ReflectServer *s = GetOwner();
  if (s == NULL) return;
  // Factories have no counterpart to includeSelf, since the sender is a session and not in this
  // table.
  FactoryTableIterator iter = s->GetFactories();
  ReflectSessionFactoryRef next;
  while (iter.GetNextValue(next) == B_NO_ERROR) {
    if (next()) next()->MessageReceivedFromSession(*this, msg, userData);
  }
}

}  // namespace narwen
