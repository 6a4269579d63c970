// The transfer row: its colour shades, its three texts for every state, its height, and its
// pixels drawn headless (split point, stripes and their offset, the frame selected and not);
// a few rows are also saved as a PNG for a look.
#include <gtest/gtest.h>

#include "application/text/ShareUtils.h"
#include "application/ui/ShareFileTransferItem.h"
#include "narwen/system/SetupSystem.h"
#include "platform/interface/Bitmap.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/View.h"
#include "tests/TestSetup.h"
#include "tests/application/client/TransferTestUtil.h"

using kelvara::ShareFileTransfer;
using kelvara::ShareFileTransferItem;
using kelvara::TransferRowState;
using narwen::String;

namespace {

::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

// Alpha is left out, so a pixel read back matches whatever its fourth byte holds.
bool Same(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

TEST(ModifyColorTable, OnlyTheSmallerComponentsMove) {
  // Components equal to the largest stay and the others move by the step, held within 0 to 255. In
  // a grey all three are equal, so all move. The limit is 255 and not the largest component: 245 +
  // 20 becomes 255 beside a 250. Alpha is kept.
  const struct {
    rgb_color in;
    int step;
    rgb_color out;
  } cases[] = {
      {{216, 216, 255, 255}, 20, {236, 236, 255, 255}}, {{216, 216, 255, 255}, -20, {196, 196, 255, 255}},
      {{216, 216, 216, 255}, 20, {236, 236, 236, 255}}, {{250, 100, 250, 255}, 20, {250, 120, 250, 255}},
      {{250, 5, 0, 7}, -20, {250, 0, 0, 7}},             {{10, 250, 245, 255}, 20, {30, 250, 255, 255}},
  };
  for (const auto &c : cases) {
    const rgb_color o = kelvara::ModifyColor(c.in, c.step);
    EXPECT_TRUE(Same(c.out, o) && o.alpha == c.in.alpha)
        << (int)c.in.red << "," << (int)c.in.green << "," << (int)c.in.blue << " " << c.step << " -> " << (int)o.red
        << "," << (int)o.green << "," << (int)o.blue;
  }
}

// Expected texts go through the same size formatter as the row, so these tests check how the text
// is put together and not how sizes are rounded.
std::string Bytes(int64 n) {
  char b[kelvara::BYTE_SIZE_STRING_LENGTH];
  kelvara::GetByteSizeString(n, b);
  return b;
}

TEST(StatusTextTable, EveryStateHasItsText) {
  const std::string sizes = " - " + Bytes(50) + "/" + Bytes(100);
  struct Case {
    const char *what;
    // Changes a default TransferRowState, so a case lists only the fields that differ from the
    // defaults.
    std::function<void(TransferRowState &)> set;
    std::string want;
  };
  // With error set, bannedUntil picks the text: -2 is an unknown time, -1 is forever, and the
  // default means a plain error. For a finished download that had connected, fileSetEmpty
  // separates complete from aborted; its default counts as complete.
  const Case cases[] = {
      {"banned, unknown time", [](TransferRowState &s) { s.error = true, s.bannedUntil = -2; }, "Banned"},
      {"banned forever", [](TransferRowState &s) { s.error = true, s.bannedUntil = -1; }, "Banned Forever"},
      {"error", [](TransferRowState &s) { s.error = true; }, "An Error Occurred."},
      {"queued here", [](TransferRowState &s) { s.waitingOnLocal = true; }, "Queued (Local machine too busy)"},
      {"queued there", [](TransferRowState &s) { s.waitingOnRemote = true; }, "Queued (Remote machine too busy)"},
      {"hashing", [](TransferRowState &s) { s.connected = s.hashing = true; }, "Examining Files..."},
      {"accepting", [](TransferRowState &s) { s.accepting = true; }, "Awaiting callback..."},
      {"connecting", [](TransferRowState &s) { s.connecting = true; }, "Connecting..."},
      {"complete", [](TransferRowState &s) { s.finished = s.wasConnected = true; }, "Download complete"},
      {"aborted", [](TransferRowState &s) { s.finished = s.wasConnected = true, s.fileSetEmpty = false; },
       "Download aborted"},
      {"never connected", [](TransferRowState &s) { s.finished = true; }, "Couldn't connect"},
      {"preparing upload", [](TransferRowState &s) { s.upload = true; }, "Preparing to Upload"},
      {"preparing download", [](TransferRowState &) {}, "Preparing to Download"},
  };
  for (const Case &c : cases) {
    TransferRowState st;
    c.set(st);
    EXPECT_EQ(c.want, ShareFileTransferItem::GetStatusText(st, 0, 0).Cstr()) << c.what;
    // The same state again with a known last file: the status text must stay the same and only
    // gain " - 50 bytes/100 bytes".
    st.lastFileSize = 100;
    st.lastBytesDone = 50;
    EXPECT_EQ(c.want + sizes, ShareFileTransferItem::GetStatusText(st, 0, 0).Cstr()) << c.what;
  }
}

TEST(StatusTextTable, MovingDataShowsRateAndTimeLeft) {
  TransferRowState st;
  st.connected = true;
  st.currentFileSize = 10000000;
  st.currentBytesDone = 2500000;
  // Three stamps carry 24576 bytes over 1500000 - 1000000 microseconds, half a second, which makes
  // 49152 bytes a second. The 7500000 bytes left take 152.6 seconds at that rate, cut to 2:32.
  st.numStamps = 3;
  st.stampBytes = 3 * 8192;
  st.oldestStampTime = 1000000;
  EXPECT_EQ("Rcvd: " + Bytes(2500000) + "/" + Bytes(10000000) + " (" + Bytes(49152) + "/sec, 2:32)",
            ShareFileTransferItem::GetStatusText(st, 1500000, 0).Cstr());
  st.upload = true;
  // Bytes done comes out negative here; the time left depends only on size minus done, which is
  // 196608000. Divided by 49152 that is 4000 seconds, or 1:06:40, so hours appear once needed.
  st.currentBytesDone = 10000000 - 49152 * 4000;  // 4000 seconds left at that rate
  const std::string t = ShareFileTransferItem::GetStatusText(st, 1500000, 0).Cstr();
  EXPECT_EQ(0u, t.find("Sent: "));
  EXPECT_NE(std::string::npos, t.find("/sec, 1:06:40)")) << t;
  st.numStamps = 2;  // too few stamps for a rate
  EXPECT_EQ(std::string::npos, std::string(ShareFileTransferItem::GetStatusText(st, 1500000, 0).Cstr()).find("sec"));
}

TEST(StatusTextTable, BanUntilShowsTheDateOnlyWhenNotToday) {
  TransferRowState st;
  st.error = true;
  const time_t noon = 1700000000 - (1700000000 % 86400) + 12 * 3600;  // a day's noon, UTC
  struct tm lt;
  // The row state counts microseconds while time_t counts seconds, hence the factor of a million.
  // Starting at noon UTC keeps a ban one minute ahead on the same local date in whole-hour time
  // zones.
  const int64 now = (int64)noon * 1000000;
  st.bannedUntil = now + 60 * 1000000LL;
  const time_t later = noon + 60;
  // The expected text is built from local time as well, so the test does not depend on the
  // machine's time zone.
  localtime_r(&later, &lt);
  char hm[16];
  snprintf(hm, sizeof(hm), " %02i:%02i", lt.tm_hour, lt.tm_min);
  EXPECT_EQ(std::string("Banned until") + hm, ShareFileTransferItem::GetStatusText(st, 0, now).Cstr());
  // Forty days ahead is another date in any zone, so the date must appear.
  st.bannedUntil = now + 40LL * 86400 * 1000000;
  const time_t far = noon + 40 * 86400;
  localtime_r(&far, &lt);
  char full[48];
  // tm_mon starts at 0, hence the + 1. tm_year counts from 1900, so a value of 123 is shown as 23.
  snprintf(full, sizeof(full), "Banned until %i/%i/%02i %02i:%02i", lt.tm_mon + 1, lt.tm_mday, lt.tm_year % 100,
           lt.tm_hour, lt.tm_min);
  EXPECT_EQ(full, std::string(ShareFileTransferItem::GetStatusText(st, 0, now).Cstr()));
}

// Gives each test a window with its own thread, one session and two offscreen bitmaps: the buffer
// that the window lends to rows, and the owner that a finished row lands in and pixels are read
// from.
class RowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Fixed metrics make exact heights and pixel positions possible on any machine. SavedAsPicture
    // may switch them off, so they are set again for each test.
    platform::testing::SetFixedFontMetrics(true);
    _win = new transfertest::WindowLooper;
    // The base colour that SplitStripesAndFrame looks for. Its largest component, blue, stays put
    // under ModifyColor, so the light shade is 120, 170, 200 and the dark one 80, 130, 200.
    _win->colors[16] = make_color(100, 150, 200, 255);
    _win->colors[2] = make_color(180, 180, 180, 255);
    _session = _win->NewSession(_dir.Path(), 0, 0, false);
    // BRect edges are inclusive, so this is 600 by 100 pixels. The last argument lets the bitmap
    // hold views, which AddChild needs.
    _buffer = new BBitmap(BRect(0, 0, 599, 99), B_RGB32, true);
    _buffer->AddChild(new BView(_buffer->Bounds(), "buffer", 0, 0));
    _win->doubleBuffer = _buffer;
    _owner = new BBitmap(BRect(0, 0, 599, 299), B_RGB32, true);
    _ownerView = new BView(_owner->Bounds(), "owner", 0, 0);
    _owner->AddChild(_ownerView);
  }
  void TearDown() override {
    // Stopped before the bitmaps go, because the window holds a pointer to the buffer. The views
    // are deleted with the bitmaps they were added to.
    _win->Stop();
    delete _owner;
    delete _buffer;
  }
  // A restored download that had half of its last file.
  void Restore(const char *name, int64 size, int64 done) {
    // The session is changed on the window's thread. The lambda captures locals by reference, so
    // it has to finish before RunOnLooper returns.
    _win->RunOnLooper([&] {
      BMessage rec;
      rec.AddInt64("lastfilesize", size);
      rec.AddInt64("lastfilebytesdone", done);
      rec.AddString("remoteusername", "bob");
      rec.AddString("file", name);
      BMessage oap;
      rec.AddMessage("oap", &oap);
      _session->SetFromArchive(rec);
    });
  }
  platform::testing::Pixels Draw(ShareFileTransferItem &row, BRect frame) {
    // A view in a bitmap may be drawn on only while the bitmap is locked. Sync waits until the
    // drawing has reached the bitmap, so the pixels read below are complete.
    _owner->Lock();
    row.DrawItem(_ownerView, frame, true);
    _ownerView->Sync();
    _owner->Unlock();
    platform::testing::Pixels p;
    EXPECT_EQ(B_OK, platform::testing::ReadBitmapPixels(_owner, &p));
    return p;
  }

