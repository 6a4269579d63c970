// Feeds arbitrary bytes, as a peer would send them, through the framed gateway reading from an
// in-memory stream. The first byte picks the read pattern: how many bytes each read of the
// stream hands out, the byte budget of each input call, and whether a small incoming limit is
// set. Plain and compressed frames are both reachable (the files in seeds/ start from both).
// Every message the gateway delivers must flatten and read back; the gateway must end every
// input call.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/FuzzDataIO.h"
#include "narwen/iogateway/MessageIOGateway.h"

using namespace narwen;

namespace {

class CheckingReceiver : public AbstractGatewayMessageReceiver {
 public:
  void MessageReceivedFromGateway(const MessageRef &msg, void *) override {
    if (msg() == NULL) abort();
    std::vector<uint8> flat(msg()->FlattenedSize());
    msg()->Flatten(flat.data());
    Message again;
    if (again.Unflatten(flat.data(), (uint32)flat.size()) != B_OK) abort();
    count++;
  }
  size_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4 * 1024 * 1024) return 0;
  const uint8 mode = data[0];
  static const uint32 chunks[4] = {0xFFFFFFFFU, 1, 7, 4096};
  static const uint32 budgets[4] = {0xFFFFFFFFU, 1, 13, 100000};
  // An exact-size copy, so that any read past the end is seen by the sanitizer.
  std::vector<uint8> copy(data + 1, data + size);
  FuzzDataIO *io = new FuzzDataIO(copy.data(), copy.size(), chunks[mode & 3]);
  MessageIOGateway gw;
  gw.SetDataIO(DataIORef(io));
  if (mode & 0x10) gw.SetMaxIncomingMessageSize(1024);
  CheckingReceiver r;
  const uint32 budget = budgets[(mode >> 2) & 3];
  // Every call moves at least one byte or fails, so this ends within size + 2 calls.
  for (size_t calls = 0; calls <= copy.size() + 2; calls++) {
    int32 got = gw.DoInput(r, budget);
    if (got < 0) break;
    if (got == 0) abort();  // a call that moved nothing with bytes left (or a closed peer)
  }
  if (!gw.IsHosed()) abort();  // the stream always ends in a failed read
  return 0;
}
