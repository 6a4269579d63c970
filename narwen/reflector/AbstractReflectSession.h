// A session: the server component that owns one connection through a message gateway and
// receives what that gateway decodes. Every session has a decimal ID unique in the process.
#ifndef NARWEN_REFLECTOR_ABSTRACTREFLECTSESSION_H
#define NARWEN_REFLECTOR_ABSTRACTREFLECTSESSION_H

#include "narwen/iogateway/AbstractMessageIOGateway.h"
#include "narwen/reflector/AbstractSessionIOPolicy.h"
#include "narwen/reflector/ServerComponent.h"
#include "narwen/util/DataIO.h"
#include "narwen/util/String.h"

namespace narwen {

// A byte budget of one read or write step: all ones is unlimited, 0 nothing this pass.
const uint32 NARWEN_NO_LIMIT = 0xFFFFFFFFU;

class AbstractReflectSession : public ServerComponent, public AbstractGatewayMessageReceiver {
 public:
  // Takes the next process-wide session ID (under the global lock).
  AbstractReflectSession();
  // Uninstalls both policies, so each is told PolicyHolderRemoved.
  virtual ~AbstractReflectSession();

  // The decimal ID, fixed at construction.
  virtual const char *GetSessionIDString() const { return _idString; }

  // The connection broke. True ends the session (the default); false keeps it attached (a
  // session that reconnected itself, or one that stays without a connection).
  virtual bool ClientConnectionClosed();
  // An outgoing connection was established.
  virtual void AsyncConnectCompleted();

  // The gateway's answers; false without a gateway.
  virtual bool HasBytesToOutput() const;
  virtual bool IsReadyForInput() const;

  // Reads through the gateway, delivering to the receiver, framed as one batch: the bytes
  // read, -1 when the connection is broken, 0 without a gateway.
  virtual int32 DoInput(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes);
  // The gateway's output step: bytes written, -1 when broken, 0 without a gateway.
  virtual int32 DoOutput(uint32 maxBytes);

  // A new MessageIOGateway with the plain encoding; NULL when out of memory.
  virtual AbstractMessageIOGatewayRef CreateGateway();
  // A non-blocking TCPSocketDataIO on the socket (which it then owns); NULL when out of memory.
  virtual DataIORef CreateDataIO(int socket);

  virtual const char *GetTypeName() const = 0;
  // The host name used when the peer's address is unknown: "<unknown>".
  virtual const char *GetDefaultHostName() const;
  virtual const String &GetSessionRootPath() const { return _sessionRootPath; }
  // Queues a message for the peer; the gateway's result, -1 without a gateway. Requires
  // attachment.
  virtual status_t AddOutgoingMessage(const MessageRef &msg);

  // Requires attachment.
  const String &GetHostName() const;
  uint16 GetPort() const;

  void SetSessionRootPath(const String &p) { _sessionRootPath = p; }

  AbstractMessageIOGateway *GetGateway() const { return _gateway(); }
  const AbstractMessageIOGatewayRef &GetGatewayRef() const { return _gateway; }
  // Also copies the gateway's output stall limit ("never" without a gateway).
  void SetGateway(const AbstractMessageIOGatewayRef &gateway);

  uint32 GetAsyncConnectIP() const { return _asyncConnectIP; }
  uint16 GetAsyncConnectPort() const { return _asyncConnectPort; }
  bool IsConnectingAsync() const { return _connectingAsync; }
  // The socket of the gateway's data stream, or -1.
  int GetSessionSelectSocket() const;

  // Installing the same policy again does nothing. With a policy the side's budget is 0
  // until the server grants one; without, unlimited.
  void SetInputPolicy(const AbstractSessionIOPolicyRef &policy);
  void SetOutputPolicy(const AbstractSessionIOPolicyRef &policy);
  const AbstractSessionIOPolicyRef &GetInputPolicy() const { return _inputPolicy; }
  const AbstractSessionIOPolicyRef &GetOutputPolicy() const { return _outputPolicy; }

  // This pass's budgets and the output stall bookkeeping, as the server set them.
  uint32 GetMaxInputChunk() const { return _maxInputChunk; }
  uint32 GetMaxOutputChunk() const { return _maxOutputChunk; }
  uint64 GetOutputStallLimit() const { return _outputStallLimit; }
  uint64 GetLastByteOutputAt() const { return _lastByteOutputAt; }

  // Type name, ID, " from [" or " to [", host name, ":", port and "]".
  String GetSessionDescriptionString() const;

  // Starts a new non-blocking connect to the async-connect address on the same gateway.
  // 0, or -1. Requires attachment.
  status_t Reconnect();
  // Each requires attachment and forwards to the server.
  status_t ReplaceSession(const AbstractReflectSessionRef &newSession);
  void EndSession();
  bool DisconnectSession();

  // MessageReceivedFromSession on every session of the server in table order (this one only
  // with includeSelf), or on every factory.
  void BroadcastToAllSessions(const MessageRef &msg, void *userData = NULL, bool includeSelf = true);
  void BroadcastToAllFactories(const MessageRef &msg, void *userData = NULL);

 private:
  friend class ReflectServer;

  void SetPolicyAux(AbstractSessionIOPolicyRef &slot, uint32 &chunk, const AbstractSessionIOPolicyRef &p,
                    bool isInput);

  char _idString[32];
  uint16 _port;
  bool _connectingAsync;
  String _hostName;
  uint32 _asyncConnectIP;
  uint16 _asyncConnectPort;
  uint32 _acceptedFromIP;  // the peer's address when a factory's accept made it (else 0)
  AbstractMessageIOGatewayRef _gateway;
  uint64 _lastByteOutputAt;
  AbstractSessionIOPolicyRef _inputPolicy;
  AbstractSessionIOPolicyRef _outputPolicy;
  uint32 _maxInputChunk;
  uint32 _maxOutputChunk;
  uint64 _outputStallLimit;
  bool _isReconnected;
  String _sessionRootPath;
  // The socket the server put into its select() sets in the current pass (-1: none), so that
  // readiness is never applied to a different connection that reused the descriptor.
  int _watchedSocket;
};

}  // namespace narwen

#endif
