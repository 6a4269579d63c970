// Shared pieces of the gateway tests: an in-memory byte stream whose reads and writes can be
// cut short, and a receiver that records what a gateway delivers.
#ifndef TESTS_NARWEN_IOGATEWAY_GATEWAYTESTHELPERS_H
#define TESTS_NARWEN_IOGATEWAY_GATEWAYTESTHELPERS_H

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "narwen/iogateway/AbstractMessageIOGateway.h"
#include "narwen/util/DataIO.h"

namespace gatewaytest {

class MemoryDataIO : public narwen::DataIO {
 public:
  // Reads hand out `input` from readPos; at its end they give 0, or -1 with failAtEnd.
  std::string input;
  size_t readPos = 0;
  uint32 maxReadChunk = 0xFFFFFFFFU;
  bool failAtEnd = false;
  // Writes append to `output`, at most maxWriteChunk bytes per call and writeCredit in all.
  std::string output;
  uint32 maxWriteChunk = 0xFFFFFFFFU;
  uint64_t writeCredit = ~0ULL;
  bool failWrites = false;
  int flushCount = 0;
  int readCalls = 0;
  int writeCalls = 0;
  std::vector<uint32> readSizes;

  int32 Read(void *buf, uint32 size) override {
    readCalls++;
    readSizes.push_back(size);
    size_t left = input.size() - readPos;
    if (left == 0 && size > 0) return failAtEnd ? -1 : 0;
    size_t n = size;
    if (n > left) n = left;
    if (n > maxReadChunk) n = maxReadChunk;
    memcpy(buf, input.data() + readPos, n);
    readPos += n;
    return (int32)n;
  }
  int32 Write(const void *buf, uint32 size) override {
    writeCalls++;
    if (failWrites) return -1;
    uint64_t n = size;
    if (n > maxWriteChunk) n = maxWriteChunk;
    if (n > writeCredit) n = writeCredit;
    writeCredit -= n;
    output.append(static_cast<const char *>(buf), (size_t)n);
    return (int32)n;
  }
  status_t Seek(int64, int) override { return -1; }
  int64 GetPosition() const override { return -1; }
  void FlushOutput() override { flushCount++; }
  void Shutdown() override {}
  int GetSelectSocket() const override { return -1; }
};

class CollectingReceiver : public narwen::AbstractGatewayMessageReceiver {
 public:
  std::vector<narwen::MessageRef> messages;
  std::vector<bool> inBatch;  // whether a batch was open at each delivery
  int begins = 0;
  int ends = 0;
  int afters = 0;

  void MessageReceivedFromGateway(const narwen::MessageRef &msg, void *userData) override {
    EXPECT_EQ(userData, nullptr);
    inBatch.push_back(IsInBatch());
    messages.push_back(msg);
  }
  void AfterMessageReceivedFromGateway(const narwen::MessageRef &, void *) override { afters++; }
  void BeginMessageReceivedFromGatewayBatch() override { begins++; }
  void EndMessageReceivedFromGatewayBatch() override { ends++; }
};

}  // namespace gatewaytest

#endif
