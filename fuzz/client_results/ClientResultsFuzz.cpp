// Random server messages into the server client's incoming half. The client is "connected"
// through a link that never runs, so replies (pongs) are built and dropped, and a query may be
// active. The input is a series of records: one control byte and one length-prefixed
// flattened message (4-byte little-endian length). Control bits 0-3 pick the what code the
// message is given (0 keeps its own; 1-8 the codes the client reads), bit 4 toggles the
// firewalled flag, bit 5 starts a query for everything, bit 6 stops it. Nothing may crash or
// leak, and every data result must reach the window as one bracketed batch.
#include <stddef.h>
#include <stdint.h>

#include "narwen/message/Message.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "narwen/system/Log.h"
#include "narwen/system/SetupSystem.h"
#include "tests/application/client/RecordingShareWindow.h"
#include "tests/application/client/TestClient.h"

using namespace narwen;

namespace {

const uint32 MAX_MESSAGE_SIZE = 1 << 20;

const uint32 _codes[] = {0,
                         kelvara::NET_CLIENT_CHAT_TEXT,
                         kelvara::NET_CLIENT_CONNECT_BACK_REQUEST,
                         kelvara::NET_CLIENT_PING,
                         kelvara::NET_CLIENT_PONG,
                         PR_RESULT_PARAMETERS,
                         PR_RESULT_DATAITEMS,
                         PR_RESULT_PONG,
                         kelvara::TRANSFER_BAN_NOTICE};

uint32 GetLE32(const uint8_t *p) {
  return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CompleteSetupSystem *setup = NULL;
  if (setup == NULL) {
    setup = new CompleteSetupSystem(false);
    (void)SetConsoleLogLevel(NARWEN_LOG_NONE);
  }

  clienttest::RecordingShareWindow window;
  {
    clienttest::TestClient client(&window, clienttest::TestClient::NULL_LINK);
    client.ConnectToServer("fuzz", 2960);
    size_t pos = 0;
    bool firewalled = false;
    while (size - pos >= 5) {
      const uint8 control = data[pos];
      const uint32 len = GetLE32(data + pos + 1);
      pos += 5;
      if (len > MAX_MESSAGE_SIZE || len > size - pos) break;
      if (control & 0x10) client.SetFirewalled(firewalled = !firewalled);
      if (control & 0x20) client.StartQuery("*", "*");
      if (control & 0x40) client.StopQuery();
      MessageRef msg = GetMessageFromPool(0);
      if (msg() != NULL && msg()->Unflatten(data + pos, len) == B_NO_ERROR) {
        const uint32 pick = control & 0x0F;
        if (pick > 0 && pick < sizeof(_codes) / sizeof(_codes[0])) msg()->what = _codes[pick];
        client.MessageReceived(msg);
      }
      pos += len;
      // Replies go to a link that drops them; forget them so a long input stays small.
      client.log.Clear();
    }
  }
  if (window.Count("BeginBatch") != window.Count("EndBatch")) __builtin_trap();
  return 0;
}
