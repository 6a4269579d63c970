// Drawing, fonts, bitmaps and the screen without a display: the pixel rules read back from
// the window's surface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/interface/Bitmap.h"
#include "platform/interface/Font.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/Screen.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"
#include "tests/platform/interface/DemoWindow.h"
#include "tests/platform/interface/InterfaceTestUtil.h"

using namespace itest;
namespace pt = platform::testing;

namespace {

// Checks drawing by reading pixels back, along with font measuring, offscreen bitmaps, the screen
// frame and the demo window. The Canvas fixture keeps a white view in a shown window: a test draws
// into it through Draw, under the window lock, then compares single pixels from a snapshot. The
// other tests build their own windows or bitmaps. The font metrics mode is shared by the whole
// process, so tests here that depend on it hold a FixedMetrics guard while they measure or draw.
const rgb_color kWhite = {255, 255, 255, 255};
const rgb_color kBlack = {0, 0, 0, 255};
const rgb_color kRed = {255, 0, 0, 255};
const rgb_color kBlue = {0, 0, 255, 255};

// Sets the process-wide metrics mode for a scope and puts back what was there before, so guards
// can nest and a failed ASSERT, which returns early, still restores it.
class FixedMetrics {
 public:
  explicit FixedMetrics(bool on) : fWas(pt::FixedFontMetrics()) { pt::SetFixedFontMetrics(on); }
  ~FixedMetrics() { pt::SetFixedFontMetrics(fWas); }

 private:
  bool fWas;
};

// A shown 100x100 window with one white view covering it; tests draw into the view with the
// window locked (outside Draw, so the pixels land at once) and read them back.
class Canvas : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new BWindow(BRect(100, 100, 199, 199), "canvas", B_TITLED_WINDOW, 0);
    view = new BView(BRect(0, 0, 99, 99), "v", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
    window->AddChild(view);
    window->Show();
    // Waits out the first white erase; arriving later it would wipe what the test draws.
    Idle(window);
  }
  void TearDown() override { Close(window); }

  void Draw(const std::function<void(BView*)>& fn) {
    Locked(window, [&] { fn(view); });
  }
  pt::Pixels Read() {
    pt::Pixels p;
    EXPECT_EQ(B_OK, pt::ReadWindowPixels(window, &p));
    return p;
  }
  struct Probe {
    int32 x, y;
    rgb_color color;
  };
  void ExpectPixels(const std::vector<Probe>& probes) {
    pt::Pixels p = Read();
    for (const Probe& probe : probes) {
      rgb_color c = p.At(probe.x, probe.y);
      EXPECT_TRUE(c == probe.color) << "at " << probe.x << "," << probe.y << ": " << (int)c.red
                                    << "," << (int)c.green << "," << (int)c.blue;
    }
  }

  BWindow* window = NULL;
  BView* view = NULL;
};

}  // namespace

TEST_F(Canvas, RectsAreInclusiveAndLinesFallOnPixelCentres) {
  Draw([](BView* v) {
    v->SetHighColor(kBlack);
    // Covers 10 to 19 on both axes, ten pixels each way; the probes at 9 and 20 find white.
    v->FillRect(BRect(10, 10, 19, 19));
    v->StrokeLine(BPoint(5, 30), BPoint(14, 30));
    v->StrokeLine(BPoint(40, 5), BPoint(40, 14));
    v->StrokeLine(BPoint(60, 60), BPoint(60, 60));
    v->StrokeRect(BRect(30, 30, 39, 39));
    v->InvertRect(BRect(80, 80, 81, 81));
    v->BeginLineArray(2);
    v->AddLine(BPoint(90, 0), BPoint(90, 3), kRed);
    v->AddLine(BPoint(92, 0), BPoint(92, 3), kBlue);
    v->EndLineArray();
  });
  ExpectPixels({
      {10, 10, kBlack}, {19, 19, kBlack}, {9, 10, kWhite},  {20, 19, kWhite}, {19, 20, kWhite},
      {5, 30, kBlack},  {14, 30, kBlack}, {4, 30, kWhite},  {15, 30, kWhite}, {10, 29, kWhite},
      {10, 31, kWhite}, {40, 5, kBlack},  {40, 14, kBlack}, {40, 15, kWhite}, {41, 10, kWhite},
      {60, 60, kBlack}, {61, 60, kWhite}, {30, 30, kBlack}, {39, 39, kBlack}, {39, 30, kBlack},
      {35, 35, kWhite}, {40, 35, kWhite}, {29, 35, kWhite}, {81, 81, kBlack}, {82, 81, kWhite},
      {90, 3, kRed},    {92, 0, kBlue},   {91, 1, kWhite},
  });
}

