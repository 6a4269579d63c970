// Feeds arbitrary bytes through the plain-text gateway. The first byte picks the read chunk,
// the budget and whether partial lines are flushed. Every delivered line must be free of line
// ends and no longer than the line bound, and the partial line must stay within the bound.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/FuzzDataIO.h"
#include "narwen/iogateway/PlainTextMessageIOGateway.h"

using namespace narwen;

namespace {

class CheckingReceiver : public AbstractGatewayMessageReceiver {
 public:
  void MessageReceivedFromGateway(const MessageRef &msg, void *) override {
    if (msg() == NULL || msg()->what != PR_COMMAND_TEXT_STRINGS) abort();
    String line;
    uint32 n = 0;
    for (; msg()->FindString(PR_NAME_TEXT_LINE, n, line) == B_OK; n++) {
      if (line.Length() > PLAIN_TEXT_MAX_LINE_LENGTH) abort();
      if (strchr(line.Cstr(), '\r') || strchr(line.Cstr(), '\n')) abort();
      bytes += line.Length();
    }
    if (n == 0) abort();
  }
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1024 * 1024) return 0;
  const uint8 mode = data[0];
  static const uint32 chunks[4] = {0xFFFFFFFFU, 1, 5, 3000};
  static const uint32 budgets[4] = {0xFFFFFFFFU, 1, 9, 2047};
  std::vector<uint8> copy(data + 1, data + size);
  FuzzDataIO *io = new FuzzDataIO(copy.data(), copy.size(), chunks[mode & 3]);
  PlainTextMessageIOGateway gw;
  gw.SetDataIO(DataIORef(io));
  gw.SetFlushPartialIncomingLines((mode & 0x10) != 0);
  CheckingReceiver r;
  const uint32 budget = budgets[(mode >> 2) & 3];
  for (size_t calls = 0; calls <= copy.size() + 2; calls++) {
    int32 got = gw.DoInput(r, budget);
    if (got < 0) break;
    if (got == 0) abort();
  }
  // Delivered text never exceeds what came in.
  if (r.bytes > copy.size()) abort();
  return 0;
}
