/*
 * Draws one row of the transfer list and composes its three lines of text. Update derives the row
 * height from the font and the session's icon and hands the font metrics to the session, which the
 * drawing code later asks for them, so it has to run before a row is drawn. DrawItem paints bar,
 * stripes, texts, icon and frame into the window's bitmap and then copies the result to the list.
 * The status line is built from a snapshot of the session and two clock values passed in, so it
 * can be worked out without a session.
 */
#include "application/ui/ShareFileTransferItem.h"

#include <math.h>
#include <stdio.h>
#include <time.h>

#include "application/text/ShareStrings.h"
#include "application/text/ShareUtils.h"
#include "platform/interface/Bitmap.h"
#include "platform/interface/Region.h"
#include "platform/interface/View.h"
#include "platform/kernel/OS.h"

namespace kelvara {

using narwen::String;

// With step 20, (100, 200, 50) becomes (120, 200, 70): the largest channel stays, and so do two
// that tie for largest. The sums are made in int, so that they can be clamped before they are
// narrowed to a byte.
rgb_color ModifyColor(rgb_color c, int step) {
  const int r = c.red, g = c.green, b = c.blue;
  const int top = (r > g) ? ((r > b) ? r : b) : ((g > b) ? g : b);
  const bool allEqual = (r == g && g == b);
  int v[3] = {r, g, b};
  for (int &x : v) {
    if (allEqual || x != top) x += step;
    if (x < 0) x = 0;
    if (x > 255) x = 255;
  }
  rgb_color out = c;
  out.red = (uint8)v[0];
  out.green = (uint8)v[1];
  out.blue = (uint8)v[2];
  return out;
}

ShareFileTransferItem::ShareFileTransferItem(ShareFileTransfer *session) : BListItem(0, true), _session(session) {}

// The session is not deleted here; the row merely points to it, so it must stay alive as long as
// the row can be updated or drawn.
ShareFileTransferItem::~ShareFileTransferItem() {}

String ShareFileTransferItem::GetFileSizeDataString(int64 done, int64 size) {
  if (size <= 0) return String();
  char a[BYTE_SIZE_STRING_LENGTH], b[BYTE_SIZE_STRING_LENGTH];
  GetByteSizeString(done, a);
  GetByteSizeString(size, b);
  char out[2 * BYTE_SIZE_STRING_LENGTH + 2];
  snprintf(out, sizeof(out), "%s/%s", a, b);
  return String(out);
}

TransferRowState ShareFileTransferItem::GetRowState(const ShareFileTransfer &s) {
  TransferRowState st;
  st.upload = s.IsUploadSession();
  st.error = s.ErrorOccurred();
  st.waitingOnLocal = s.IsWaitingOnLocal();
  st.waitingOnRemote = s.IsWaitingOnRemote();
  st.connected = s.IsConnected();
  st.hashing = s.IsHashing();
  st.accepting = s.IsAccepting();
  st.connecting = s.IsConnecting();
  st.finished = s.IsFinished();
  st.wasConnected = s.WasConnected();
  st.fileSetEmpty = s.GetFileSet().IsEmpty();
  st.bannedUntil = s.GetBannedUntil();
  st.currentFileSize = s.GetCurrentFileSize();
  st.currentBytesDone = s.GetCurrentBytesDone();
  st.lastFileSize = s.GetLastFileSize();
  st.lastBytesDone = s.GetLastBytesDone();
  const narwen::Queue<ShareFileTransfer::TransferStamp> &q = s.GetTransferStamps();
  st.numStamps = q.GetNumItems();
  for (uint32 i = 0; i < q.GetNumItems(); i++) st.stampBytes += q[i].bytes;
  // The front of the queue is taken as the oldest stamp. An empty queue is not indexed, and the
  // time then stays 0.
  if (st.numStamps > 0) st.oldestStampTime = q[0].time;
  return st;
}

namespace {

// Example: 3000000 bytes stamped over 2 seconds is 1500000 bytes per second, shown as 1.43MB; with
// 9000000 bytes remaining the time left is 6 seconds, "0:06". From an hour up the hours are added,
// so 3725 seconds gives "1:02:05".
String _RateText(const TransferRowState &st, int64 now) {
  const int64 span = now - st.oldestStampTime;
  // Fewer than three stamps give no rate text. The test on span also prevents a division by zero,
  // and a negative span from turning into a huge unsigned number.
  if (st.numStamps < 3 || span <= 0) return String();
  const uint64 rate = (uint64)st.stampBytes * 1000000ULL / (uint64)span;
  const int64 remaining = st.currentFileSize - st.currentBytesDone;
  const uint64 secs = (rate > 0 && remaining > 0) ? (uint64)remaining / rate : 0;
  char size[BYTE_SIZE_STRING_LENGTH], left[64];
  GetByteSizeString((int64)rate, size);
  if (secs < 3600) {
    snprintf(left, sizeof(left), "%llu:%02llu", (unsigned long long)(secs / 60), (unsigned long long)(secs % 60));
  } else {
    snprintf(left, sizeof(left), "%llu:%02llu:%02llu", (unsigned long long)(secs / 3600),
             (unsigned long long)((secs / 60) % 60), (unsigned long long)(secs % 60));
  }
  return String(" (") + size + str(STR_SEC) + left + ")";
}

// The marks -2 and -1 must be handled before the division, which would turn them into second 0 of
// the epoch. A ban ending today shows just the time, such as " 18:05"; one ending on another day
// gets the date in front.
String _BanText(int64 until, int64 nowWall) {
  String t = str(STR_BANNED);
  if (until == -2) return t;
  t += " ";
  if (until == -1) return t + str(STR_FOREVER);
  t += str(STR_UNTIL);
  const time_t banSecs = (time_t)(until / 1000000), nowSecs = (time_t)(nowWall / 1000000);
  struct tm ban, today;
  if (localtime_r(&banSecs, &ban) == NULL || localtime_r(&nowSecs, &today) == NULL) return t;
  char buf[64];
  // The day of the year repeats every year, so the year has to be compared too.
  if (ban.tm_year != today.tm_year || ban.tm_yday != today.tm_yday) {
    snprintf(buf, sizeof(buf), " %i/%i/%02i", ban.tm_mon + 1, ban.tm_mday, ban.tm_year % 100);
    t += buf;
  }
  snprintf(buf, sizeof(buf), " %02i:%02i", ban.tm_hour, ban.tm_min);
  return t + buf;
}

}  // namespace

// The order of the tests is the priority: an error hides every other state, and a queued transfer
// shows as queued even if it is connected. A bannedUntil of 0 means no ban, which leaves the
// general error text.
String ShareFileTransferItem::GetStatusText(const TransferRowState &st, int64 nowSystem, int64 nowWall) {
  String t;
  if (st.error && st.bannedUntil != 0) {
    t = _BanText(st.bannedUntil, nowWall);
  } else if (st.error) {
    t = str(STR_AN_ERROR_OCCURRED);
  } else if (st.waitingOnLocal) {
    t = str(STR_QUEUED_LOCAL_MACHINE_TOO_BUSY);
  } else if (st.waitingOnRemote) {
    t = str(STR_QUEUED_REMOTE_MACHINE_TOO_BUSY);
  } else if (st.connected && !st.hashing) {
    t = str(st.upload ? STR_SENT : STR_RCVD);
    t += (st.currentFileSize > 0) ? GetFileSizeDataString(st.currentBytesDone, st.currentFileSize)
                                  : GetFileSizeDataString(st.lastBytesDone, st.lastFileSize);
    // Returns here because this line already holds the sizes; the code at the end would add them a
    // second time.
    return t + _RateText(st, nowSystem);
  } else if (st.connected) {
    t = str(STR_EXAMINING_FILES);
  } else if (st.accepting) {
    t = str(STR_AWAITING_CALLBACK);
  } else if (st.connecting) {
    t = str(STR_CONNECTING);
  } else if (st.finished && st.wasConnected) {
    t = str(st.fileSetEmpty ? STR_DOWNLOAD_COMPLETE : STR_DOWNLOAD_ABORTED);
  } else if (st.finished) {
    t = str(STR_COULDNT_CONNECT);
  } else {
    t = str(st.upload ? STR_PREPARING_TO_UPLOAD : STR_PREPARING_TO_DOWNLOAD);
  }
  const String sizes = GetFileSizeDataString(st.lastBytesDone, st.lastFileSize);
  if (sizes.Length() > 0) t = t + " - " + sizes;
  return t;
}

String ShareFileTransferItem::GetUserText(const ShareFileTransfer &s) {
  char buf[64];
  snprintf(buf, sizeof(buf), "(%i/%i) %s ", (int)s.GetFilesStarted(), (int)s.GetFilesTotal(),
           str(s.IsUploadSession() ? STR_TO : STR_FROM));
  // The name and the session ID are joined outside the fixed buffer, so a long name is not cut.
  return String(buf) + s.GetShownUserName() + " (" + s.GetRemoteSessionID() + ")";
}

// Falls back step by step: the current file, the first name in the remaining set, the first name
// in the original set, and then the empty string.
String ShareFileTransferItem::GetFileText(const ShareFileTransfer &s) {
  if (s.GetCurrentFileName().Length() > 0) return s.GetCurrentFileName();
  String name;
  TransferFileSet::IteratorType it(s.GetFileSet());
  if (it.GetNextKey(name) == 0) return name;
  TransferFileSet::IteratorType ot(s.GetOriginalFileSet());
  if (ot.GetNextKey(name) == 0) return name;
  return String();
}

void ShareFileTransferItem::Update(BView *owner, const BFont *font) {
  BListItem::Update(owner, font);
  font_height fh;
  font->GetHeight(&fh);
  _session->SetRowMetrics(fh.ascent + fh.descent, fh.ascent);
  const float lh = ceilf(fh.ascent + fh.descent + 1.0f);
  const BBitmap *icon = _session->GetIcon();
  const float iconHeight = icon ? icon->Bounds().Height() : 0.0f;
  // Two lines of text plus a third as high as the icon when that is taller. Ascent 10 and descent
  // 3 give lines of 14, so the row is 46 high without an icon and 63 with one of height 31.
  SetHeight(2 * lh + ((lh > iconHeight) ? lh : iconHeight) + 4);
}

void ShareFileTransferItem::DrawText(BView *view, BRect rect, const BBitmap *icon, const char *text, float baselineY,
                                     float iconBottom) const {
  float x = rect.left + 4;
  // The baseline less the ascent is the top of the text, measured from rect.top as iconBottom is.
  // Text that starts level with the icon moves to its right; lower lines use the full width.
  if (icon && baselineY - _session->GetRowAscent() <= iconBottom) x = rect.left + icon->Bounds().Width() + 8;
  view->DrawString(text, BPoint(x, rect.top + baselineY));
}

void ShareFileTransferItem::DrawItem(BView *owner, BRect frame, bool) {
  ShareWindowInterface *win = dynamic_cast<ShareWindowInterface *>(_session->Looper());
  const float w = frame.Width(), h = frame.Height();
  // A session that is not attached to a window of the expected kind, or an empty frame, draws
  // nothing. After the Lock below, every way out has to unlock the bitmap.
  if (win == NULL || owner == NULL || w <= 0 || h <= 0) return;
  BBitmap *bitmap = win->GetDoubleBufferBitmap(w, h);
  if (bitmap == NULL || !bitmap->Lock()) return;
  BView *v = bitmap->ChildAt(0);
  if (v == NULL) {
    bitmap->Unlock();
    return;
  }

  const bool idle = !_session->IsWaitingOnLocal() && !_session->IsWaitingOnRemote() && !_session->IsConnected() &&
                    !_session->IsConnecting();
  uint32 slot = 16;
  int step = 20;
  if (idle) {
    slot = 2;
    step = 10;
  } else if (_session->IsUploadSession()) {
    slot = _session->GetBeginTransferEnabled() ? 17 : 18;
  }
  const rgb_color *pc = win->GetColor(slot, 0);
  // The window may have no colour for the slot; the grey then used gives 236 and 196 as light and
  // dark with a step of 20.
  const rgb_color c = pc ? *pc : make_color(216, 216, 216, 255);
  const rgb_color light = ModifyColor(c, step), dark = ModifyColor(c, -step);

  const BRect r0(0, 0, w, h);
  BRegion clip(r0);
  v->ConstrainClippingRegion(&clip);
  BRect r1 = r0;
  // Leaves the outermost pixel on each side free for the frame drawn at the end.
  r1.InsetBy(1, 1);

  double f = 0;
  if (_session->IsConnected() && _session->GetCurrentFileSize() > 0) {
    f = (double)_session->GetCurrentBytesDone() / (double)_session->GetCurrentFileSize();
  } else if (_session->GetLastFileSize() > 0) {
    f = (double)_session->GetLastBytesDone() / (double)_session->GetLastFileSize();
  }
  // Byte counts can be -1 when nothing is known, so the fraction is clamped to keep the split
  // inside the bar. A quarter done in a bar from 1 to 401 splits at 101.
  if (f < 0) f = 0;
  if (f > 1) f = 1;
  const float split = r1.left + (r1.right - r1.left) * (float)f;
  v->SetHighColor(light);
  v->FillRect(BRect(split, r1.top, r1.right, r1.bottom));
  v->SetHighColor(dark);
  v->FillRect(BRect(r1.left, r1.top, split, r1.bottom));

  // Stripes over the part done, two pixels further left at every redraw.
  float &offset = _session->StripeOffset();
  offset += 2;
  // The stripes repeat every 32 pixels, so taking off 32 causes no visible jump. The offset is a
  // reference into the session and so carries over to the next redraw.
  if (offset > 32) offset -= 32;
  const BRect done(r1.left, r1.top, split, r1.bottom);
  BRegion doneClip(done);
  v->ConstrainClippingRegion(&doneClip);
  v->SetHighColor(c);
  // Each stripe is 16 wide and its foot lies 48 further left than its top, so the loop starts
  // beyond the right edge to cover the lower right corner as well.
  for (float x = r1.right + 64 - offset; x >= -16; x -= 32) {
    const BPoint pts[4] = {BPoint(x, r1.top), BPoint(x - 16, r1.top), BPoint(x - 64, r1.bottom),
                           BPoint(x - 48, r1.bottom)};
    v->FillPolygon(pts, 4);
  }
  v->ConstrainClippingRegion(&clip);

  const String line1 = GetFileText(*_session), line2 = GetUserText(*_session);
  const String line3 = GetStatusText(GetRowState(*_session), system_time(), real_time_clock_usecs());
  const float H = r1.bottom - r1.top, L = _session->GetRowLineHeight();
  // The height left over by three lines is split into four gaps. H 60 and L 14 give a gap of 4.5
  // and baselines at 16.5, 36 and 53.5.
  const float gap = (H - 3 * L) / 4;
  const float b1 = L + gap - 2, b2 = (H + L - 2) / 2, b3 = H - (gap + 2);
  const BBitmap *icon = _session->GetIcon();
  const float iconHeight = icon ? icon->Bounds().Height() : 0.0f;
  // Centres the icon on the first line, but never lets it rise above the top. With b1 16.5 and L
  // 14, an icon 16 high ends at 17.5, while one 32 high ends at 32.
  const float iconBottom = (iconHeight > iconHeight / 2 + b1 - L / 2) ? iconHeight : iconHeight / 2 + b1 - L / 2;

  v->SetHighColor(0, 0, 0, 255);
  // The texts are drawn twice, each time clipped to one side of the split, so that the low colour,
  // which smoothed glyph edges blend with, matches the background even where a letter straddles
  // the split.
  for (int pass = 0; pass < 2; pass++) {
    BRegion part(pass == 0 ? done : BRect(split, r1.top, r1.right, r1.bottom));
    v->ConstrainClippingRegion(&part);
    v->SetLowColor(pass == 0 ? dark : light);
    DrawText(v, r1, icon, line1.Cstr(), b1, iconBottom);
    DrawText(v, r1, icon, line2.Cstr(), b2, iconBottom);
    DrawText(v, r1, icon, line3.Cstr(), b3, iconBottom);
    v->ConstrainClippingRegion(NULL);
  }
  if (icon) {
    v->SetDrawingMode(B_OP_OVER);
    v->DrawBitmap(icon, BPoint(r1.left + 2, r1.top + iconBottom - iconHeight));
    // The mode is put back because the same view serves later drawing.
    v->SetDrawingMode(B_OP_COPY);
  }

  const rgb_color white = make_color(255, 255, 255, 255), black = make_color(0, 0, 0, 255);
  const bool sel = IsSelected();
  v->SetHighColor(sel ? black : white);
  v->StrokeLine(BPoint(0, 0), BPoint(w, 0));
  v->StrokeLine(BPoint(0, 0), BPoint(0, h));
  v->SetHighColor(sel ? white : black);
  v->StrokeLine(BPoint(0, h), BPoint(w, h));
  v->StrokeLine(BPoint(w, 0), BPoint(w, h));

  // Waits until the drawing has reached the bitmap; without it the copy below could show an
  // unfinished row.
  v->Sync();
  bitmap->Unlock();
  owner->DrawBitmap(bitmap, BRect(0, 0, w, h), frame);
}

}  // namespace kelvara
