// A loopback port that was free a moment ago, for tests and benchmarks that start a server
// process on a port of their own: bind port 0, read what was chosen, close.
#ifndef TESTS_FREEPORT_H
#define TESTS_FREEPORT_H

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

inline unsigned short PickFreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  struct sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  unsigned short port = 0;
  if (::bind(s, (struct sockaddr *)&a, sizeof(a)) == 0 && ::getsockname(s, (struct sockaddr *)&a, &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

}  // namespace testsupport

#endif
