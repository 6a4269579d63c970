// A session that sits on one end of a socket pair and ends its server's loop when the other
// end goes away: the way a program (or a benchmark) stops a server running on another thread.
#ifndef TOOLS_NARWEND_STOPSESSION_H
#define TOOLS_NARWEND_STOPSESSION_H

#include "narwen/reflector/DumbReflectSession.h"

namespace narwen {

class StopSession : public DumbReflectSession {
 public:
  virtual bool ClientConnectionClosed() {
    EndServer();
    return true;
  }
  // It takes part in nothing else.
  virtual void MessageReceivedFromGateway(const MessageRef &, void *) {}
  virtual void MessageReceivedFromSession(AbstractReflectSession &, const MessageRef &, void *) {}
  virtual const char *GetTypeName() const { return "Stop"; }
};

}  // namespace narwen

#endif