TEST_F(Canvas, OverSkipsTransparentPaletteIndexAndCopyDoesNot) {
  BBitmap icon(BRect(0, 0, 1, 0), B_CMAP8);
  // The palette index is a byte, so the colour list must have an entry for each of its 256 values.
  ASSERT_EQ(256u, sizeof(system_colors()->color_list) / sizeof(rgb_color));
  uint8* bits = (uint8*)icon.Bits();
  bits[0] = index_for_color(kBlack);
  bits[1] = B_TRANSPARENT_MAGIC_CMAP8;
  Draw([&](BView* v) {
    v->SetHighColor(kRed);
    v->FillRect(BRect(0, 0, 99, 99));
    v->SetDrawingMode(B_OP_OVER);
    v->DrawBitmap(&icon, BPoint(50, 50));
    v->SetDrawingMode(B_OP_COPY);
    v->DrawBitmap(&icon, BPoint(50, 60));
  });
  pt::Pixels p = Read();
  EXPECT_TRUE(p.At(50, 50) == kBlack);
  EXPECT_TRUE(p.At(51, 50) == kRed);
  EXPECT_TRUE(p.At(50, 60) == kBlack);
  // The copied pixel takes whatever colour the palette holds at the transparent index, so the
  // check is just that the red is gone.
  EXPECT_FALSE(p.At(51, 60) == kRed);
  EXPECT_TRUE(p.At(52, 50) == kRed);
}

TEST_F(Canvas, BitmapsScaleFromInclusiveSourceToDestination) {
  BBitmap rgb(BRect(0, 0, 1, 1), B_RGB32);
  uint32* px = (uint32*)rgb.Bits();
  // Each word reads as alpha, red, green, blue from the top byte; index 2 starts the second row
  // because a row is two pixels.
  px[0] = 0xffff0000u;  // red
  px[1] = 0xff0000ffu;  // blue
  px[2] = px[3] = 0xff000000u;
  // 10 to 13 is four pixels for two in the source, so each source pixel becomes a 2 by 2 block and
  // blue starts at column 12.
  Draw([&](BView* v) { v->DrawBitmap(&rgb, rgb.Bounds(), BRect(10, 10, 13, 13)); });
  ExpectPixels({{10, 10, kRed}, {11, 11, kRed}, {12, 10, kBlue}, {13, 11, kBlue},
                {10, 12, kBlack}, {14, 10, kWhite}, {10, 14, kWhite}});
}

TEST_F(Canvas, ClippingLimitsDrawingUntilRemoved) {
  Draw([](BView* v) {
    BRegion clip(BRect(60, 60, 69, 69));
    v->ConstrainClippingRegion(&clip);
    v->SetHighColor(kBlack);
    v->FillRect(BRect(55, 55, 79, 79));
    // The clip stays on the view until NULL removes it; otherwise the blue fill below, outside the
    // clip, would leave nothing.
    v->ConstrainClippingRegion(NULL);
    v->SetHighColor(kBlue);
    v->FillRect(BRect(0, 90, 99, 99));
  });
  ExpectPixels({{60, 60, kBlack}, {69, 69, kBlack}, {59, 65, kWhite}, {70, 65, kWhite},
                {65, 70, kWhite}, {0, 90, kBlue}, {99, 99, kBlue}});
}

TEST_F(Canvas, BlendAveragesWithThePixelsBelow) {
  Draw([](BView* v) {
    v->SetDrawingMode(B_OP_BLEND);
    v->SetHighColor(kBlack);
    v->FillRect(BRect(0, 0, 9, 9));
  });
  rgb_color c = Read().At(5, 5);
  // Black over white averages to 127.5; the tolerance allows either rounding.
  EXPECT_NEAR(127, c.red, 1);
  EXPECT_NEAR(127, c.blue, 1);
}

