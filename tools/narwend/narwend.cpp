// narwend: a standalone reflection server built from narwen's own classes. Every accepted
// connection becomes a storage session of one shared node tree.
//
//   narwend [--port N] [--max-message-size BYTES] ...   (--help lists every option)
//
// It prints "narwend listening on port N" once it accepts connections and runs until SIGINT
// or SIGTERM, then detaches every session and exits.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/system/SetupSystem.h"
#include "narwen/zlib/ZLibCodec.h"
#include "tools/narwend/StopSession.h"

using namespace narwen;

namespace {

const uint16 DEFAULT_PORT = 2960;

// SIGINT and SIGTERM are blocked in every thread and taken by one thread in sigwait(), which
// then shuts down its end of a socket pair; the server's session on the other end sees the
// connection close and ends the loop. Waiting for the signal in a thread of its own (rather
// than in a handler) keeps the loop's thread free of anything a handler may not do.
void WaitForStopSignal(const sigset_t *signals, int stopSocket) {
  int sig = 0;
  (void)sigwait(signals, &sig);
  (void)shutdown(stopSocket, SHUT_RDWR);
}

// Every option takes a whole number; the table gives its bounds, its default and its help line,
// so that --help always lists every option with the default it has.
struct Option {
  const char *name;
  const char *valueName;
  unsigned long lo, hi;
  unsigned long value;  // the default until the command line sets it
  const char *help;
};

enum {
  OPT_PORT,
  OPT_MAX_MESSAGE_SIZE,
  OPT_MAX_SUBSCRIPTIONS,
  OPT_MAX_OUTPUT_BYTES,
  OPT_MAX_CONNECTIONS_PER_ADDRESS,
  OPT_MESSAGE_TIMEOUT,
  NUM_OPTIONS
};

Option _options[NUM_OPTIONS] = {
    {"--port", "N", 0, 65535, DEFAULT_PORT, "TCP port to listen on (0 picks a free one)"},
    // A finite bound: all ones would mean no limit at all.
    {"--max-message-size", "BYTES", 1, 0xFFFFFFFEUL, NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE,
     "largest message a client may send"},
    {"--max-subscriptions", "N", 1, 0x7FFFFFFFUL, 1000,
     "subscription paths one client may hold; more are refused"},
    {"--max-output-bytes", "BYTES", 1, 0xFFFFFFFFUL, 32UL * 1024 * 1024,
     "bytes held for a client that does not read; beyond it the client is dropped"},
    {"--max-connections-per-address", "N", 1, 0xFFFFFFFEUL, 16,
     "connections at a time from one IP address; more are refused"},
    {"--message-timeout", "SECONDS", 1, 86400, 120,
     "time a message may take to arrive once its first byte came; slower clients are dropped"},
};

void Usage(FILE *f) {
  fprintf(f, "usage: narwend [options]\n");
  for (const Option &o : _options) {
    char left[64];
    snprintf(left, sizeof(left), "%s %s", o.name, o.valueName);
    fprintf(f, "  %-32s %s (default %lu)\n", left, o.help, o.value);
  }
}

// A whole decimal number in [lo, hi].
bool ParseNumber(const char *text, unsigned long lo, unsigned long hi, unsigned long &ret) {
  if (text == NULL || *text < '0' || *text > '9') return false;
  errno = 0;
  char *end = NULL;
  const unsigned long v = strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  ret = v;
  return true;
}

// "--name value" or "--name=value"; advances i past what it used.
const char *OptionValue(int argc, char **argv, int &i, const char *name) {
  const size_t n = strlen(name);
  if (strncmp(argv[i], name, n) != 0) return NULL;
  if (argv[i][n] == '=') return argv[i] + n + 1;
  if (argv[i][n] == '\0' && i + 1 < argc) return argv[++i];
  return NULL;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    bool known = false;
    for (Option &o : _options) {
      const char *v = OptionValue(argc, argv, i, o.name);
      if (v == NULL) continue;
      if (!ParseNumber(v, o.lo, o.hi, o.value)) {
        fprintf(stderr, "narwend: bad value for %s [%s]\n", o.name, v);
        return 2;
      }
      known = true;
      break;
    }
    if (!known) {
      fprintf(stderr, "narwend: unknown argument [%s]\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  const unsigned long port = _options[OPT_PORT].value;

  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // stopper ever takes these signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  (void)pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  CompleteSetupSystem setup;
  int ret = 0;
  {
    ReflectServer server;
    StorageReflectSessionFactory *factory = new StorageReflectSessionFactory;
    factory->SetMaxIncomingMessageSize((uint32)_options[OPT_MAX_MESSAGE_SIZE].value);
    (void)server.GetCentralState().AddInt32(PR_NAME_MAX_SUBSCRIPTIONS_PER_SESSION,
                                            (int32)_options[OPT_MAX_SUBSCRIPTIONS].value);
    server.SetMaxSessionHeldBytes(_options[OPT_MAX_OUTPUT_BYTES].value);
    server.SetMaxSessionsPerAddress((uint32)_options[OPT_MAX_CONNECTIONS_PER_ADDRESS].value);
    server.SetMaxFrameArrivalMicros((uint64)_options[OPT_MESSAGE_TIMEOUT].value * 1000000);
    if (server.PutAcceptFactory((uint16)port, ReflectSessionFactoryRef(factory)) != B_NO_ERROR) {
      fprintf(stderr, "narwend: cannot listen on port %lu\n", port);
      server.Cleanup();
      return 1;
    }
    uint16 boundPort = (uint16)port;
    {
      FactoryTableIterator fit = server.GetFactories();
      (void)fit.GetNextKey(boundPort);
    }

    int serverEnd = -1, signalEnd = -1;
    if (CreateConnectedSocketPair(serverEnd, signalEnd, false, false) != 0 ||
        server.AddNewSession(AbstractReflectSessionRef(new StopSession), serverEnd) != B_NO_ERROR) {
      fprintf(stderr, "narwend: cannot set up the stop channel\n");
      if (serverEnd >= 0) CloseSocket(serverEnd);
      if (signalEnd >= 0) CloseSocket(signalEnd);
      server.Cleanup();
      return 1;
    }
    std::thread stopper(WaitForStopSignal, &stopSignals, signalEnd);
    printf("narwend listening on port %u\n", (unsigned)boundPort);
    fflush(stdout);

    ret = (server.ServerProcessLoop() == B_NO_ERROR) ? 0 : 1;
    // When the loop ended by itself, the stopper still waits: hand it the signal it waits for.
    (void)kill(getpid(), SIGTERM);
    stopper.join();
    server.Cleanup();
    CloseSocket(signalEnd);
  }
  return ret;
}
