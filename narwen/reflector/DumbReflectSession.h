// The trivial session: everything its peer sends goes to every other session of the server,
// and everything another session sends it goes to its peer.
#ifndef NARWEN_REFLECTOR_DUMBREFLECTSESSION_H
#define NARWEN_REFLECTOR_DUMBREFLECTSESSION_H

#include "narwen/reflector/AbstractReflectSession.h"
#include "narwen/reflector/ReflectSessionFactory.h"

namespace narwen {

class DumbReflectSession : public AbstractReflectSession {
 public:
  DumbReflectSession() : _reflectToSelf(false) {}
  virtual ~DumbReflectSession() {}

  // Broadcasts the message to all sessions, this one only when reflect-to-self is set.
  virtual void MessageReceivedFromGateway(const MessageRef &msg, void *userData);
  // Queues the message for this session's peer.
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                          void *userData);
  virtual const char *GetTypeName() const { return "Dumb Session"; }

  void SetReflectToSelf(bool reflectToSelf) { _reflectToSelf = reflectToSelf; }
  bool GetReflectToSelf() const { return _reflectToSelf; }

 private:
  bool _reflectToSelf;
};

class DumbReflectSessionFactory : public ReflectSessionFactory {
 public:
  DumbReflectSessionFactory() {}
  virtual ~DumbReflectSessionFactory() {}
  // A new DumbReflectSession; NULL when out of memory.
  virtual AbstractReflectSessionRef CreateSession(const String &clientHostIP);
};

}  // namespace narwen

#endif
