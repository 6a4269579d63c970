// The peer-to-peer transfer protocol: message codes, the chunk checksum, the byte inversion of
// inversion mode 1, and the checks every side applies to what a peer sends before anything of
// it reaches the disk or the shared folder.
#ifndef APPLICATION_CLIENT_TRANSFERPROTOCOL_H
#define APPLICATION_CLIENT_TRANSFERPROTOCOL_H

#include "narwen/message/Message.h"
#include "narwen/util/String.h"
#include "platform/support/SupportDefs.h"

namespace kelvara {

enum {
  TRANSFER_COMMAND_FILE_LIST = 'tsht',      // downloader to sharer: the request
  TRANSFER_COMMAND_FILE_HEADER = 'tshu',    // sharer to downloader: starts one file
  TRANSFER_COMMAND_FILE_DATA = 'tshv',      // sharer to downloader: one chunk
  TRANSFER_COMMAND_NOTIFY_QUEUED = 'tshx',  // sharer to downloader: waiting in the queue
  TRANSFER_COMMAND_PEER_ID = 'tsh{',        // downloader to sharer: who is asking
  TRANSFER_COMMAND_MD5_SEND_READY = 'tshy',  // the downloader's hashing looper is done
  TRANSFER_COMMAND_MD5_RECV_READY = 'tshz',  // the sharer's hashing looper is done
  TRANSFER_COMMAND_BANNED = 'tsh|',         // sharer to downloader: refused
  // Posted by the session to itself: an accepted upload has sent no request in time, and a
  // deferred restart may be queued again.
  TRANSFER_COMMAND_REQUEST_TIMEOUT = 'tshT',
  TRANSFER_COMMAND_RETRY_DUE = 'tshR'
};

// The largest "data" item; the sharer reads files in chunks of this size.
const uint32 TRANSFER_CHUNK_SIZE = 8192;
// Chunks the sharer hands to its link thread before it waits for them to drain: the link
// never holds more than this of a session's file (256 KiB), and the wait for the drain is
// paid once per batch instead of once per chunk.
const uint32 TRANSFER_BATCH_CHUNKS = 32;
// Largest message a transfer link accepts from its peer: a request for many files or a header
// with attributes fits easily, a hostile peer cannot make us buffer more.
const uint32 TRANSFER_MAX_INCOMING_MESSAGE_SIZE = 4 * 1024 * 1024;
// What a header may carry as file attributes: each attribute, all of them together, and how
// many. The sharer skips attributes beyond these; the downloader ignores the rest.
const uint32 TRANSFER_MAX_ATTRIBUTE_SIZE = 256 * 1024;
const uint32 TRANSFER_MAX_ATTRIBUTES_SIZE = 1024 * 1024;
const uint32 TRANSFER_MAX_ATTRIBUTES = 64;
// Files one request may name; further names are dropped.
const uint32 TRANSFER_MAX_REQUESTED_FILES = 10000;
// Largest file size a header may announce (beyond any real file, below int64 overflow).
const int64 TRANSFER_MAX_FILE_SIZE = ((int64)1) << 50;
// Longest ban a peer may announce: one year in microseconds.
const int64 TRANSFER_MAX_BAN_TIME = ((int64)365) * 24 * 3600 * 1000000;

// Unsigned 32-bit sum, wrapping, of byte i shifted left by (i mod 24) bits.
uint32 CalculateChecksum(const uint8 *data, uint32 count);

// Inversion mode 1 sends every byte b as 255 - b (its bitwise complement). The mapping is its
// own inverse, so sender and receiver apply the same call; every client must keep it as it is.
void InvertTransferBytes(uint8 *data, uint32 count);
inline uint8 InvertTransferByte(uint8 b) { return (uint8)(0xFF - b); }

// Whether a header field of this name may become a file attribute: not our own "kelvara:"
// fields (whatever their case, which also keeps out the digest cache) and a name the file
// system can store.
bool IsPeerAttributeNameAllowed(const char *name);

// A ban time from a peer: -1 (for ever) stays, any other negative value means an unknown
// length (-2), and a longer time is cut to the longest ban.
int64 ClampPeerBanTime(int64 timeLeft);

// The 'tsh|' message with "timeleft" (left out when -2, a ban of unstated length).
narwen::MessageRef MakeBannedMessage(int64 timeLeft);

// Writes one frame of msg to a connected socket without blocking (as much as the socket takes
// at once), half-closes it so that the peer reads the frame before the end of the stream, lets
// go of what the peer had sent, and closes it. The socket is closed in every case.
// 0 when the whole frame was written.
status_t SendMessageAndCloseSocket(int socket, const narwen::Message &msg);

}  // namespace kelvara

#endif
