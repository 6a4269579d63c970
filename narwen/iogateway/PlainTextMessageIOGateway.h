// A gateway for plain text lines: each message read holds the lines completed by one read, and
// each queued message is written as its lines, each followed by the end-of-line string.
#ifndef NARWEN_IOGATEWAY_PLAINTEXTMESSAGEIOGATEWAY_H
#define NARWEN_IOGATEWAY_PLAINTEXTMESSAGEIOGATEWAY_H

#include "narwen/iogateway/AbstractMessageIOGateway.h"
#include "narwen/util/String.h"

namespace narwen {

// Text messages: what code 'ptxt' with one string field "tl", one string per line.
enum { PR_COMMAND_TEXT_STRINGS = 0x70747874 };  // 'ptxt'
#define PR_NAME_TEXT_LINE "tl"

// The longest line kept whole. A longer line is delivered in pieces of this many bytes (the
// last piece holding the rest), so incoming text never grows a buffer without bound.
const uint32 PLAIN_TEXT_MAX_LINE_LENGTH = 64 * 1024;

class PlainTextMessageIOGateway : public AbstractMessageIOGateway {
 public:
  PlainTextMessageIOGateway();
  virtual ~PlainTextMessageIOGateway();

  // "\r\n" by default.
  virtual void SetOutgoingEndOfLineString(const char *str);

  // When set, the text after a read's last line end is delivered as a line of its own
  // instead of waiting for the rest of the line.
  void SetFlushPartialIncomingLines(bool flush) { _flushPartialIncomingLines = flush; }
  bool GetFlushPartialIncomingLines() const { return _flushPartialIncomingLines; }

  // Delivers the incoming partial line as a message of its own, when there is one.
  void FlushInput(AbstractGatewayMessageReceiver &receiver);

  virtual bool HasBytesToOutput() const;
  virtual void Reset();

 protected:
  virtual int32 DoOutputImplementation(uint32 maxBytes);
  virtual int32 DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes);

 private:
  // Adds one finished line to msg (made from the pool on first use).
  void AddLine(MessageRef &msg, const String &line);
  // Appends text to the partial line; whenever the partial line would pass the line bound, a
  // full piece goes to msg as a line.
  void AppendToPartialLine(MessageRef &msg, const char *text, uint32 len);

  MessageRef _currentSendingMessage;
  String _currentSendLine;
  String _eolString;
  int32 _currentSendLineIndex;
  int32 _currentSendOffset;
  bool _prevCharWasCarriageReturn;
  String _incomingText;
  bool _flushPartialIncomingLines;
};

typedef Ref<PlainTextMessageIOGateway> PlainTextMessageIOGatewayRef;

}  // namespace narwen

#endif
