/*
 * Gives sessions and factories their link to the server: hooks that do nothing by default, and
 * forwards to the ReflectServer held in _owner. That pointer starts as NULL and is set through
 * SetOwner, which is private and open to ReflectServer as a friend. The forwards fetch it anew
 * through GetOwnerChecked on each call and keep no copy of what the server returns. If the
 * assertion there is let go on, they return an empty, zero or error value instead of using a null
 * owner.
 */
#include "narwen/reflector/ServerComponent.h"

#include "narwen/reflector/AbstractReflectSession.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/reflector/ReflectSessionFactory.h"
#include "narwen/system/FailureReports.h"

namespace narwen {

ServerComponent::ServerComponent() : _owner(NULL) {}

ServerComponent::~ServerComponent() {
  // The destructor checks and does not detach: _owner must already be back to NULL when the last
  // reference goes, or the server could be left with a dead component in its tables.
  NARWEN_ASSERT(_owner == NULL,
                "ServerComponent deleted while still attached to its ReflectServer!  Maybe you didn't "
                "call Cleanup() on the ReflectServer object, or didn't forward an "
                "AboutToDetachFromServer() call to your superclass's implementation?");
}

status_t ServerComponent::AttachedToServer() { return B_NO_ERROR; }

void ServerComponent::AboutToDetachFromServer() {}

// A component that does not override this hook drops the message without an error to the sender.
void ServerComponent::MessageReceivedFromSession(AbstractReflectSession &, const MessageRef &, void *) {}

void ServerComponent::MessageReceivedFromFactory(ReflectSessionFactory &, const MessageRef &, void *) {}

// Takes the bare operation name and adds the parentheses itself, so "GetSessions" gives "Can't
// call GetSessions() while not attached to the server". The text is built only on failure, which
// leaves a pointer test as the cost of an ordinary call.
ReflectServer *ServerComponent::GetOwnerChecked(const char *opName) const {
  if (_owner == NULL) {
    String text("Can't call ");
    text += opName;
    text += "() while not attached to the server";
    NARWEN_ASSERT(false, text.Cstr());
  }
  // Still NULL when the assertion was let go on, so callers have to test the result.
  return _owner;
}

// When the assertion is let go on (under a debugger), the calls below fail softly.
Message &ServerComponent::GetCentralState() const {
  // The return type is a reference, so some object must exist even without a server. This one is
  // shared by all detached callers, and what one writes the next will see.
  static Message _detachedState;
  ReflectServer *s = GetOwnerChecked("GetCentralState");
  return s ? s->GetCentralState() : _detachedState;
}

SessionTableIterator ServerComponent::GetSessions() const {
  ReflectServer *s = GetOwnerChecked("GetSessions");
  return s ? s->GetSessions() : SessionTableIterator();
}

uint32 ServerComponent::GetNumSessions() const {
  ReflectServer *s = GetOwnerChecked("GetNumSessions");
  return s ? s->GetNumSessions() : 0;
}

AbstractReflectSessionRef ServerComponent::GetSession(const String &id) const {
  ReflectServer *s = GetOwnerChecked("GetSession");
  return s ? s->GetSession(id) : AbstractReflectSessionRef();
}

AbstractReflectSession *ServerComponent::GetSessionPointer(const String &id) const {
  ReflectServer *s = GetOwnerChecked("GetSessionPointer");
  return s ? s->GetSessionPointer(id) : NULL;
}

FactoryTableIterator ServerComponent::GetFactories() const {
  ReflectServer *s = GetOwnerChecked("GetFactories");
  return s ? s->GetFactories() : FactoryTableIterator();
}

uint32 ServerComponent::GetNumFactories() const {
  ReflectServer *s = GetOwnerChecked("GetNumFactories");
  return s ? s->GetNumFactories() : 0;
}

ReflectSessionFactoryRef ServerComponent::GetFactory(uint16 port) const {
  ReflectServer *s = GetOwnerChecked("GetFactory");
  return s ? s->GetFactory(port) : ReflectSessionFactoryRef();
}

status_t ServerComponent::AddNewSession(const AbstractReflectSessionRef &session, int socket) {
  ReflectServer *s = GetOwnerChecked("AddNewSession");
  // A detached call reports B_ERROR, so the caller cannot take the session as added.
  return s ? s->AddNewSession(session, socket) : B_ERROR;
}

status_t ServerComponent::AddNewConnectSession(const AbstractReflectSessionRef &session, uint32 ip,
                                               uint16 port) {
  ReflectServer *s = GetOwnerChecked("AddNewConnectSession");
  return s ? s->AddNewConnectSession(session, ip, port) : B_ERROR;
}

void ServerComponent::EndServer() {
  ReflectServer *s = GetOwnerChecked("EndServer");
  if (s) s->EndServer();
}

uint64 ServerComponent::GetServerUptime() const {
  ReflectServer *s = GetOwnerChecked("GetServerUptime");
  return s ? s->GetServerUptime() : 0;
}

uint32 ServerComponent::GetNumAvailableBytes() const {
  ReflectServer *s = GetOwnerChecked("GetNumAvailableBytes");
  return s ? s->GetNumAvailableBytes() : 0;
}

uint32 ServerComponent::GetMaxNumBytes() const {
  ReflectServer *s = GetOwnerChecked("GetMaxNumBytes");
  return s ? s->GetMaxNumBytes() : 0;
}

uint32 ServerComponent::GetNumUsedBytes() const {
  ReflectServer *s = GetOwnerChecked("GetNumUsedBytes");
  return s ? s->GetNumUsedBytes() : 0;
}

status_t ServerComponent::PutAcceptFactory(uint16 port, const ReflectSessionFactoryRef &factory) {
  ReflectServer *s = GetOwnerChecked("PutAcceptFactory");
  return s ? s->PutAcceptFactory(port, factory) : B_ERROR;
}

status_t ServerComponent::RemoveAcceptFactory(uint16 port) {
  ReflectServer *s = GetOwnerChecked("RemoveAcceptFactory");
  return s ? s->RemoveAcceptFactory(port) : B_ERROR;
}

}  // namespace narwen