TEST_F(Canvas, ArcsRunCounterClockwiseFromThreeOClock) {
  Draw([](BView* v) {
    v->SetHighColor(kBlack);
    v->FillArc(BPoint(50, 50), 20, 20, 0, 90);  // the upper right quarter
  });
  pt::Pixels p = Read();
  // The probes sit 10 pixels off the centre both ways, about 14 from it and inside the radius of
  // 20. y grows downwards, so 60,40 is up and to the right.
  EXPECT_TRUE(p.At(60, 40) == kBlack);
  EXPECT_TRUE(p.At(40, 40) == kWhite);
  EXPECT_TRUE(p.At(60, 60) == kWhite);
  EXPECT_TRUE(p.At(40, 60) == kWhite);
}

TEST_F(Canvas, StringsStandOnTheirBaseline) {
  {
    FixedMetrics fixed(true);
    Draw([](BView* v) {
      v->SetHighColor(kBlack);
      v->DrawString("AB", BPoint(10, 40));
      // Two characters of 7 move the pen from 10 to 24. The second block starts at 10 + 7 + 1 =
      // 18, one pixel into its cell.
      EXPECT_EQ(BPoint(24, 40), v->PenLocation());
    });
    // Fixed metrics draw a 5x7 block per character, resting on the baseline.
    ExpectPixels({{11, 33, kBlack}, {15, 39, kBlack}, {11, 40, kWhite}, {11, 32, kWhite},
                  {16, 36, kWhite}, {18, 36, kBlack}});
  }
  FixedMetrics real(false);
  Draw([](BView* v) {
    BFont font(be_plain_font);
    font.SetSize(20);
    v->SetFont(&font);
    v->SetHighColor(kBlack);
    v->DrawString("H", BPoint(10, 80));
  });
  pt::Pixels p = Read();
  // Both start beyond the scanned rows so the first ink pixel sets them. With no ink lowest stays
  // -1 and the check below fails.
  int32 lowest = -1, highest = 100;
  for (int32 y = 50; y < 100; y++)
    for (int32 x = 5; x < 40; x++)
      if (p.At(x, y).red < 128) {
        lowest = std::max(lowest, y);
        highest = std::min(highest, y);
      }
  // An H has no descender: its ink ends on the row above the baseline.
  EXPECT_EQ(79, lowest);
  EXPECT_GT(highest, 60);
}

TEST(UpdateTest, ViewsAreErasedAndDrawnParentsFirst) {
  BWindow* w = new BWindow(BRect(0, 0, 99, 99), "u", B_TITLED_WINDOW, 0);
  EventLog log;
  LogView* parent = new LogView(BRect(0, 0, 99, 99), "parent", &log);
  parent->SetViewColor(kRed);
  LogView* clear = new LogView(BRect(0, 0, 29, 29), "clear", &log);
  // A transparent view is not erased, so its parent's red shows through at 10,10.
  clear->SetViewColor(B_TRANSPARENT_COLOR);
  LogView* blue = new LogView(BRect(50, 50, 79, 79), "blue", &log);
  blue->SetViewColor(kBlue);
  std::vector<std::string> order;
  parent->onDraw = [&](LogView* v, BRect) {
    order.push_back("parent");
    v->SetHighColor(kBlack);
    v->FillRect(BRect(40, 40, 89, 44));  // also under "blue"
  };
  blue->onDraw = [&](LogView*, BRect) { order.push_back("blue"); };
  parent->AddChild(clear);
  parent->AddChild(blue);
  w->AddChild(parent);
  w->Show();
  Idle(w);
  rgb_color underClear = pt::WindowPixel(w, 10, 10);
  EXPECT_TRUE(underClear == kRed);
  EXPECT_TRUE(pt::WindowPixel(w, 60, 60) == kBlue);
  EXPECT_TRUE(pt::WindowPixel(w, 45, 42) == kBlack);
  EXPECT_TRUE(pt::WindowPixel(w, 60, 42) == kBlack);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ("parent", order[0]);
  EXPECT_EQ("blue", order[1]);
  // Damage to part of the child only: the update rectangle is that part.
  BRect update;
  blue->onDraw = [&](LogView*, BRect r) { update = r; };
  // The rectangle is in the child's own coordinates, both here and when Draw gets it, though the
  // view sits at 50,50 in the parent.
  Locked(w, [&] { blue->Invalidate(BRect(5, 5, 9, 9)); });
  Idle(w);
  EXPECT_EQ(BRect(5, 5, 9, 9), update);
  // The draw callbacks refer to locals of this test, so the window has to be gone before they are.
  Close(w);
}

