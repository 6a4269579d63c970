// What a ReflectServer attaches, pulses and detaches: sessions and factories. A component
// reaches its server's tables and operations through the calls below, which may be made only
// while it is attached.
#ifndef NARWEN_REFLECTOR_SERVERCOMPONENT_H
#define NARWEN_REFLECTOR_SERVERCOMPONENT_H

#include "narwen/message/Message.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/PulseNode.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/String.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

class AbstractReflectSession;
class ReflectSessionFactory;
class ReflectServer;

typedef Ref<AbstractReflectSession> AbstractReflectSessionRef;
typedef Ref<ReflectSessionFactory> ReflectSessionFactoryRef;

typedef Hashtable<String, AbstractReflectSessionRef> SessionTable;
typedef Hashtable<uint16, ReflectSessionFactoryRef> FactoryTable;
typedef HashtableIterator<String, AbstractReflectSessionRef> SessionTableIterator;
typedef HashtableIterator<uint16, ReflectSessionFactoryRef> FactoryTableIterator;

class ServerComponent : public RefCountable, public PulseNode {
 public:
  ServerComponent();
  // Fails an assertion when the component is still attached.
  virtual ~ServerComponent();

  // Called right after the server attached the component; non-zero makes it refuse it.
  virtual status_t AttachedToServer();
  // Called right before the server detaches the component. Overrides must call this one.
  virtual void AboutToDetachFromServer();
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                          void *userData);
  virtual void MessageReceivedFromFactory(ReflectSessionFactory &from, const MessageRef &msg,
                                          void *userData);

  bool IsAttachedToServer() const { return _owner != NULL; }
  // The server this component is attached to, or NULL.
  ReflectServer *GetOwner() const { return _owner; }

  // --- The calls below require attachment -------------------------------------------------
  Message &GetCentralState() const;
  SessionTableIterator GetSessions() const;
  uint32 GetNumSessions() const;
  AbstractReflectSessionRef GetSession(const String &id) const;
  AbstractReflectSessionRef GetSession(const char *id) const { return GetSession(String(id)); }
  // Without a reference (NULL on a miss); see ReflectServer::GetSessionPointer.
  AbstractReflectSession *GetSessionPointer(const String &id) const;
  FactoryTableIterator GetFactories() const;
  uint32 GetNumFactories() const;
  ReflectSessionFactoryRef GetFactory(uint16 port) const;

  status_t AddNewSession(const AbstractReflectSessionRef &session, int socket = -1);
  status_t AddNewConnectSession(const AbstractReflectSessionRef &session, uint32 ip, uint16 port);
  void EndServer();
  uint64 GetServerUptime() const;
  uint32 GetNumAvailableBytes() const;
  uint32 GetMaxNumBytes() const;
  uint32 GetNumUsedBytes() const;
  status_t PutAcceptFactory(uint16 port, const ReflectSessionFactoryRef &factory);
  status_t RemoveAcceptFactory(uint16 port);

 protected:
  // The owner, asserting attachment: the text names the calling operation.
  ReflectServer *GetOwnerChecked(const char *opName) const;

 private:
  friend class ReflectServer;
  void SetOwner(ReflectServer *owner) { _owner = owner; }

  ServerComponent(const ServerComponent &);
  ServerComponent &operator=(const ServerComponent &);

  ReflectServer *_owner;
};

typedef Ref<ServerComponent> ServerComponentRef;

}  // namespace narwen

#endif