  clienttest::TempFolder _dir;
  transfertest::WindowLooper *_win = NULL;
  ShareFileTransfer *_session = NULL;
  BBitmap *_buffer = NULL, *_owner = NULL;
  BView *_ownerView = NULL;
};

TEST_F(RowTest, HeightFollowsTheFontAndTheIcon) {
  ShareFileTransferItem row(_session);
  BFont font;
  _ownerView->GetFont(&font);
  font_height fh;
  font.GetHeight(&fh);
  ASSERT_EQ(12.0f, fh.ascent + fh.descent);  // fixed metrics: ascent 9, descent 3
  row.Update(_ownerView, &font);
  // Without an icon the height is 43; the 16-pixel icon below raises it to 45.
  EXPECT_EQ(43.0f, row.Height());
  BBitmap icon(BRect(0, 0, 15, 15), B_RGBA32);
  _win->iconBitmap = &icon;
  _win->RunOnLooper([&] {
    // A file header gives the session the icon of the file's type.
    _session->AddRequestedFileName("a", 0, "", NULL);
    narwen::MessageRef h = narwen::GetMessageFromPool(kelvara::TRANSFER_COMMAND_FILE_HEADER);
    h()->AddString("kelvara:File Name", "a");
    h()->AddInt64("kelvara:File Size", 0);
    h()->AddString("kelvara:FromSession", "5");
    _session->MessageReceived(h);
  });
  // Compares addresses: the session must hand out the very bitmap the window supplied. If this
  // failed, the height check below would say nothing about icons.
  ASSERT_TRUE(_session->GetIcon() == &icon);
  // The height is worked out in Update, so a new icon needs another call before Height changes.
  row.Update(_ownerView, &font);
  EXPECT_EQ(45.0f, row.Height());
  // The icon is a local and is gone before TearDown, so the window must not keep its address.
  _win->iconBitmap = NULL;
}

