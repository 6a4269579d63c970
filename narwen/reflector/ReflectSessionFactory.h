// A factory listens on one port while attached and makes a session for every connection that
// the server accepts there.
#ifndef NARWEN_REFLECTOR_REFLECTSESSIONFACTORY_H
#define NARWEN_REFLECTOR_REFLECTSESSIONFACTORY_H

#include "narwen/reflector/AbstractReflectSession.h"
#include "narwen/reflector/ServerComponent.h"

namespace narwen {

class ReflectSessionFactory : public ServerComponent {
 public:
  ReflectSessionFactory();
  virtual ~ReflectSessionFactory() {}

  // A new session for a connection from the dotted address, or NULL to refuse it.
  virtual AbstractReflectSessionRef CreateSession(const String &clientHostIP) = 0;

  // The port it listens on while attached; 0 while detached.
  uint16 GetPort() const { return _port; }
  // The listening socket while attached; -1 while detached.
  int GetAcceptSocket() const { return _socket; }

  // MessageReceivedFromFactory on every session of the server, or on every factory (this
  // one only with includeSelf).
  void BroadcastToAllSessions(const MessageRef &msg, void *userData = NULL);
  void BroadcastToAllFactories(const MessageRef &msg, void *userData = NULL, bool includeSelf = true);

 private:
  friend class ReflectServer;

  uint16 _port;
  int _socket;
  // Accepting is suspended until this time after the process ran out of descriptors, so that
  // a listening socket that stays readable cannot make the loop spin. 0: not suspended.
  uint64 _acceptResumeAt;
  uint64 _acceptBackoff;
};

}  // namespace narwen

#endif
