// Throughput of the framed gateway over a loopback TCP connection (sender on the benchmark
// thread, receiver on its own thread, blocking sockets with Nagle's algorithm on as sessions
// have it), plain ('Enc0') and compressed ('Enc1', 'Enc9'), beside raw zlib deflate and inflate
// of the same flattened bytes with one continuing sync-flushed stream. Messages carry one
// 8 KiB chunk of text-like data. After the runs the ratios are printed.
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/iogateway/TCPSocketDataIO.h"
#include "narwen/system/SetupSystem.h"

using namespace narwen;

namespace {

// Measures how fast messages pass from one gateway to another and how fast zlib alone handles the
// same bytes, so that the two can be compared. ChunkMessage builds the same sixteen messages for
// all three benchmarks, from seeds 0 to 15; the zlib runs work on their flattened form.
// RatioReporter stores the bytes per second of each run by name, and main looks them up once the
// runs are over.
const uint32 _CHUNK = 8192;
const int _BATCH = 64;

// Words from a vocabulary of 2048 made-up words, with numbers and separators: compresses
// roughly like chat text and file lists do (about 2:1 at level 1).
std::string TextLikeBytes(uint32 n, uint32 seed) {
  static std::vector<std::string> words;
  // Filled on the first call and kept, so all chunks draw on the same words, which start from a
  // constant and do not change between runs.
  if (words.empty()) {
    uint32 y = 99;
    for (int i = 0; i < 2048; i++) {
      std::string w;
      y = y * 1103515245u + 12345u;
      int len = 2 + (int)((y >> 16) % 9);
      for (int k = 0; k < len; k++) {
        y = y * 1103515245u + 12345u;
        w.push_back((char)('a' + (y >> 16) % 26));
      }
      words.push_back(w);
    }
  }
  std::string s;
  uint32 x = seed * 2654435761u + 7;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 12) % 2048];
    // Two bits of x choose the separator, a slash about one time in four. Three other bits add a
    // number below 100000 about one time in eight.
    s += ((x >> 8) & 3) ? ' ' : '/';
    if (((x >> 4) & 7) == 0) s += std::to_string(x % 100000);
  }
  s.resize(n);
  return s;
}

MessageRef ChunkMessage(uint32 seed) {
  MessageRef m = GetMessageFromPool('chnk');
  std::string data = TextLikeBytes(_CHUNK, seed);
  m()->AddData("data", B_RAW_TYPE, data.data(), _CHUNK);
  // The seed serves as the chunk index, so seed 3 gives offset 24576.
  m()->AddInt64("offset", (int64)seed * _CHUNK);
  return m;
}

std::string Flat(const MessageRef &m) {
  std::string s(m()->FlattenedSize(), '\0');
  m()->Flatten(reinterpret_cast<uint8 *>(&s[0]));
  return s;
}

