// The leaky-bucket rate limiter on its own, driven the way the server loop drives it.
#include "narwen/reflector/RateLimitSessionIOPolicy.h"

#include <gtest/gtest.h>

using namespace narwen;

namespace {

// One pass as the server runs it for the given number of holders: BeginIO, OkayToTransfer for
// each, then the budget each allowed holder gets (0 when none was allowed).
uint32 _Pass(RateLimitSessionIOPolicy &p, uint64 now, uint32 numHolders, uint32 *retAllowed = NULL) {
  p.BeginIO(now);
  uint32 allowed = 0;
  for (uint32 i = 0; i < numHolders; i++) {
    if (p.OkayToTransfer(PolicyHolder(NULL, false))) allowed++;
  }
  if (retAllowed) *retAllowed = allowed;
  return (allowed > 0) ? p.GetMaxTransferChunkSize(PolicyHolder(NULL, false)) : 0;
}

}  // namespace

TEST(RateLimitSessionIOPolicyTest, RateZeroBlocksForGood) {
  RateLimitSessionIOPolicy p(0, 2048);
  uint32 allowed = 99;
  EXPECT_EQ(_Pass(p, 1000000, 1, &allowed), 0u);
  EXPECT_EQ(allowed, 0u);
  EXPECT_EQ(p.GetTransferTally(), 0xFFFFFFFFu);
  EXPECT_EQ(p.GetPulseTime(1000000, NARWEN_TIME_NEVER), NARWEN_TIME_NEVER);
  p.Pulse(50000000, 0);
  EXPECT_FALSE(p.OkayToTransfer(PolicyHolder(NULL, true)));
  EXPECT_EQ(p.GetPulseTime(50000000, NARWEN_TIME_NEVER), NARWEN_TIME_NEVER);
}

TEST(RateLimitSessionIOPolicyTest, FirstPassStartsEmptyAndGrantsTheWholeBurst) {
  RateLimitSessionIOPolicy p(10240, 2048);
  p.BytesTransferred(PolicyHolder(NULL, false), 5000);  // counted before any pass
  EXPECT_EQ(_Pass(p, 123456789, 1), 2048u);
  EXPECT_EQ(p.GetTransferTally(), 0u);
  EXPECT_EQ(p.GetLastTransferTime(), 123456789u);
}

TEST(RateLimitSessionIOPolicyTest, HoldersShareTheRoomEqually) {
  RateLimitSessionIOPolicy p(10240, 2048);
  const uint64 t0 = 1000000;
  (void)_Pass(p, t0, 1);
  p.BytesTransferred(PolicyHolder(NULL, false), 100);
  uint32 allowed = 0;
  // Same instant: nothing drains, so the tally stays 100.
  EXPECT_EQ(_Pass(p, t0, 2, &allowed), 974u);
  EXPECT_EQ(allowed, 2u);
}

TEST(RateLimitSessionIOPolicyTest, HalfTheBurstIsTheThreshold) {
  struct Case {
    uint32 tally;
    bool allowed;
  } cases[] = {{1023, true}, {1024, false}, {2047, false}, {0, true}};
  for (const Case &c : cases) {
    RateLimitSessionIOPolicy p(10240, 2048);
    (void)_Pass(p, 1000, 1);
    p.BytesTransferred(PolicyHolder(NULL, false), c.tally);
    uint32 allowed = 0;
    const uint32 chunk = _Pass(p, 1000, 1, &allowed);
    EXPECT_EQ(allowed == 1, c.allowed) << "tally " << c.tally;
    if (c.allowed) {
      EXPECT_EQ(chunk, 2048u - c.tally);
    }
    // A blocked policy wants a pulse; an open one does not.
    EXPECT_EQ(p.GetPulseTime(1000, NARWEN_TIME_NEVER) == NARWEN_TIME_NEVER, c.allowed) << "tally " << c.tally;
  }
}

TEST(RateLimitSessionIOPolicyTest, PulseFallsWhenTheTallyHasDrained) {
  RateLimitSessionIOPolicy p(10240, 2048);
  const uint64 t0 = 5000000;
  (void)_Pass(p, t0, 1);
  p.BytesTransferred(PolicyHolder(NULL, false), 2048);
  EXPECT_EQ(_Pass(p, t0, 1), 0u);
  // 2048 bytes at 10240 bytes per second: 200 ms.
  EXPECT_EQ(p.GetPulseTime(t0, NARWEN_TIME_NEVER), t0 + 200000);

  // Half way the bucket holds 1024, still blocked; the pulse leaves the pass time alone.
  p.Pulse(t0 + 100000, t0 + 200000);
  EXPECT_EQ(p.GetTransferTally(), 1024u);
  EXPECT_EQ(p.GetLastTransferTime(), t0);
  p.Pulse(t0 + 200000, t0 + 200000);
  EXPECT_EQ(p.GetTransferTally(), 0u);
  EXPECT_EQ(_Pass(p, t0 + 200000, 1), 2048u);
}

TEST(RateLimitSessionIOPolicyTest, LongRunAverageFollowsTheRate) {
  // Simulate a holder that always uses its whole budget, waking only at the policy's pulses.
  const uint32 rate = 20000;
  RateLimitSessionIOPolicy p(rate, 2048);
  uint64 now = 1000000;
  const uint64 start = now;
  uint64 moved = 0;
  for (int i = 0; i < 2000; i++) {
    const uint32 chunk = _Pass(p, now, 1);
    if (chunk > 0) {
      p.BytesTransferred(PolicyHolder(NULL, false), chunk);
      moved += chunk;
    }
    const uint64 next = p.GetPulseTime(now, NARWEN_TIME_NEVER);
    if (next != NARWEN_TIME_NEVER) {
      now = next;
      p.Pulse(now, next);
    }
  }
  const uint64 elapsed = now - start;
  ASSERT_GT(elapsed, 0u);
  const double bytesPerSecond = (double)moved * 1e6 / (double)elapsed;
  EXPECT_NEAR(bytesPerSecond, (double)rate, rate * 0.05);
}

TEST(RateLimitSessionIOPolicyTest, TallyNeverWraps) {
  RateLimitSessionIOPolicy p(1, 2048);
  (void)_Pass(p, 1000, 1);
  p.BytesTransferred(PolicyHolder(NULL, false), 0xFFFFFFF0u);
  p.BytesTransferred(PolicyHolder(NULL, false), 0x100u);
  EXPECT_EQ(p.GetTransferTally(), 0xFFFFFFFFu);
  EXPECT_FALSE(p.OkayToTransfer(PolicyHolder(NULL, false)));
  // A very long idle time drains everything without overflowing.
  RateLimitSessionIOPolicy q(0xFFFFFFFFu, 2048);
  (void)_Pass(q, 1, 1);
  q.BytesTransferred(PolicyHolder(NULL, false), 0xFFFFFFFFu);
  q.Pulse(0xFFFFFFFFFFFF0000ull, 0);
  EXPECT_EQ(q.GetTransferTally(), 0u);
}
