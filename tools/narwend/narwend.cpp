// narwend: a standalone reflection server built from narwen's own classes. Every accepted
// connection becomes a storage session of one shared node tree.
//
//   narwend [--port N] [--max-message-size BYTES]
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

void Usage(FILE *f) {
  fprintf(f, "usage: narwend [--port N] [--max-message-size BYTES]\n"
             "  --port N                  TCP port to listen on (default %u; 0 picks a free one)\n"
             "  --max-message-size BYTES  largest message a client may send (default %lu)\n",
          (unsigned)DEFAULT_PORT, (unsigned long)NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE);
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
  unsigned long port = DEFAULT_PORT;
  unsigned long maxMessageSize = NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE;
  for (int i = 1; i < argc; i++) {
    const char *v;
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    } else if ((v = OptionValue(argc, argv, i, "--port")) != NULL) {
      if (!ParseNumber(v, 0, 65535, port)) {
        fprintf(stderr, "narwend: bad port [%s]\n", v);
        return 2;
      }
    } else if ((v = OptionValue(argc, argv, i, "--max-message-size")) != NULL) {
      // A finite bound: all ones would mean no limit at all.
      if (!ParseNumber(v, 1, 0xFFFFFFFEUL, maxMessageSize)) {
        fprintf(stderr, "narwend: bad maximum message size [%s]\n", v);
        return 2;
      }
    } else {
      fprintf(stderr, "narwend: unknown argument [%s]\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }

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
    factory->SetMaxIncomingMessageSize((uint32)maxMessageSize);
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