// Messages are counted on the reader thread while the benchmark thread polls the total. Relaxed
// order is enough, as the count guards no other data. The counter is held by reference and must
// outlive the receiver.
class CountingReceiver : public AbstractGatewayMessageReceiver {
 public:
  explicit CountingReceiver(std::atomic<uint64> &count) : _count(count) {}
  void MessageReceivedFromGateway(const MessageRef &, void *) override { _count.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint64> &_count;
};

void BM_GatewayLoopback(benchmark::State &state) {
  const int32 level = (int32)state.range(0);
  int a = -1, b = -1;
  if (CreateConnectedSocketPair(a, b, true, true) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  // The level is added to the base encoding, so Arg 0, 1 and 9 select Enc0, Enc1 and Enc9. Only
  // the sender is told the level.
  MessageIOGateway tx(MESSAGE_ENCODING_DEFAULT + level), rx;
  tx.SetDataIO(DataIORef(new TCPSocketDataIO(a, true)));
  rx.SetDataIO(DataIORef(new TCPSocketDataIO(b, true)));
  // A few different chunks so that compression does not see one block repeated.
  std::vector<MessageRef> msgs;
  for (uint32 i = 0; i < 16; i++) msgs.push_back(ChunkMessage(i));
  // One size stands for all sixteen, as they have the same fields with the same lengths.
  const uint64 flatSize = msgs[0]()->FlattenedSize();

  std::atomic<uint64> received(0);
  CountingReceiver counter(received);
  std::thread reader([&] {
    while (rx.DoInput(counter) >= 0) {
    }
  });

  uint64 sent = 0;
  for (auto _ : state) {
    // sent grows by 64, a multiple of 16, so each batch queues all sixteen messages four times in
    // order.
    for (int i = 0; i < _BATCH; i++) tx.AddOutgoingMessage(msgs[(sent + i) & 15]);
    while (tx.HasBytesToOutput()) {
      if (tx.DoOutput() < 0) {
        state.SkipWithError("write failed");
        break;
      }
    }
    sent += _BATCH;
  }
  while (received.load() < sent) std::this_thread::yield();
  // Shutdown makes the reader's DoInput fail, which ends its loop; without it join would block.
  // The thread uses rx and counter by reference, so it must be joined before they go out of scope.
  tx.Shutdown();
  reader.join();

  // Counts flattened bytes, not the compressed bytes on the wire, so the levels compare with each
  // other and with raw zlib.
  state.SetBytesProcessed((int64_t)(sent * flatSize));
  state.counters["frames/s"] = benchmark::Counter((double)sent, benchmark::Counter::kIsRate);
}
// Wall-clock time is used because the receiver works on another thread and the sender may block in
// a write, neither of which shows in the sender's CPU time.
BENCHMARK(BM_GatewayLoopback)->Arg(0)->Arg(1)->Arg(9)->UseRealTime()->MinTime(1.0);

void BM_RawDeflate(benchmark::State &state) {
  const int level = (int)state.range(0);
  std::vector<std::string> flats;
  // A message comes round again only after fifteen others, over 120,000 bytes later. That is
  // beyond deflate's 32 KiB window, so it is not matched against its own earlier copy.
  for (uint32 i = 0; i < 16; i++) flats.push_back(Flat(ChunkMessage(i)));
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  deflateInit(&zs, level);
  std::string out(deflateBound(&zs, flats[0].size()) + 64, '\0');
  uint64 n = 0;
  for (auto _ : state) {
    const std::string &f = flats[n++ & 15];
    zs.next_in = (Bytef *)f.data();
    zs.avail_in = (uInt)f.size();
    zs.next_out = (Bytef *)&out[0];
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_SYNC_FLUSH);
    benchmark::DoNotOptimize(zs.avail_out);
  }
  deflateEnd(&zs);
  state.SetBytesProcessed((int64_t)(n * flats[0].size()));
  state.counters["frames/s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawDeflate)->Arg(1)->Arg(9);

void BM_RawInflate(benchmark::State &state) {
  const int level = (int)state.range(0);
  // One continuing stream of 1024 blocks, expanded in order and restarted when used up.
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  deflateInit(&zs, level);
  std::vector<std::string> blocks;
  std::string flat0 = Flat(ChunkMessage(0));
  for (uint32 i = 0; i < 1024; i++) {
    std::string f = Flat(ChunkMessage(i & 15));
    std::string out(deflateBound(&zs, f.size()) + 64, '\0');
    zs.next_in = (Bytef *)f.data();
    zs.avail_in = (uInt)f.size();
    zs.next_out = (Bytef *)&out[0];
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_SYNC_FLUSH);
    // Keeps only the bytes written. The sync flush ends each block on a byte boundary, so inflate
    // can give back the whole message from it.
    out.resize(out.size() - zs.avail_out);
    blocks.push_back(out);
  }
  deflateEnd(&zs);
  z_stream is;
  memset(&is, 0, sizeof(is));
  inflateInit(&is);
  std::string raw(flat0.size(), '\0');
  uint64 n = 0;
  for (auto _ : state) {
    uint32 k = (uint32)(n++ & 1023);
    // Block 0 carries the stream header and later blocks may refer back to earlier output, so the
    // order is fixed and the state is reset at each wrap.
    if (k == 0) inflateReset(&is);
    is.next_in = (Bytef *)blocks[k].data();
    is.avail_in = (uInt)blocks[k].size();
    is.next_out = (Bytef *)&raw[0];
    is.avail_out = (uInt)raw.size();
    if (inflate(&is, Z_SYNC_FLUSH) != Z_OK) {
      state.SkipWithError("inflate failed");
      break;
    }
  }
  inflateEnd(&is);
  state.SetBytesProcessed((int64_t)(n * flat0.size()));
  state.counters["frames/s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawInflate)->Arg(1)->Arg(9);

// Keeps each run's bytes per second for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      // With repetitions, the median stands for the benchmark; other aggregates are skipped.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.run_name.str()] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  CompleteSetupSystem css;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const char *name) {
    // Matches by prefix because the library appends suffixes such as real_time to the name; an
    // added Arg of 16 would match /1 as well. A benchmark that was filtered out gives 0, and the
    // checks below skip ratios with a zero divisor.
    for (auto &kv : reporter.rates)
      if (kv.first.rfind(name, 0) == 0) return kv.second;
    return 0.0;
  };
  double enc0 = rate("BM_GatewayLoopback/0"), enc1 = rate("BM_GatewayLoopback/1"), enc9 = rate("BM_GatewayLoopback/9");
  double d1 = rate("BM_RawDeflate/1"), d9 = rate("BM_RawDeflate/9");
  double i1 = rate("BM_RawInflate/1"), i9 = rate("BM_RawInflate/9");
  printf("\nMB/s of flattened message bytes (1 MB = 10^6 bytes):\n");
  printf("  gateway Enc0 %.0f, Enc1 %.0f, Enc9 %.0f; raw deflate L1 %.0f, L9 %.0f; raw inflate L1 %.0f, L9 %.0f\n",
         enc0 / 1e6, enc1 / 1e6, enc9 / 1e6, d1 / 1e6, d9 / 1e6, i1 / 1e6, i9 / 1e6);
  if (enc0 > 0) printf("  Enc0 target 1000 MB/s: %s\n", enc0 >= 1e9 ? "met" : "NOT met");
  // A gateway rate of 200 MB/s against 250 MB/s for raw deflate prints 0.80.
  if (d1 > 0 && i1 > 0)
    printf("  ratio gateway Enc1 / raw deflate L1 = %.2f, / raw inflate L1 = %.2f\n", enc1 / d1, enc1 / i1);
  if (d9 > 0 && i9 > 0)
    printf("  ratio gateway Enc9 / raw deflate L9 = %.2f, / raw inflate L9 = %.2f\n", enc9 / d9, enc9 / i9);
  if (enc0 > 0) printf("  ratio gateway Enc1 / Enc0 = %.3f, Enc9 / Enc0 = %.3f\n", enc1 / enc0, enc9 / enc0);
  benchmark::Shutdown();
  return 0;
}
