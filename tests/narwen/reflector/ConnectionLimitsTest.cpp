// A storage server with per-connection bounds, a well-behaved client pinging through it and
// one attacker per case: the attacker is closed, the good client keeps its session and gets
// every answer.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestUtil.h"

using namespace narwen;
using namespace storagetest;

namespace {

struct AttackCase {
  const char *name;
  std::function<void(ReflectServer &)> limits;
  // Runs the attack on fresh connections to the port; returns the connection that must be
  // closed by the server.
  std::function<std::unique_ptr<Client>(uint16 port, std::vector<std::unique_ptr<Client>> &keep)> attack;
};

void PrintTo(const AttackCase &c, std::ostream *os) { *os << c.name; }

std::unique_ptr<Client> Connected(uint16 port) {
  std::unique_ptr<Client> c(new Client);
  if (!c->Connect(port)) c.reset();
  return c;
}

const AttackCase kAttacks[] = {
    {"ConnectionsBeyondThePerAddressBound",
     [](ReflectServer &s) { s.SetMaxSessionsPerAddress(3); },
     [](uint16 port, std::vector<std::unique_ptr<Client>> &keep) {
       // The good client is one of the three; two more fill the bound.
       for (int i = 0; i < 2; i++) {
         keep.push_back(Connected(port));
         if (keep.back()) (void)keep.back()->GetRoot();
       }
       return Connected(port);
     }},
    {"MessageThatNeverFinishesArriving",
     [](ReflectServer &s) { s.SetMaxFrameArrivalMicros(200000); },
     [](uint16 port, std::vector<std::unique_ptr<Client>> &) {
       std::unique_ptr<Client> c = Connected(port);
       const uint8 header[6] = {100, 0, 0, 0, 0x30, 0x63};  // a header, not even whole
       if (c) (void)c->SendBytes(header, sizeof(header));
       return c;
     }},
    {"ClientThatAsksButNeverReads",
     [](ReflectServer &s) { s.SetMaxSessionHeldBytes(1 << 20); },
     [](uint16 port, std::vector<std::unique_ptr<Client>> &) {
       std::unique_ptr<Client> c = Connected(port);
       if (!c) return c;
       const int small = 4096;
       (void)setsockopt(c->GetSocket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
       Message ping(PR_COMMAND_PING);
       (void)ping.AddString("pad", String(std::string(64 * 1024, 'p').c_str()));
       // 16 MiB of answers: more than the kernel's socket buffers can take on the server's
       // side, so the server must hold well over its bound before anything is read here
       // (waiting for the close below reads what arrives).
       for (int i = 0; i < 256; i++)
         if (!c->Send(ping)) break;  // the server may close while we send
       return c;
     }},
};

class ConnectionLimitsTest : public ::testing::TestWithParam<AttackCase> {};

TEST_P(ConnectionLimitsTest, AttackerIsClosedGoodClientLosesNothing) {
  StorageServer server;
  GetParam().limits(server.GetServer());
  ASSERT_TRUE(server.Start());
  Client good;
  ASSERT_TRUE(good.Connect(server.GetPort()));
  ASSERT_FALSE(good.GetRoot().empty());

  std::vector<std::unique_ptr<Client>> keep;
  std::unique_ptr<Client> attacker = GetParam().attack(server.GetPort(), keep);
  ASSERT_TRUE(attacker != nullptr);
  EXPECT_TRUE(attacker->WaitForClose(10000));

  for (int i = 0; i < 20; i++) {
    Message ping(PR_COMMAND_PING);
    (void)ping.AddInt32("seq", i);
    ASSERT_TRUE(good.Send(ping));
    std::vector<MessageRef> got;
    ASSERT_TRUE(good.Drain(got));
    ASSERT_EQ(1u, got.size());
    int32 seq = -1;
    EXPECT_EQ(0, got[0]()->FindInt32("seq", &seq));
    EXPECT_EQ(i, seq);
  }
  good.Close();
  keep.clear();
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(Attacks, ConnectionLimitsTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<AttackCase> &i) { return std::string(i.param.name); });

// A connection refused for its address leaves room for the next one once another goes.
TEST(ConnectionLimits, AddressBoundFreesAsConnectionsClose) {
  StorageServer server;
  server.GetServer().SetMaxSessionsPerAddress(1);
  ASSERT_TRUE(server.Start());
  std::unique_ptr<Client> first = Connected(server.GetPort());
  ASSERT_TRUE(first && !first->GetRoot().empty());
  first.reset();
  // The server notices the close at its next pass; until then a connect may still be refused.
  std::string root;
  ASSERT_TRUE(reflectortest::WaitFor([&]() {
    Client c;
    if (!c.Connect(server.GetPort())) return false;
    root = c.GetRoot();
    return !root.empty();
  }, 10000));
  server.Stop();
}

}  // namespace