TEST(UpdateTest, DrawingOutsideDrawLandsAtOnce) {
  BWindow* w = new BWindow(BRect(0, 0, 49, 49), "o", B_TITLED_WINDOW, 0);
  // No B_WILL_DRAW: the blue comes from the direct FillRect, and it is read without an Idle in
  // between.
  BView* v = new BView(BRect(0, 0, 49, 49), "v", B_FOLLOW_ALL_SIDES, 0);
  w->AddChild(v);
  w->Show();
  Idle(w);
  Locked(w, [&] {
    v->SetHighColor(kBlue);
    v->FillRect(BRect(0, 0, 4, 4));
  });
  EXPECT_TRUE(pt::WindowPixel(w, 2, 2) == kBlue);
  Close(w);
}

// --- Fonts ---------------------------------------------------------------------------------------

TEST(FontTest, FixedMetricsModeIgnoresInstalledFonts) {
  FixedMetrics fixed(true);
  BFont font(be_bold_font);
  font.SetSize(30);
  struct Case {
    const char* text;
    float width;
  };
  // 7 per character, whatever the size: the two CJK characters take six bytes and measure 14, so
  // characters are counted, not bytes.
  const Case cases[] = {{"", 0}, {"abc", 21}, {"\xE6\x97\xA5\xE6\x9C\xAC", 14}, {"a b", 21}};
  for (const Case& c : cases) EXPECT_EQ(c.width, font.StringWidth(c.text)) << c.text;
  EXPECT_EQ(7, font.StringWidth("abc", 1));
  float escapements[3];
  // Split so that b, a hex digit, is not read as part of the escape before it.
  font.GetEscapements("a\xE6\x97\xA5" "b", 3, escapements);
  // Escapements are fractions of the font size: 7 pixels at size 30.
  for (float e : escapements) EXPECT_FLOAT_EQ(7.0f / 30, e);
  font_height h;
  font.GetHeight(&h);
  EXPECT_EQ(9, h.ascent);
  EXPECT_EQ(3, h.descent);
  EXPECT_EQ(0, h.leading);
}

TEST(FontTest, TruncationKeepsTheNamedSideAndFits) {
  FixedMetrics fixed(true);
  struct Case {
    uint32 mode;
    const char* expected;
  };
  // 49 holds seven cells of 7: six letters and the ellipsis, or three, the ellipsis and three for
  // the middle.
  const Case cases[] = {
      {B_TRUNCATE_END, "abcdef\xE2\x80\xA6"},
      {B_TRUNCATE_BEGINNING, "\xE2\x80\xA6" "efghij"},
      {B_TRUNCATE_MIDDLE, "abc\xE2\x80\xA6hij"},
  };
  for (const Case& c : cases) {
    std::string text = "abcdefghij";
    be_plain_font->TruncateString(&text, c.mode, 49);
    EXPECT_EQ(c.expected, text);
  }
  std::string fits = "abc";
  // Exactly 21 wide, so a string that just fits is left whole.
  be_plain_font->TruncateString(&fits, B_TRUNCATE_END, 21);
  EXPECT_EQ("abc", fits);
}

