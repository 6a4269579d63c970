// Random frames into storage sessions. Two sessions share one node tree in a server that runs
// no loop: the input is a series of records, each one selector byte (which session gets the
// frame; bit 7 of the first one grants every privilege) and one wire frame (8-byte header,
// flattened message). Each frame that unflattens is handled as if that session's client had
// sent it. Nothing may crash, hang or leak; everything is detached at the end of each input.
#include <stddef.h>
#include <stdint.h>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/message/Message.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"

using namespace narwen;

namespace {

const uint32 MAX_FRAME_BODY = 1 << 20;
const uint32 MAX_QUEUED_RESULTS = 256;  // results nobody sends are dropped beyond this

uint32 GetLE32(const uint8_t *p) {
  return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}

StorageReflectSession *AddSession(ReflectServer &server) {
  StorageReflectSession *s = new StorageReflectSession;
  s->SetGateway(AbstractMessageIOGatewayRef(new MessageIOGateway));
  if (server.AddNewSession(AbstractReflectSessionRef(s), -1) != B_NO_ERROR) return NULL;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CompleteSetupSystem *setup = NULL;
  if (setup == NULL) {
    setup = new CompleteSetupSystem(false);
    (void)SetConsoleLogLevel(NARWEN_LOG_NONE);
  }

  ReflectServer server;
  server.SetDoLogging(false);
  if (size > 0 && (data[0] & 0x80)) (void)server.GetCentralState().AddString("priv3", "*");
  if (size > 0 && (data[0] & 0x40)) (void)server.GetCentralState().AddInt32(PR_NAME_MAX_NODES_PER_SESSION, 50);
  StorageReflectSession *sessions[2] = {AddSession(server), AddSession(server)};

  size_t pos = 0;
  while (size - pos >= 9 && sessions[0] && sessions[1]) {
    StorageReflectSession *s = sessions[data[pos] & 1];
    const uint32 len = GetLE32(data + pos + 1);
    const uint32 enc = GetLE32(data + pos + 5);
    pos += 9;
    if (len > MAX_FRAME_BODY || len > size - pos) break;
    if (enc == 0x456E6330) {
      MessageRef msg = GetMessageFromPool(0);
      if (msg() && msg()->Unflatten(data + pos, len) == B_NO_ERROR && s->IsAttachedToServer())
        s->CallMessageReceivedFromGateway(msg, NULL);
    }
    pos += len;
    for (StorageReflectSession *q : sessions) {
      if (q->GetGateway() && q->GetGateway()->GetOutgoingMessageQueue().GetNumItems() > MAX_QUEUED_RESULTS)
        q->GetGateway()->GetOutgoingMessageQueue().Clear();
    }
  }
  server.Cleanup();
  return 0;
}
