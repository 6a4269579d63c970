// The transfer list's row of one transfer session: three lines (the file, the peer, the
// state) over a progress bar in the colours of the transfer's kind, moving diagonal stripes
// over the part done, the file type's icon, and a raised frame that is sunken when selected.
// It draws through the main window's offscreen bitmap and copies it in one step.
#ifndef APPLICATION_UI_SHAREFILETRANSFERITEM_H
#define APPLICATION_UI_SHAREFILETRANSFERITEM_H

#include "application/client/ShareFileTransfer.h"
#include "narwen/util/String.h"
#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/ListItem.h"

class BBitmap;
class BView;

namespace kelvara {

// Adds step to each of red, green and blue that is not the largest of the three (to all
// three when they are equal), clamped to 0..255; alpha stays.
rgb_color ModifyColor(rgb_color color, int step);

// What the status line of a row is made of, taken from the session when it is drawn.
struct TransferRowState {
  bool upload = false, error = false, waitingOnLocal = false, waitingOnRemote = false, connected = false;
  bool hashing = false, accepting = false, connecting = false, finished = false, wasConnected = false;
  bool fileSetEmpty = true;
  int64 bannedUntil = 0;  // wall clock, -1 for ever, -2 unknown
  int64 currentFileSize = -1, currentBytesDone = -1, lastFileSize = -1, lastBytesDone = -1;
  // Sum and oldest time of the kept transfer stamps.
  uint32 numStamps = 0;
  int64 stampBytes = 0, oldestStampTime = 0;
};

class ShareFileTransferItem : public BListItem {
 public:
  explicit ShareFileTransferItem(ShareFileTransfer *session);
  virtual ~ShareFileTransferItem();

  ShareFileTransfer *GetSession() const { return _session; }

  virtual void Update(BView *owner, const BFont *font);
  virtual void DrawItem(BView *owner, BRect frame, bool complete = false);

  // Text at left + 4, or right of the icon when the text's top is not below the icon.
  void DrawText(BView *view, BRect rect, const BBitmap *icon, const char *text, float baselineY,
                float iconBottom) const;

  // "done/size" with byte-size texts; empty when the size is 0 or less.
  static narwen::String GetFileSizeDataString(int64 bytesDone, int64 size);

  // The three lines of the row. nowSystem is the system clock (for the rate), nowWall the
  // wall clock (for a ban's end), both in microseconds.
  static TransferRowState GetRowState(const ShareFileTransfer &s);
  static narwen::String GetStatusText(const TransferRowState &st, int64 nowSystem, int64 nowWall);
  static narwen::String GetUserText(const ShareFileTransfer &s);
  static narwen::String GetFileText(const ShareFileTransfer &s);

 private:
  ShareFileTransfer *_session;
};

}  // namespace kelvara

#endif