TEST(FontTest, FamiliesAreSortedAndOfferBoldAndItalic) {
  FixedMetrics real(false);
  int32 count = count_font_families();
  ASSERT_GT(count, 0);
  std::vector<std::string> names;
  for (int32 i = 0; i < count; i++) {
    font_family f;
    ASSERT_EQ(B_OK, get_font_family(i, &f));
    names.push_back(f);
  }
  font_family past;
  EXPECT_NE(B_OK, get_font_family(count, &past));
  for (size_t i = 1; i < names.size(); i++)
    EXPECT_LE(strcasecmp(names[i - 1].c_str(), names[i].c_str()), 0) << names[i];
  ASSERT_NE(names.end(), std::find(names.begin(), names.end(), "DejaVu Sans"));
  font_family sans = "DejaVu Sans";
  std::vector<std::string> styles;
  for (int32 i = 0; i < count_font_styles(sans); i++) {
    font_style s;
    ASSERT_EQ(B_OK, get_font_style(sans, i, &s));
    styles.push_back(s);
  }
  EXPECT_NE(styles.end(), std::find(styles.begin(), styles.end(), "Bold"));
  EXPECT_NE(styles.end(), std::find(styles.begin(), styles.end(), "Italic"));

  BFont font;
  EXPECT_EQ(B_OK, font.SetFamilyAndStyle(sans, "Bold"));
  EXPECT_EQ((uint16)B_BOLD_FACE, font.Face());
  font_family nope = "No Such Family Anywhere";
  // A failed call must leave the font as it was, which is why family and style are read back
  // afterwards.
  EXPECT_NE(B_OK, font.SetFamilyAndStyle(nope, "Bold"));
  font_family got;
  font_style style;
  font.GetFamilyAndStyle(&got, &style);
  EXPECT_STREQ("DejaVu Sans", got);
  EXPECT_STREQ("Bold", style);
}

TEST(FontTest, RealMetricsScaleWithSizeAndFace) {
  FixedMetrics real(false);
  BFont small(be_plain_font), large(be_plain_font), bold(be_plain_font);
  small.SetSize(12);
  large.SetSize(24);
  bold.SetSize(12);
  bold.SetFace(B_BOLD_FACE);
  float w12 = small.StringWidth("Kelvara"), w24 = large.StringWidth("Kelvara");
  EXPECT_GT(w12, 20);
  EXPECT_NEAR(2.0, w24 / w12, 0.15);
  EXPECT_GT(bold.StringWidth("MMMM"), small.StringWidth("MMMM"));
  font_height h;
  small.GetHeight(&h);
  EXPECT_GT(h.ascent, h.descent);
  EXPECT_GT(h.descent, 0);
  EXPECT_LT(h.ascent + h.descent, 18);
  // Escapements add up to the string's width.
  const char* text = "Wave caf\xC3\xA9";
  // Nine characters in ten bytes: the last one takes two.
  float escapements[9];
  small.GetEscapements(text, 9, escapements);
  float sum = 0;
  for (float e : escapements) sum += e * small.Size();
  EXPECT_NEAR(small.StringWidth(text), sum, 1.0);
  // CJK text measures through the fallback font.
  EXPECT_GT(small.StringWidth("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"), 20);
}

