// Flatten + unflatten round trips of typical messages: a chat line, a shared-file record and a
// query result carrying 50 records. Reports messages/s (items) and MB/s (flattened bytes).
#include <benchmark/benchmark.h>

#include <vector>

#include "narwen/besupport/ConvertMessages.h"
#include "narwen/message/Message.h"

using namespace narwen;

namespace {

Message MakeChat() {
  Message m(2);
  m.AddString("session", "1234");
  m.AddString("text", "hello everybody, how is it going?");
  m.AddString("name", "alice");
  return m;
}

// The index makes records differ in name, size, times and node: record 1 is some_song_1.mp3 with
// 4567891 bytes.
Message MakeFileRecord(int i) {
  Message m(0x66696c65);
  m.AddString("kelvara:File Name", String("some_song_") << i << ".mp3");
  m.AddString("kelvara:Path", "music/albums/2003");
  m.AddString("kelvara:Mime Type", "audio/x-mpeg");
  m.AddString("kelvara:User", "bob");
  m.AddString("kelvara:Host", "192.168.0.7");
  m.AddInt64("kelvara:File Size", 4567890LL + i);
  m.AddInt64("kelvara:Modified", 1054400000000000LL + i);
  m.AddInt64("kelvara:Created", 1054300000000000LL);
  m.AddInt64("kelvara:Node", 987654321LL + i);
  m.AddInt32("kelvara:Port", 7000);
  m.AddString("kelvara:Info", "128 kbps, 44.1 kHz");
  uint8 icon[256];
  // The cast keeps the low eight bits: for record 1, j = 40 gives 281, stored as 25. As 7 is odd,
  // the 256 bytes are all different.
  for (int j = 0; j < 256; j++) icon[j] = (uint8)(j * 7 + i);
  m.AddData("kelvara:Icon", B_RAW_TYPE, icon, sizeof(icon));
  return m;
}

Message MakeResult() {
  Message m(0x72736c74);
  // All fifty records go under one field name, as successive values of it.
  for (int i = 0; i < 50; i++) m.AddMessage("record", MakeFileRecord(i));
  return m;
}

// Flatten is given no buffer length, so buf must hold at least n bytes before the call. The size
// is asked for again in each turn and so counts towards the round trip. One dst serves all turns,
// so each Unflatten meets the previous turn's contents.
void RoundTrip(benchmark::State &state, const Message &src) {
  std::vector<uint8> buf(src.FlattenedSize());
  Message dst;
  uint64 bytes = 0;
  for (auto _ : state) {
    const uint32 n = src.FlattenedSize();
    if (n > buf.size()) buf.resize(n);
    src.Flatten(buf.data());
    if (dst.Unflatten(buf.data(), n) != 0) {
      state.SkipWithError("unflatten failed");
      break;
    }
    benchmark::DoNotOptimize(dst.what);
    // Bytes count once per round trip, though they are both written and read.
    bytes += n;
  }
  // One item is one top-level message, so a result with its 50 records counts as one.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed((int64_t)bytes);
}

// The argument is built before RoundTrip starts its loop, so making the message is not timed.
void BM_RoundTripChat(benchmark::State &state) { RoundTrip(state, MakeChat()); }
void BM_RoundTripFileRecord(benchmark::State &state) { RoundTrip(state, MakeFileRecord(1)); }
void BM_RoundTripResultOf50Records(benchmark::State &state) { RoundTrip(state, MakeResult()); }

// The same record through the platform message and back.
void BM_ConvertFileRecordViaPlatformMessage(benchmark::State &state) {
  const Message src = MakeFileRecord(1);
  BMessage b;
  Message back;
  for (auto _ : state) {
    // The way back is tried only if the way out succeeded; either failure ends the run with an
    // error.
    if ((ConvertToBMessage(src, b) != 0) || (ConvertFromBMessage(b, back) != 0)) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(back.what);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RoundTripChat);
BENCHMARK(BM_RoundTripFileRecord);
BENCHMARK(BM_RoundTripResultOf50Records);
BENCHMARK(BM_ConvertFileRecordViaPlatformMessage);

BENCHMARK_MAIN();
