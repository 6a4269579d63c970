/*
 * Turns queued messages into lines of bytes and incoming bytes into messages of lines. Output
 * holds one message and one line with its end-of-line string, plus an offset, so a short write
 * resumes at the same byte on the next call. Input keeps unfinished text and whether the last
 * character was a CR between reads, so line ends may fall anywhere. Reset discards both states.
 */
#include "narwen/iogateway/PlainTextMessageIOGateway.h"

#include <string.h>

namespace narwen {

namespace {

// One read takes at most this many bytes (the buffer keeps one more for the terminator).
const uint32 _READ_BUFFER_SIZE = 2048;

const uint32 _MAX_BYTES_PER_CALL = 0x7FFFFFFFU;

}  // namespace

// An index and an offset of -1 mean that no line is loaded yet; the first output pass raises the
// index to 0.
PlainTextMessageIOGateway::PlainTextMessageIOGateway()
    : _eolString("\r\n"),
      _currentSendLineIndex(-1),
      _currentSendOffset(-1),
      _prevCharWasCarriageReturn(false),
      _flushPartialIncomingLines(false) {}

PlainTextMessageIOGateway::~PlainTextMessageIOGateway() {}

// Takes effect when the next line is loaded; a line already being sent keeps its old ending.
void PlainTextMessageIOGateway::SetOutgoingEndOfLineString(const char *str) { _eolString = str; }

// The message being sent has already left the queue, so both places must be checked.
bool PlainTextMessageIOGateway::HasBytesToOutput() const {
  return _currentSendingMessage() != NULL || !GetOutgoingMessageQueue().IsEmpty();
}

void PlainTextMessageIOGateway::Reset() {
  AbstractMessageIOGateway::Reset();
  _currentSendingMessage.Reset();
  _currentSendLine.Clear();
  _currentSendLineIndex = -1;
  _currentSendOffset = -1;
  _prevCharWasCarriageReturn = false;
  _incomingText.Clear();
}

int32 PlainTextMessageIOGateway::DoOutputImplementation(uint32 maxBytes) {
  DataIO *io = GetDataIO();
  if (io == NULL) return 0;
  // Keeps the running total within int32, so a large count cannot come back as a negative result.
  if (maxBytes > _MAX_BYTES_PER_CALL) maxBytes = _MAX_BYTES_PER_CALL;
  uint32 total = 0;
  while (true) {
    if (_currentSendingMessage() == NULL) {
      Queue<MessageRef> &q = GetOutgoingMessageQueue();
      MessageRef next;
      // Skips NULL references in the queue, so the code below always has a real message.
      while (next() == NULL && q.RemoveHead(next) == B_OK) {
      }
      if (next() == NULL) return (int32)total;
      _currentSendingMessage = next;
      _currentSendLineIndex = -1;
      _currentSendOffset = -1;
    }
    if (_currentSendOffset < 0 || (uint32)_currentSendOffset >= _currentSendLine.Length()) {
      _currentSendLineIndex++;
      String line;
      if (_currentSendingMessage()->FindString(PR_NAME_TEXT_LINE, (uint32)_currentSendLineIndex, line) != B_OK) {
        // Every line of this message is out: go on with the next message.
        _currentSendingMessage.Reset();
        _currentSendLine.Clear();
        continue;
      }
      _currentSendLine = line;
      _currentSendLine += _eolString;
      _currentSendOffset = 0;
      continue;  // an empty line with an empty end-of-line string writes nothing
    }
    // Tested only after the next line is loaded, so a message whose last byte used up the budget
    // is still released and HasBytesToOutput does not go on reporting it.
    if (maxBytes == 0) return (int32)total;

    uint32 left = _currentSendLine.Length() - (uint32)_currentSendOffset;
    uint32 ask = (maxBytes < left) ? maxBytes : left;
    // With "abc" and "\r\n" the line is 5 bytes: a budget of 3 sends "abc" and leaves the offset
    // at 3, and the next call sends the other 2.
    int32 r = io->Write(_currentSendLine.Cstr() + _currentSendOffset, ask);
    if (r < 0) return -1;
    if (r == 0) return (int32)total;
    uint32 done = ((uint32)r > ask) ? ask : (uint32)r;
    _currentSendOffset += (int32)done;
    maxBytes -= done;
    total += done;
  }
}

void PlainTextMessageIOGateway::AddLine(MessageRef &msg, const String &line) {
  if (msg() == NULL) {
    msg = GetMessageFromPool(PR_COMMAND_TEXT_STRINGS);
    if (msg() == NULL) return;
  }
  (void)msg()->AddString(PR_NAME_TEXT_LINE, line);
}

void PlainTextMessageIOGateway::AppendToPartialLine(MessageRef &msg, const char *text, uint32 len) {
  // The partial line never exceeds the bound on entry, so the subtraction cannot wrap. With 65530
  // bytes held and 10 arriving, 6 complete a piece of 65536 and 4 start the next; exactly 65536 is
  // not split.
  while (_incomingText.Length() + len > PLAIN_TEXT_MAX_LINE_LENGTH) {
    uint32 take = PLAIN_TEXT_MAX_LINE_LENGTH - _incomingText.Length();
    _incomingText += String(text, take);
    AddLine(msg, _incomingText);
    _incomingText.Clear();
    text += take;
    len -= take;
  }
  if (len > 0) _incomingText += String(text, len);
}

int32 PlainTextMessageIOGateway::DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) {
  DataIO *io = GetDataIO();
  if (io == NULL) return 0;
  char buf[_READ_BUFFER_SIZE];
  uint32 ask = (maxBytes < _READ_BUFFER_SIZE - 1) ? maxBytes : (_READ_BUFFER_SIZE - 1);
  if (ask == 0) return 0;
  int32 r = io->Read(buf, ask);
  if (r < 0) {
    // No more text will complete the partial line after a failed read, so it is delivered before
    // the failure is reported.
    FlushInput(receiver);
    return -1;
  }
  if (r == 0) return 0;
  if ((uint32)r > ask) r = (int32)ask;
  buf[r] = '\0';

  MessageRef msg;
  char *lineStart = buf;
  for (int32 i = 0; i < r; i++) {
    char c = buf[i];
    if (c == '\r' || c == '\n') {
      buf[i] = '\0';
      // The LF of a CR LF pair (also one split across reads) ends nothing.
      if (c == '\r' || !_prevCharWasCarriageReturn) {
        AppendToPartialLine(msg, lineStart, (uint32)strlen(lineStart));  // a NUL cuts the line
        AddLine(msg, _incomingText);
        _incomingText.Clear();
      }
      // Moves on even for a skipped LF, so "ab\r\ncd" gives the line "ab" and leaves "cd" as the
      // rest.
      lineStart = &buf[i + 1];
    }
    _prevCharWasCarriageReturn = (c == '\r');
  }

  uint32 restLen = (uint32)strlen(lineStart);
  if (restLen > 0) {
    AppendToPartialLine(msg, lineStart, restLen);
    if (_flushPartialIncomingLines) {
      AddLine(msg, _incomingText);
      _incomingText.Clear();
    }
  }

  // Stays NULL when the read completed no line, and then nothing is delivered.
  if (msg()) receiver.CallMessageReceivedFromGateway(msg, NULL);
  return r;
}

void PlainTextMessageIOGateway::FlushInput(AbstractGatewayMessageReceiver &receiver) {
  if (_incomingText.Length() == 0) return;
  MessageRef msg = GetMessageFromPool(PR_COMMAND_TEXT_STRINGS);
  if (msg() == NULL) return;
  if (msg()->AddString(PR_NAME_TEXT_LINE, _incomingText) != B_OK) return;
  // Cleared only once the message holds the text, so a failure above keeps it for a later flush,
  // and before the receiver runs, so the text is not delivered twice.
  _incomingText.Clear();
  receiver.CallMessageReceivedFromGateway(msg, NULL);
}

}  // namespace narwen