TEST_F(RowTest, SplitStripesAndFrame) {
  Restore("song.mp3", 100, 50);
  ShareFileTransferItem row(_session);
  BFont font;
  _ownerView->GetFont(&font);
  row.Update(_ownerView, &font);
  const BRect frame(0, 0, 400, 44);
  platform::testing::Pixels p = Draw(row, frame);
  // Queued download: the download colour, dark over the half done (R1 1..399, split at 200).
  const rgb_color c = make_color(100, 150, 200, 255);
  const rgb_color light = kelvara::ModifyColor(c, 20), dark = kelvara::ModifyColor(c, -20);
  int stripes = 0, darks = 0;
  std::vector<int> stripeX;
  // Samples one pixel row inside the frame and short of the split at 200: 197 pixels, about six
  // stripe periods. The remembered stripe positions are compared with the next drawing.
  for (int x = 2; x < 199; x++) {
    const rgb_color px = p.At(x, 2);
    if (Same(px, c)) stripes++, stripeX.push_back(x);
    if (Same(px, dark)) darks++;
  }
  EXPECT_GT(stripes, 60);  // half of each 32-pixel period
  EXPECT_GT(darks, 60);
  EXPECT_GT(stripes + darks, 150);  // the rest are the stripes' smoothed edges
  for (int x = 202; x < 399; x++) EXPECT_TRUE(Same(light, p.At(x, 2))) << x;  // no stripes past the split
  EXPECT_TRUE(Same(make_color(255, 255, 255), p.At(0, 0)));
  // The white left edge and the black bottom edge meet in this corner, so either colour is
  // accepted.
  EXPECT_TRUE(Same(make_color(255, 255, 255), p.At(0, 44)) || Same(make_color(0, 0, 0), p.At(0, 44)));
  EXPECT_TRUE(Same(make_color(0, 0, 0), p.At(400, 44)));
  EXPECT_TRUE(Same(make_color(0, 0, 0), p.At(400, 20)));
  EXPECT_TRUE(Same(make_color(255, 255, 255), p.At(200, 0)));

  // The next drawing moves the stripes two pixels to the left.
  platform::testing::Pixels q = Draw(row, frame);
  for (int x : stripeX) {
    // A stripe seen at x = 2 or 3 would move to 0 or 1, outside the sampled range, and is skipped.
    if (x - 2 >= 2) {
      EXPECT_TRUE(Same(c, q.At(x - 2, 2))) << x;
    }
  }

  // Selected: the frame's colours change places.
  row.Select();
  platform::testing::Pixels s = Draw(row, frame);
  // The top edge was white and the right edge black before the selection.
  EXPECT_TRUE(Same(make_color(0, 0, 0), s.At(200, 0)));
  EXPECT_TRUE(Same(make_color(255, 255, 255), s.At(400, 20)));
}

