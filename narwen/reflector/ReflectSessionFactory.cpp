/*
 * Passes a factory's message on by calling each recipient directly, one after another, so a
 * broadcast returns only after their handlers have run; while the factory has no owner it does
 * nothing.
 */
#include "narwen/reflector/ReflectSessionFactory.h"

#include "narwen/reflector/ReflectServer.h"

namespace narwen {

ReflectSessionFactory::ReflectSessionFactory() : _port(0), _socket(-1), _acceptResumeAt(0), _acceptBackoff(0) {}

void ReflectSessionFactory::BroadcastToAllSessions(const MessageRef &msg, void *userData) {
  ReflectServer *s = GetOwner();
  if (s == NULL) return;
  SessionTableIterator iter = s->GetSessions();
  // This reference keeps the session alive through its handler, even if the handler makes the
  // server let go of it.
  AbstractReflectSessionRef next;
  while (iter.GetNextValue(next) == B_NO_ERROR) {
    if (next()) next()->MessageReceivedFromFactory(*this, msg, userData);
  }
}

void ReflectSessionFactory::BroadcastToAllFactories(const MessageRef &msg, void *userData, bool includeSelf) {
  ReflectServer *s = GetOwner();
  if (s == NULL) return;
  FactoryTableIterator iter = s->GetFactories();
  ReflectSessionFactoryRef next;
  while (iter.GetNextValue(next) == B_NO_ERROR) {
    ReflectSessionFactory *f = next();
    if (f && (includeSelf || f != this)) f->MessageReceivedFromFactory(*this, msg, userData);
  }
}

}  // namespace narwen
