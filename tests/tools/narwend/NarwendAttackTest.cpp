// Hostile peers against the built narwend, each case on a server of its own, while a good
// client pings through it the whole time. Each case checks that the attacker was refused or
// dropped and that the good client got every answer in order; it prints the good client's
// worst round trip and the server's peak memory (printed, never asserted).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "narwen/message/MessageNesting.h"
#include "narwen/regex/QueryFilter.h"
#include "narwen/zlib/ZLibCodec.h"
#include "tests/narwen/reflector/StorageTestUtil.h"
#include "tests/tools/narwend/NarwendTestUtil.h"

using namespace narwen;
using namespace storagetest;
using narwendtest::Narwend;
using narwendtest::PickFreePort;

namespace {

typedef std::chrono::steady_clock Clock;

// Pings back to back on a connection of its own until stopped; every pong must come, in
// order, and the slowest round trip is kept.
class Pinger {
 public:
  Pinger() : _stop(false), _sent(0), _answered(0), _worstMicros(0), _lost(false) {}
  ~Pinger() { Stop(); }
  bool Start(uint16 port) {
    if (!_client.Connect(port)) return false;
    _thread = std::thread([this]() { Run(); });
    return true;
  }
  void Stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }
  // Waits until a ping sent after this call was answered: the server still answers.
  bool WaitForAnotherAnswer(int maxMillis) {
    const int32 target = _sent + 1;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(maxMillis);
    while (_answered < target && !_lost && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return _answered >= target;
  }
  int32 GetSent() const { return _sent; }
  int32 GetAnswered() const { return _answered; }
  bool LostAny() const { return _lost; }
  double GetWorstMillis() const { return (double)_worstMicros / 1000.0; }

 private:
  void Run() {
    for (int32 seq = 0; !_stop; seq++) {
      Message ping(PR_COMMAND_PING);
      (void)ping.AddInt32("seq", seq);
      const Clock::time_point t0 = Clock::now();
      if (!_client.Send(ping)) {
        _lost = true;
        return;
      }
      _sent++;
      MessageRef pong = _client.Receive(60000);
      int32 got = -1;
      if (pong() == NULL || pong()->what != PR_RESULT_PONG || pong()->FindInt32("seq", &got) != 0 || got != seq) {
        _lost = true;
        return;
      }
      _answered++;
      const long long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
      if (us > _worstMicros) _worstMicros = us;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // pacing, not waiting
    }
  }

  Client _client;
  std::thread _thread;
  std::atomic<bool> _stop;
  std::atomic<int32> _sent, _answered;
  std::atomic<long long> _worstMicros;
  std::atomic<bool> _lost;
};

// A raw socket's fate: true when the server closed it (EOF or reset) within the limit; what
// arrives before the close is read and dropped.
bool WaitClosed(int fd, int maxMillis) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(maxMillis);
  char buf[65536];
  while (Clock::now() < until) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
    if (r <= 0) return true;
  }
  return false;
}