TEST_F(RowTest, SavedAsPicture) {
#if !defined(__SANITIZE_ADDRESS__)
  // Real glyphs for a picture a person reads (the font library keeps caches for the life of
  // the process, which the leak checker would report).
  platform::testing::SetFixedFontMetrics(false);
#endif
  const char *out = getenv("KELVARA_ROW_PNG");
  Restore("song.mp3", 4000000, 1000000);
  ShareFileTransfer *done = _win->NewSession(_dir.Path(), 0, 0, false);
  ShareFileTransfer *idle = _win->NewSession(_dir.Path(), 0, 0, true);
  _win->RunOnLooper([&] {
    BMessage rec;
    rec.AddInt64("lastfilesize", 2000000);
    rec.AddInt64("lastfilebytesdone", 2000000);
    // Restored with all 2000000 bytes done before the abort, so this row shows a full bar beside
    // the quarter-full first one.
    done->SetFromArchive(rec);
    done->AbortSession(false, true, false);
    idle->AbortSession(false, true, false);
  });
  BFont font;
  _ownerView->GetFont(&font);
  ShareFileTransferItem rows[3] = {ShareFileTransferItem(_session), ShareFileTransferItem(done),
                                   ShareFileTransferItem(idle)};
  float y = 0;
  platform::testing::Pixels p;
  for (ShareFileTransferItem &r : rows) {
    r.Update(_ownerView, &font);
    // Rows are stacked without gaps. Because the bottom edge is inclusive, a height of 43 covers 0
    // to 42 and the next row starts at 43.
    p = Draw(r, BRect(0, y, 599, y + r.Height() - 1));
    y += r.Height();
  }
  rows[1].Select();
  // Draws the selected row again over its own place. The other two rows stay in the bitmap, so the
  // picture shows both looks of the frame.
  p = Draw(rows[1], BRect(0, rows[0].Height(), 599, rows[0].Height() + rows[1].Height() - 1));
  EXPECT_TRUE(Same(make_color(0, 0, 0), p.At(300, (int)rows[0].Height())));
  // The build folder keeps it as an artifact when the tests run there (as ctest runs them).
  const std::string path = out ? out : "transfer_rows.png";
  EXPECT_EQ(B_OK, platform::testing::SaveBitmapPNG(_owner, path.c_str()));
}

}  // namespace
