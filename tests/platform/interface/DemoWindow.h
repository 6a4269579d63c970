// A window showing what the drawing layer offers, for a person to look at: text in Latin,
// Cyrillic and CJK scripts, shapes, a palette bitmap with transparent pixels, nested views.
#ifndef TESTS_PLATFORM_INTERFACE_DEMOWINDOW_H
#define TESTS_PLATFORM_INTERFACE_DEMOWINDOW_H

#include "platform/interface/Bitmap.h"
#include "platform/interface/Polygon.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"

namespace itest {

// Paints a sample page of text, shapes and palette bitmaps, with a list of striped rows nested
// near the bottom. MakeDemoWindow assembles it: the window holds the demo view, which in turn
// holds the rows, and the caller shows and closes the result. The icon is filled once in the
// constructor, and Draw repaints the whole page at fixed coordinates whatever the update
// rectangle.
class DemoView : public BView {
 public:
  explicit DemoView(BRect frame)
      : BView(frame, "demo", B_FOLLOW_ALL_SIDES, B_WILL_DRAW),
        fIcon(BRect(0, 0, 15, 15), B_CMAP8) {
    SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
    uint8* bits = (uint8*)fIcon.Bits();
    for (int32 y = 0; y < 16; y++)
      for (int32 x = 0; x < 16; x++) {
        // A disc of radius 7 around 8,8. The corner 0,0 gives 64 + 64 = 128 and gets the
        // transparent index; the centre gives 0 and a green of 8 * 16 = 128.
        int32 dx = x - 8, dy = y - 8;
        bits[y * fIcon.BytesPerRow() + x] =
            dx * dx + dy * dy < 49 ? (uint8)(index_for_color(make_color(0, (uint8)(x * 16), 200)))
                                   : B_TRANSPARENT_MAGIC_CMAP8;
      }
  }

  void Draw(BRect) override {
    BFont bold(be_bold_font);
    bold.SetSize(18);
    SetFont(&bold);
    SetHighColor(0, 0, 0);
    DrawString("Kelvara interface demo", BPoint(12, 28));
    BFont plain(be_plain_font);
    plain.SetSize(14);
    SetFont(&plain);
    const char* lines[] = {"Latin: file sharing and chat \xE2\x80\x94 caf\xC3\xA9",
                           "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 "
                           "\xD1\x8F\xD0\xB7\xD1\x8B\xD0\xBA",
                           "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4  \xE4\xB8\xAD\xE6\x96\x87  "
                           "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"};
    // Baselines at 56, 78 and 100. DemoWindowIsSavedAsPNG looks for ink around the last one, so
    // moving it means changing that test.
    for (int32 i = 0; i < 3; i++) DrawString(lines[i], BPoint(12, 56 + i * 22.0f));
    // Shapes.
    SetHighColor(200, 40, 40);
    FillRect(BRect(12, 130, 61, 169));
    SetHighColor(0, 0, 0);
    StrokeRect(BRect(12, 130, 61, 169));
    SetHighColor(40, 140, 40);
    FillEllipse(BRect(72, 130, 121, 169));
    SetHighColor(40, 40, 200);
    // Starts at 30 degrees and spans 300, leaving a 60 degree gap facing right.
    FillArc(BPoint(157, 150), 20, 20, 30, 300);
    SetHighColor(230, 160, 0);
    for (int32 i = 0; i < 5; i++) {
      BPoint stripe[4] = {BPoint(190 + i * 12.0f, 169), BPoint(196 + i * 12.0f, 169),
                          BPoint(206 + i * 12.0f, 130), BPoint(200 + i * 12.0f, 130)};
      FillPolygon(stripe, 4);
    }
    SetHighColor(0, 0, 0);
    for (int32 i = 0; i < 5; i++) StrokeLine(BPoint(270, 130 + i * 10.0f), BPoint(330, 130 + i * 10.0f));
    SetDrawingMode(B_OP_OVER);
    DrawBitmap(&fIcon, BPoint(345, 130));
    DrawBitmap(&fIcon, BRect(0, 0, 15, 15), BRect(370, 130, 401, 161));
    SetDrawingMode(B_OP_BLEND);
    SetHighColor(255, 255, 255);
    FillRect(BRect(12, 150, 121, 159));
    // The mode stays with the view, so without this the next Draw would begin in blend mode.
    SetDrawingMode(B_OP_COPY);
  }

 private:
  BBitmap fIcon;
};

// A list-like child: striped rows with text.
class DemoRows : public BView {
 public:
  explicit DemoRows(BRect frame) : BView(frame, "rows", B_FOLLOW_ALL_SIDES, B_WILL_DRAW) {
    SetViewColor(255, 255, 255);
  }
  void Draw(BRect) override {
    for (int32 i = 0; i < 4; i++) {
      // BRect includes both edges, so rows of 18 end at 17, 35, 53 and 71 with no gap or overlap.
      BRect row(0, i * 18.0f, Bounds().right, i * 18.0f + 17);
      SetHighColor(i % 2 ? make_color(232, 236, 244) : make_color(255, 255, 255));
      FillRect(row);
      SetHighColor(0, 0, 0);
      DrawString(i % 2 ? "transfer_2.ogg  37%" : "song one.mp3  100%", BPoint(6, row.top + 13));
      SetHighColor(80, 160, 80);
      FillRect(BRect(200, row.top + 4, 200 + 20.0f * (i + 1), row.top + 13));
    }
  }
};

inline BWindow* MakeDemoWindow(BRect frame) {
  BWindow* w = new BWindow(frame, "Interface demo", B_TITLED_WINDOW, B_NOT_RESIZABLE);
  // Width() is right minus left, so this covers the inclusive frame exactly: 50 to 469 gives 0 to
  // 419.
  DemoView* demo = new DemoView(BRect(0, 0, frame.Width(), frame.Height()));
  demo->AddChild(new DemoRows(BRect(12, 190, frame.Width() - 12, 261)));
  w->AddChild(demo);
  return w;
}

}  // namespace itest

#endif