TEST(FontTest, MetricsAreTheSameFromManyThreads) {
  FixedMetrics real(false);
  BFont font(be_plain_font);
  const float expected = font.StringWidth("Concurrent measuring");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        BFont f(be_plain_font);
        // Other sizes and strings are measured in between, so font state shared between threads
        // would be disturbed before the comparison.
        f.SetSize(12 + (i % 3));
        f.StringWidth("other text");
        font_height h;
        f.GetHeight(&h);
        // Exact comparison is meant: the same string and font must give the same float.
        if (font.StringWidth("Concurrent measuring") != expected) wrong++;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

// --- Bitmaps and screen --------------------------------------------------------------------------

TEST(BitmapTest, SizesAndViewsThatDrawIntoTheBitmap) {
  BBitmap icon(BRect(0, 0, 15, 15), B_CMAP8);
  EXPECT_EQ(256, icon.BitsLength());
  EXPECT_EQ(16, icon.BytesPerRow());
  // Byte 17 is column 1 of row 1, with 16 bytes to a row; a new palette bitmap starts out
  // transparent there.
  EXPECT_EQ(B_TRANSPARENT_MAGIC_CMAP8, ((uint8*)icon.Bits())[17]);
  EXPECT_FALSE(BBitmap(BRect(0, 0, -5, 3), B_RGB32).IsValid());

  // true lets the bitmap take child views; 20 pixels of 4 bytes make a row of 80.
  BBitmap buffer(BRect(0, 0, 19, 9), B_RGB32, true);
  ASSERT_TRUE(buffer.IsValid());
  EXPECT_EQ(80, buffer.BytesPerRow());
  BView* v = new BView(buffer.Bounds(), "offscreen", B_FOLLOW_NONE, B_WILL_DRAW);
  buffer.AddChild(v);
  ASSERT_TRUE(buffer.Lock());
  v->SetHighColor(kRed);
  v->FillRect(BRect(0, 0, 4, 4));
  buffer.Unlock();
  const uint8* px = (const uint8*)buffer.Bits();
  // B_RGB32 lies in memory as blue, green, red, so red is the third byte.
  EXPECT_EQ(0, px[0]);
  EXPECT_EQ(0, px[1]);
  EXPECT_EQ(255, px[2]);
  // Pixel 5,0 is the first right of the fill. A zero there shows that the view's white background
  // was not painted either.
  const uint8* outside = px + 5 * 4;
  EXPECT_EQ(0, outside[2]);
  EXPECT_EQ(v, buffer.FindView("offscreen"));
  EXPECT_EQ(NULL, v->Window());
}

TEST(ScreenTest, FrameIsConfigurableAndTheBitmapShowsTheWindows) {
  // The default of 1024 by 768 holds only while no other test leaves a frame set.
  EXPECT_EQ(BRect(0, 0, 1023, 767), BScreen().Frame());
  pt::SetScreenFrame(BRect(0, 0, 639, 479));
  EXPECT_EQ(BRect(0, 0, 639, 479), BScreen(B_MAIN_SCREEN_ID).Frame());
  EXPECT_EQ(B_RGB32, BScreen().ColorSpace());
  BWindow* w = new BWindow(BRect(100, 100, 149, 149), "s", B_TITLED_WINDOW, 0);
  BView* v = new BView(BRect(0, 0, 49, 49), "v", B_FOLLOW_ALL_SIDES, 0);
  v->SetViewColor(kRed);
  w->AddChild(v);
  w->Show();
  Idle(w);
  BBitmap* shot = NULL;
  ASSERT_EQ(B_OK, BScreen().GetBitmap(&shot, false));
  ASSERT_NE(nullptr, shot);
  EXPECT_EQ(BRect(0, 0, 639, 479), shot->Bounds());
  pt::Pixels p;
  ASSERT_EQ(B_OK, pt::ReadBitmapPixels(shot, &p));
  EXPECT_TRUE(p.At(100, 100) == kRed);
  EXPECT_TRUE(p.At(149, 149) == kRed);
  // One pixel left of the window is already desktop: no border is drawn there in the shot.
  EXPECT_TRUE(p.At(99, 100) == BScreen().DesktopColor());
  delete shot;
  // The frame outlives this test and would change what later ones see.
  pt::SetScreenFrame(BRect());
  Close(w);
}

// --- The demo ------------------------------------------------------------------------------

TEST(DemoTest, DemoWindowIsSavedAsPNG) {
  // Real glyphs are needed: in fixed mode the ink count below would be met by plain blocks.
  FixedMetrics real(false);
  BWindow* w = MakeDemoWindow(BRect(50, 50, 469, 329));
  w->Show();
  Idle(w);
  std::string path = std::string(KELVARA_BINARY_DIR) + "/interface-demo-headless.png";
  ASSERT_EQ(B_OK, pt::SaveWindowPNG(w, path.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_GT(st.st_size, 1000);
  // The CJK line drew glyphs, not nothing.
  pt::Pixels p;
  ASSERT_EQ(B_OK, pt::ReadWindowPixels(w, &p));
  // Rows 88 to 105 surround the third line's baseline at 56 + 2 * 22 = 100; the line above rests
  // at 78.
  int32 ink = 0;
  for (int32 y = 88; y < 106; y++)
    for (int32 x = 12; x < 200; x++)
      if (p.At(x, y).red < 100) ink++;
  EXPECT_GT(ink, 100);
  Close(w);
}
