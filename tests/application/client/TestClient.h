// A server client for tests: its clock is the test's when set, and its link thread may be the
// real one, a real one that records every command the client gives it, or a link that never
// runs and only records what would have been sent (so that a client "connected" to nothing can
// be driven from the test's own thread, with no looper and no timing involved).
#ifndef TESTS_APPLICATION_CLIENT_TESTCLIENT_H
#define TESTS_APPLICATION_CLIENT_TESTCLIENT_H

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "application/client/DodirOruClient.h"
#include "narwen/threads/BThread.h"
#include "narwen/threads/MessageTransceiverThread.h"
#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/storage/Directory.h"

namespace clienttest {

// Every command a link was given, in order. A send ('mcc0') is logged with the message it
// carries.
class CommandLog {
 public:
  struct Command {
    uint32 what;
    narwen::MessageRef msg;  // the message to send, for 'mcc0'; else an empty one of the code
  };
  void Add(uint32 what, const narwen::MessageRef &msg) {
    std::lock_guard<std::mutex> g(_mutex);
    _commands.push_back(Command{what, msg});
  }
  std::vector<Command> Get() const {
    std::lock_guard<std::mutex> g(_mutex);
    return _commands;
  }
  // The what codes of the messages sent ('mcc0' commands only), in order.
  std::vector<uint32> SentWhats() const {
    std::vector<uint32> r;
    for (const Command &c : Get())
      if (c.what == narwen::TRANSCEIVER_COMMAND_SEND_MESSAGE && c.msg()) r.push_back(c.msg()->what);
    return r;
  }
  std::vector<narwen::MessageRef> Sent() const {
    std::vector<narwen::MessageRef> r;
    for (const Command &c : Get())
      if (c.what == narwen::TRANSCEIVER_COMMAND_SEND_MESSAGE && c.msg()) r.push_back(c.msg);
    return r;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(_mutex);
    _commands.clear();
  }

 private:
  mutable std::mutex _mutex;
  std::vector<Command> _commands;
};

// A real link thread that logs each command on its way in.
class RecordingLink : public narwen::MessageTransceiverThread {
 public:
  explicit RecordingLink(CommandLog *log) : _log(log) {}
  status_t SendMessageToInternalThread(const narwen::MessageRef &cmd) override {
    Log(cmd);
    return narwen::MessageTransceiverThread::SendMessageToInternalThread(cmd);
  }

 protected:
  void Log(const narwen::MessageRef &cmd) {
    if (cmd() == NULL) return;
    narwen::MessageRef inner;
    if (cmd()->what == narwen::TRANSCEIVER_COMMAND_SEND_MESSAGE && cmd()->FindMessage("mssg", inner) == 0)
      _log->Add(cmd()->what, inner);
    else  // only the code: a logged drain tag would never be released, so never reported
      _log->Add(cmd()->what, narwen::GetMessageFromPool(cmd()->what));
  }
  CommandLog *_log;
};

// A link that never starts a thread: it accepts every command, logs it and drops it. Events
// are whatever the test puts into its reply queue (TestClient::InjectEvent).
class NullLinkBase : public RecordingLink {
 public:
  // With failStart, the thread "cannot be started".
  NullLinkBase(CommandLog *log, bool failStart) : RecordingLink(log), _failStart(failStart) {}
  status_t StartInternalThread() override { return _failStart ? -1 : 0; }
  status_t AddNewConnectSession(const narwen::String &, uint16,
                                        const narwen::AbstractReflectSessionRef &) override {
    return 0;
  }
  status_t SendMessageToSessions(const narwen::MessageRef &msg, const char *) override {
    _log->Add(narwen::TRANSCEIVER_COMMAND_SEND_MESSAGE, msg);
    return 0;
  }
  status_t SendMessageToInternalThread(const narwen::MessageRef &cmd) override {
    Log(cmd);
    return 0;
  }

 private:
  bool _failStart;
};
typedef narwen::BThread<NullLinkBase> NullLink;

// The names of a message's fields, in order.
inline std::vector<std::string> FieldNames(const narwen::Message &m) {
  std::vector<std::string> r;
  narwen::MessageFieldNameIterator it(m);
  const narwen::String *n;
  while ((n = it.GetNextFieldNameString()) != NULL) r.push_back(n->Cstr());
  return r;
}

// A string field's first value, "<none>" when there is none.
inline std::string StringField(const narwen::Message &m, const char *name) {
  const char *s;
  return m.FindString(name, &s) == 0 ? s : "<none>";
}

class TestClient : public kelvara::DodirOruClient {
 public:
  enum LinkKind { REAL_LINK, RECORDING_LINK, NULL_LINK, FAILING_LINK };

  TestClient(kelvara::ShareWindowInterface *window, LinkKind kind, int32 acceptPort = 7000)
      : kelvara::DodirOruClient(window, BDirectory(), acceptPort), _kind(kind) {}

  // The time the client sees; 0 means the real clock.
  std::atomic<bigtime_t> now{0};
  CommandLog log;

  // With the null link: queues the event as its thread would and hands the client the signal,
  // on the caller's thread. False when there is no link.
  bool InjectEvent(uint32 code, const narwen::MessageRef &optMsg = narwen::MessageRef()) {
    if (!IsLinkPresent() || _lastLink == NULL) return false;
    narwen::MessageRef ev = narwen::GetMessageFromPool(code);
    if (ev() == NULL || (optMsg() && ev()->AddMessage("mssg", optMsg) != 0)) return false;
    if (_lastLink->SendMessageToOwner(ev) != 0) return false;
    BMessage signal(narwen::LINK_THREAD_SIGNAL);
    signal.AddPointer("source", static_cast<const void *>(_lastLink));
    MessageReceived(&signal);
    return true;
  }
  using kelvara::DodirOruClient::MessageReceived;

 protected:
  bigtime_t GetSystemTime() const override {
    const bigtime_t n = now.load();
    return n ? n : system_time();
  }
  narwen::MessageTransceiverThread *CreateLinkThread() override {
    switch (_kind) {
      case NULL_LINK:
      case FAILING_LINK:
        return _lastLink = new (std::nothrow) NullLink(BMessenger(), &log, _kind == FAILING_LINK);
      case RECORDING_LINK:
        return _lastLink = new (std::nothrow) narwen::BThread<RecordingLink>(BMessenger(this), &log);
      default:
        return _lastLink = kelvara::DodirOruClient::CreateLinkThread();
    }
  }

 private:
  LinkKind _kind;
  narwen::MessageTransceiverThread *_lastLink = NULL;
};

}  // namespace clienttest

#endif