// How many of the sockets the server closed, waiting until `expected` were or the limit passed.
size_t CountClosed(const std::vector<int> &fds, size_t expected, int maxMillis) {
  std::vector<bool> closed(fds.size(), false);
  size_t n = 0;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(maxMillis);
  while (n < expected && Clock::now() < until) {
    std::vector<struct pollfd> ps;
    std::vector<size_t> idx;
    for (size_t i = 0; i < fds.size(); i++) {
      if (closed[i]) continue;
      ps.push_back({fds[i], POLLIN, 0});
      idx.push_back(i);
    }
    if (::poll(ps.data(), ps.size(), 50) <= 0) continue;
    for (size_t k = 0; k < ps.size(); k++) {
      if (!(ps[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t r = ::recv(ps[k].fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (r <= 0) {
        closed[idx[k]] = true;
        n++;
      }
    }
  }
  return n;
}

int RawConnect(uint16 port) {
  return narwen::Connect(LOCALHOST_IP_ADDRESS, port, NULL, NULL, true, (uint64)-1);
}

void CloseAll(std::vector<int> &fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Room for a thousand sockets and more in this process (and in the narwend it starts); the
// number of connections an attack may open here, at most `wanted`.
size_t RaiseDescriptorLimit(size_t wanted) {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  const rlim_t want = (r.rlim_max == RLIM_INFINITY || r.rlim_max > 8192) ? 8192 : r.rlim_max;
  if (r.rlim_cur < want) {
    r.rlim_cur = want;
    (void)setrlimit(RLIMIT_NOFILE, &r);
    (void)getrlimit(RLIMIT_NOFILE, &r);
  }
  const size_t room = (r.rlim_cur > 64) ? (size_t)r.rlim_cur - 64 : 0;  // what the test itself uses
  if (room < wanted) printf("  [descriptor limit: %zu connections instead of %zu]\n", room, wanted);
  return (room < wanted) ? room : wanted;
}

// A fixed receive buffer, so that the kernel does not take up what the server queues; not
// below the loopback segment size, where the window would only open again on a slow probe.
void SmallReceiveBuffer(int fd) {
  const int small = 128 * 1024;
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
}

std::string Repeat(const char *unit, size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

Message SetData(const std::string &path, const Message &data) {
  Message m(PR_COMMAND_SETDATA);
  (void)m.AddMessage(path.c_str(), GetMessageFromPool(data));
  return m;
}


// Everything an attack case needs: the server's port and its log.
struct Target {
  uint16 port;
  Narwend *daemon;
};

struct Attack {
  const char *name;
  std::vector<std::string> options;  // narwend options besides the port
  std::function<void(const Target &)> run;
};

void PrintTo(const Attack &a, std::ostream *os) { *os << a.name; }

// --- The attacks -------------------------------------------------------------------------------

// A nested wildcard clause that a backtracking matcher would take seconds per name on.
void NestedWildcardClause(const Target &t) {
  Client owner, attacker;
  ASSERT_TRUE(owner.Connect(t.port));
  ASSERT_TRUE(attacker.Connect(t.port));
  Message data(1);
  (void)data.AddInt32("v", 1);
  ASSERT_TRUE(owner.Send(SetData(Repeat("x", 1500), data)));
  ASSERT_TRUE(owner.Drain().empty());
  const char *clause = "*/*/((?{1\\,300}){1\\,300})";
  Message get(PR_COMMAND_GETDATA);
  (void)get.AddString(PR_NAME_KEYS, clause);
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool((std::string("SUBSCRIBE:") + clause).c_str(), true);
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(attacker.Send(get));
    ASSERT_TRUE(attacker.Send(sub));
  }
  // Refused as a pattern that does not compile: nothing matches, and the answers come.
  EXPECT_TRUE(ResultPaths(attacker.Drain()).empty());
  ASSERT_TRUE(owner.Send(SetData(Repeat("x", 1500), data)));  // a change the subscription would see
  ASSERT_TRUE(owner.Drain().empty());
  EXPECT_TRUE(ResultPaths(attacker.Drain()).empty());
}

// A regular-expression filter that an unanchored backtracking search takes quadratic time on.
void RegexFilterOverALongValue(const Target &t) {
  Client owner, attacker;
  ASSERT_TRUE(owner.Connect(t.port));
  ASSERT_TRUE(attacker.Connect(t.port));
  Message noC(1), withC(1);
  (void)noC.AddString("s", Repeat("ab", 100000).c_str());
  (void)withC.AddString("s", (Repeat("ab", 100000) + "c").c_str());
  ASSERT_TRUE(owner.Send(SetData("long/no", noC)));
  ASSERT_TRUE(owner.Send(SetData("long/yes", withC)));
  ASSERT_TRUE(owner.Drain().empty());
  Message filter;
  ASSERT_EQ(0, StringQueryFilter("s", SQF_OP_REGEX_MATCH, "(a|b)*c").SaveToArchive(filter));
  Message get(PR_COMMAND_GETDATA);
  (void)get.AddString(PR_NAME_KEYS, "long/*");
  (void)get.AddMessage(PR_NAME_FILTERS, filter);
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(attacker.Send(get));
    std::vector<std::string> paths = ResultPaths(attacker.Drain());
    ASSERT_EQ(1u, paths.size());  // the right answer, every time
    EXPECT_NE(std::string::npos, paths[0].find("/long/yes"));
  }
}

// A subscriber that never reads while another client publishes.
void SubscriberThatNeverReads(const Target &t) {
  Client publisher;
  ASSERT_TRUE(publisher.Connect(t.port));
  const int attacker = RawConnect(t.port);
  ASSERT_GE(attacker, 0);
  SmallReceiveBuffer(attacker);
  Message sub(PR_COMMAND_SETPARAMETERS);
  (void)sub.AddBool("SUBSCRIBE:pub/*", true);
  const std::vector<uint8> frame = MakeFrame(sub);
  ASSERT_EQ((ssize_t)frame.size(), ::send(attacker, frame.data(), frame.size(), MSG_NOSIGNAL));
  Message data(1);
  (void)data.AddString("blob", Repeat("0123456789", 64 * 1024).c_str());
  // Well beyond the bound and what the sockets buffer on the way.
  for (int i = 0; i < 1000; i++) {
    ASSERT_TRUE(publisher.Send(SetData("pub/n" + std::to_string(i % 8), data)));
    if (i % 50 == 49) {
      ASSERT_TRUE(publisher.Drain().empty());  // the publisher reads
    }
  }
  EXPECT_TRUE(WaitClosed(attacker, 30000));
  EXPECT_EQ(1, t.daemon->WaitForLines("bytes held for a client that does not read", 1));
  ::close(attacker);
}

// Small compressed pings that expand to nearly the largest message each, never read.
void CompressedPingsThatInflate(const Target &t) {
  const int attacker = RawConnect(t.port);
  ASSERT_GE(attacker, 0);
  SmallReceiveBuffer(attacker);
  Message ping(PR_COMMAND_PING);
  (void)ping.AddString("zeros", Repeat("0", 15 * 1024 * 1024).c_str());
  std::vector<uint8> flat(ping.FlattenedSize());
  ping.Flatten(flat.data());
  ZLibCodec codec(9);
  size_t wire = 0;
  for (int i = 0; i < 8; i++) {
    ByteBufferRef block = codec.Deflate(flat.data(), (uint32)flat.size(), false);
    ASSERT_TRUE(block() != NULL);
    std::vector<uint8> frame(8 + block()->GetNumBytes());
    const uint32 len = block()->GetNumBytes(), enc = 0x456E6339;  // 'Enc9'
    for (int b = 0; b < 4; b++) {
      frame[b] = (uint8)(len >> (8 * b));
      frame[4 + b] = (uint8)(enc >> (8 * b));
    }
    memcpy(frame.data() + 8, block()->GetBuffer(), len);
    if (::send(attacker, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t)frame.size()) break;
    wire += frame.size();
  }
  printf("  [compressed pings: %zu bytes on the wire, %zu bytes each inflated]\n", wire / 8, flat.size());
  EXPECT_TRUE(WaitClosed(attacker, 30000));
  EXPECT_EQ(1, t.daemon->WaitForLines("bytes held for a client that does not read", 1));
  ::close(attacker);
}

// A thousand idle connections from one address, then a burst of refused ones: all beyond the
// address bound are closed, and the refusals are logged at a bounded rate.
void IdleConnectionsFromOneAddress(const Target &t) {
  const size_t n = RaiseDescriptorLimit(1017);
  std::vector<int> fds;
  for (size_t i = 0; i < n; i++) {
    const int fd = RawConnect(t.port);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  ASSERT_EQ(n, fds.size());
  ASSERT_GT(n, 15u);
  // The good client is one of the 16 the address may have.
  EXPECT_EQ(fds.size() - 15, CountClosed(fds, fds.size() - 15, 30000));
  EXPECT_LE(t.daemon->CountLines("refused"), 10);
  CloseAll(fds);
}

// A client that sends one byte a while: dropped once its message took too long.
void OneByteAtATime(const Target &t) {
  const int attacker = RawConnect(t.port);
  ASSERT_GE(attacker, 0);
  Message m(PR_COMMAND_PING);
  (void)m.AddString("x", Repeat("y", 1000).c_str());
  const std::vector<uint8> frame = MakeFrame(m);
  bool closed = false;
  for (size_t i = 0; i < frame.size() && !closed; i++) {
    if (::send(attacker, &frame[i], 1, MSG_NOSIGNAL) != 1) break;
    closed = WaitClosed(attacker, 200);  // the pause between two bytes
  }
  EXPECT_TRUE(closed || WaitClosed(attacker, 10000));
  EXPECT_EQ(1, t.daemon->WaitForLines("took more than", 1));
  ::close(attacker);
}

// A burst of a thousand connects: the listen queue holds them, and each is accepted and
// answered.
void BurstOfConnects(const Target &t) {
  const size_t n = RaiseDescriptorLimit(1000);
  const Clock::time_point t0 = Clock::now();
  std::vector<int> fds;
  for (size_t i = 0; i < n; i++) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    (void)fcntl(fd, F_SETFL, O_NONBLOCK);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(t.port);
    const int r = ::connect(fd, (struct sockaddr *)&a, sizeof(a));
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
    fds.push_back(fd);
  }
  // Each sends a ping as soon as it is connected and waits for the pong.
  const std::vector<uint8> ping = MakeFrame(Message(PR_COMMAND_PING));
  std::vector<int> state(fds.size(), 0);  // 0 connecting, 1 ping sent, 2 answered, 3 closed
  size_t answered = 0, closed = 0;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
  while (answered + closed < fds.size() && Clock::now() < until) {
    std::vector<struct pollfd> ps;
    for (size_t i = 0; i < fds.size(); i++)
      ps.push_back({fds[i], (short)(state[i] == 0 ? POLLOUT : (state[i] == 1 ? POLLIN : 0)), 0});
    if (::poll(ps.data(), ps.size(), 100) <= 0) continue;
    for (size_t i = 0; i < fds.size(); i++) {
      if (state[i] == 0 && (ps[i].revents & POLLOUT)) {
        if (::send(fds[i], ping.data(), ping.size(), MSG_NOSIGNAL) == (ssize_t)ping.size()) state[i] = 1;
      } else if (state[i] == 1 && (ps[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        uint8 buf[256];
        const ssize_t r = ::recv(fds[i], buf, sizeof(buf), MSG_DONTWAIT);
        if (r > 0) {
          state[i] = 2;
          answered++;
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          state[i] = 3;
          closed++;
        }
      }
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  printf("  [%zu connects: %zu answered, %zu closed after %.0f ms]\n", fds.size(), answered, closed, ms);
  EXPECT_EQ(fds.size(), answered + closed);  // none left waiting
#if !KELVARA_NET_SERVER
  EXPECT_EQ(fds.size(), answered);
#else
  // That socket layer's descriptor sets hold 256: the rest are closed as they are accepted.
  EXPECT_GT(answered, fds.size() / 5);
#endif
  CloseAll(fds);
}

// Replies that would nest deeper than a reader accepts: a deep node chain's data tree and a
// bounce of a message at the nesting bound. Both answers must arrive and be readable.
void DeepReplies(const Target &t) {
  Client c;
  ASSERT_TRUE(c.Connect(t.port));
  std::string deep = "d";
  for (int i = 1; i < 50; i++) deep += "/d";
  Message data(1);
  (void)data.AddInt32("v", 1);
  ASSERT_TRUE(c.Send(SetData(deep, data)));
  Message trees(PR_COMMAND_GETDATATREES);
  (void)trees.AddString(PR_NAME_KEYS, "*/*/d");
  ASSERT_TRUE(c.Send(trees));
  // A bounce wraps the command once more.
  ASSERT_TRUE(c.Send(*Nested(END_PR_COMMANDS, MAX_MESSAGE_NESTING_DEPTH)()));
  std::vector<MessageRef> got;
  ASSERT_TRUE(c.Drain(got));  // an unreadable reply would end the connection here
  std::vector<uint32> whats;
  for (const MessageRef &r : got) whats.push_back(r()->what);
  EXPECT_EQ((std::vector<uint32>{PR_RESULT_DATATREES, PR_RESULT_UNIMPLEMENTED}), whats);
}

// One client asks for a hundred thousand subscriptions, then leaves.
void HundredThousandSubscriptions(const Target &t) {
  Client c;
  ASSERT_TRUE(c.Connect(t.port));
  Message sub(PR_COMMAND_SETPARAMETERS);
  for (int i = 0; i < 100000; i++) (void)sub.AddBool(("SUBSCRIBE:s" + std::to_string(i) + "/*").c_str(), true);
  (void)sub.AddBool(PR_NAME_SUBSCRIBE_QUIETLY, true);
  ASSERT_TRUE(c.Send(sub));
  ASSERT_TRUE(c.Send(Message(PR_COMMAND_GETPARAMETERS)));
  std::vector<MessageRef> got;
  ASSERT_TRUE(c.Drain(got, 60000));
  ASSERT_EQ(1u, got.size());
  uint32 subscriptions = 0;
  MessageFieldNameIterator it(*got[0]());
  const String *n;
  while ((n = it.GetNextFieldNameString()) != NULL)
    if (n->StartsWith("SUBSCRIBE:")) subscriptions++;
  EXPECT_EQ(1000u, subscriptions);  // narwend's default bound
  EXPECT_EQ(1, t.daemon->WaitForLines("subscriptions beyond 1000 refused", 1));
  c.Close();
}

// Frames that announce the largest body and send a part of it: memory grows with what
// arrives, and the senders are dropped when their messages take too long.
void LyingFrameHeaders(const Target &t) {
  (void)RaiseDescriptorLimit(200);
  std::vector<int> fds;
  std::vector<uint8> part(8 + 1024 * 1024, 'z');
  const uint32 len = 16 * 1024 * 1024, enc = 0x456E6330;  // 'Enc0'
  for (int b = 0; b < 4; b++) {
    part[b] = (uint8)(len >> (8 * b));
    part[4 + b] = (uint8)(enc >> (8 * b));
  }
  for (int i = 0; i < 200; i++) {
    const int fd = RawConnect(t.port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    size_t off = 0;
    while (off < part.size()) {
      const ssize_t w = ::send(fd, part.data() + off, part.size() - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += (size_t)w;
    }
  }
  EXPECT_EQ(fds.size(), CountClosed(fds, fds.size(), 60000));
  CloseAll(fds);
}

const Attack kAttacks[] = {
    {"NestedWildcardClause", {}, NestedWildcardClause},
    {"RegexFilterOverALongValue", {}, RegexFilterOverALongValue},
    {"SubscriberThatNeverReads", {"--max-output-bytes", "4194304"}, SubscriberThatNeverReads},
    {"CompressedPingsThatInflate", {}, CompressedPingsThatInflate},
    {"IdleConnectionsFromOneAddress", {}, IdleConnectionsFromOneAddress},
    {"OneByteAtATime", {"--message-timeout", "2"}, OneByteAtATime},
    {"BurstOfConnects", {"--max-connections-per-address", "2000"}, BurstOfConnects},
    {"DeepReplies", {}, DeepReplies},
    {"HundredThousandSubscriptions", {}, HundredThousandSubscriptions},
    {"LyingFrameHeaders", {"--max-connections-per-address", "300", "--message-timeout", "3"}, LyingFrameHeaders},
};

class NarwendAttackTest : public ::testing::TestWithParam<Attack> {};

TEST_P(NarwendAttackTest, ServerStaysResponsiveAndAttackerIsRefused) {
  EnsureSetup();
  const Attack &a = GetParam();
  const uint16 port = PickFreePort();
  ASSERT_NE(0, port);
  Narwend daemon;
  std::vector<std::string> args = {"--port", std::to_string(port)};
  args.insert(args.end(), a.options.begin(), a.options.end());
  ASSERT_TRUE(daemon.Start(args));
  ASSERT_EQ("narwend listening on port " + std::to_string(port), daemon.ReadLine());

  Pinger good;
  ASSERT_TRUE(good.Start(port));
  a.run(Target{port, &daemon});
  EXPECT_TRUE(good.WaitForAnotherAnswer(60000));
  good.Stop();

  EXPECT_FALSE(good.LostAny());
  EXPECT_EQ(good.GetSent(), good.GetAnswered());
  printf("  [%s: good client's worst round trip %.1f ms over %d pings; narwend peak RSS %.1f MiB]\n", a.name,
         good.GetWorstMillis(), (int)good.GetAnswered(), daemon.GetPeakRssKiB() / 1024.0);
  fflush(stdout);
  EXPECT_EQ(0, daemon.StopWith(SIGTERM, 30000));
}

INSTANTIATE_TEST_SUITE_P(Attacks, NarwendAttackTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack> &i) { return std::string(i.param.name); });

}  // namespace
