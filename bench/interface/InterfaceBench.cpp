// Redraw of an 800x600 window holding rows of text and shapes, through the kit's update cycle
// (erase, Draw, the drawing calls over cairo and pango) beside the same drawing done with
// cairo and pango directly, in the same run: alternate runs, median ratio, and how the cost
// grows with 4, 40 and 400 rows. Then the cost of pushing one full frame to a private Xvfb,
// with shared memory and with plain images, each measured in a child process of its own (the
// display back end is chosen once per process).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"
#include "platform/interface/WindowPrivate.h"
#include "tests/platform/interface/XvfbServer.h"

namespace {

const int kWidth = 800;
// At 15 pixels a row, 40 rows fill the 600-pixel height exactly; 4 rows use 60 pixels of it, and
// 400 rows need a surface 6000 pixels high.
const int kRowHeight = 15;

// The escapes are UTF-8 for an em dash and an accented e, so text layout has multi-byte characters
// to handle. Both scenes take their strings from here and must go on doing so for the ratio to
// mean anything.
std::string RowName(int i) {
  return "shared file number " + std::to_string(i) + " \xE2\x80\x94 caf\xC3\xA9.ogg";
}
std::string RowSize(int i) { return std::to_string(i * 37 % 1000) + " kB"; }

// One row: background, separator, icon, two strings, a progress bar with its frame.
class RowsView : public BView {
 public:
  // The strings are built once here, so Draw spends no time on formatting them.
  RowsView(BRect frame, int rows) : BView(frame, "rows", B_FOLLOW_ALL_SIDES, B_WILL_DRAW), fRows(rows) {
    for (int i = 0; i < rows; i++) {
      fNames.push_back(RowName(i));
      fSizes.push_back(RowSize(i));
    }
  }
  // Draws every row whatever the update rectangle. BRect edges are inclusive: the background from
  // 0 to kWidth - 1 and top to top + 14 is 800 by 15 pixels. RawScene::Frame repeats these shapes
  // in the same order, so a change here needs its twin there.
  void Draw(BRect) override {
    for (int i = 0; i < fRows; i++) {
      float top = (float)(i * kRowHeight);
      SetHighColor(i % 2 ? make_color(232, 236, 244) : make_color(255, 255, 255));
      FillRect(BRect(0, top, kWidth - 1, top + kRowHeight - 1));
      SetHighColor(200, 200, 200);
      StrokeLine(BPoint(0, top + kRowHeight - 1), BPoint(kWidth - 1, top + kRowHeight - 1));
      SetHighColor(40, 120, 200);
      FillEllipse(BRect(4, top + 2, 13, top + 11));
      SetHighColor(0, 0, 0);
      DrawString(fNames[i].c_str(), BPoint(20, top + 11));
      DrawString(fSizes[i].c_str(), BPoint(400, top + 11));
      SetHighColor(80, 160, 80);
      // The bar's length varies by row: row 30 gives 210 % 200 = 10, so it runs from 500 to 510
      // inclusive, 11 pixels.
      FillRect(BRect(500, top + 3, 500 + (float)(i * 7 % 200), top + 11));
      SetHighColor(0, 0, 0);
      StrokeRect(BRect(500, top + 3, 700, top + 11));
    }
  }

 private:
  int fRows;
  std::vector<std::string> fNames, fSizes;
};

struct KitScene {
  BWindow* window;
  RowsView* view;
  explicit KitScene(int rows) {
    int height = std::max(600, rows * kRowHeight);
    window = new BWindow(BRect(0, 0, kWidth - 1, height - 1), "bench", B_TITLED_WINDOW, 0);
    view = new RowsView(window->Bounds(), rows);
    window->AddChild(view);
    window->Show();
    platform::testing::WaitUntilIdle(window);
  }
  ~KitScene() {
    // Quit needs the window locked and disposes of it together with its attached view, which is
    // why neither is deleted here.
    if (window->Lock()) window->Quit();
  }
  // Redraws the whole view in the calling thread, so a caller can time it. The lock spans both
  // calls; otherwise the window's own thread could take the pending update before UpdateIfNeeded
  // does.
  void Frame() {
    window->Lock();
    view->Invalidate();
    window->UpdateIfNeeded();
    window->Unlock();
  }
};

struct RawScene {
  int rows;
  cairo_surface_t* surface;
  cairo_t* cr;
  PangoLayout* layout;
  std::vector<std::string> names, sizes;
  explicit RawScene(int n) : rows(n) {
    int height = std::max(600, rows * kRowHeight);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height);
    cr = cairo_create(surface);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    // The default map belongs to Pango and is not released here; the resolution set on it outlasts
    // this scene.
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
    layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in Pango units, PANGO_SCALE to one device unit, so this asks for 12
    // pixels whatever the resolution.
    pango_font_description_set_absolute_size(d, 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    for (int i = 0; i < rows; i++) {
      names.push_back(RowName(i));
      sizes.push_back(RowSize(i));
    }
  }
  ~RawScene() {
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Pango shows a layout from its top left corner, while DrawString takes a baseline, so the start
  // is raised by the layout's own baseline. In row 2 the text sits at 41; with a layout baseline
  // of 11 it starts at y = 30.
  void Text(const std::string& s, double x, double baseline) {
    pango_layout_set_text(layout, s.c_str(), (int)s.size());
    double b = (double)pango_layout_get_baseline(layout) / PANGO_SCALE;
    cairo_move_to(cr, x, baseline - b);
    pango_cairo_show_layout(cr, layout);
  }
  void Frame() {
    // Stands in for the kit's erase. It covers the whole surface, so with 4 rows it still paints
    // all 600 lines.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (int i = 0; i < rows; i++) {
      double top = i * kRowHeight;
      // Antialiasing stays set in the context from one row to the next, so each row turns it off
      // for the straight shapes and back on for the circle.
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      if (i % 2)
        cairo_set_source_rgb(cr, 232 / 255.0, 236 / 255.0, 244 / 255.0);
      else
        cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, 0, top, kWidth, kRowHeight);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 200 / 255.0, 200 / 255.0, 200 / 255.0);
      cairo_set_line_width(cr, 1);
      // A line one unit wide centred on top + 14.5 covers just pixel row top + 14, where the kit's
      // separator lies.
      cairo_move_to(cr, 0.5, top + kRowHeight - 0.5);
      cairo_line_to(cr, kWidth - 0.5, top + kRowHeight - 0.5);
      cairo_stroke(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      cairo_set_source_rgb(cr, 40 / 255.0, 120 / 255.0, 200 / 255.0);
      cairo_save(cr);
      cairo_translate(cr, 9, top + 7);
      cairo_scale(cr, 5, 5);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      // The path is not part of the saved state: the circle keeps its radius of 5 around (9, top +
      // 7) after the scale is undone, and can be filled here.
      cairo_restore(cr);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      Text(names[i], 20, top + 11);
      Text(sizes[i], 400, top + 11);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_set_source_rgb(cr, 80 / 255.0, 160 / 255.0, 80 / 255.0);
      // The added 1 matches the kit's inclusive right edge: row 30 is 11 pixels wide in both
      // scenes.
      cairo_rectangle(cr, 500, top + 3, (i * 7 % 200) + 1, 9);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, 500.5, top + 3.5, 200, 8);
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
  }
};

// Returns the mean time of one call, not the total; frames must be above zero.
double Seconds(const std::function<void()>& fn, int frames) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; i++) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

long PeakRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void CompareRedraw() {
  for (int rows : {4, 40, 400}) {
    KitScene kit(rows);
    RawScene raw(rows);
    // Fewer frames keep the largest scene's runs short: 5 frames of 400 rows draw 2000 rows, 40
    // frames of 40 rows draw 1600.
    const int frames = rows >= 400 ? 5 : 40;
    // One untimed frame each, so that first-use work such as loading fonts stays out of the runs.
    kit.Frame();
    raw.Frame();
    std::vector<double> ratios, kitTimes, rawTimes;
    for (int run = 0; run < 9; run++) {
      double k = Seconds([&] { kit.Frame(); }, frames);
      double r = Seconds([&] { raw.Frame(); }, frames);
      kitTimes.push_back(k);
      rawTimes.push_back(r);
      ratios.push_back(k / r);
    }
    // Each list is sorted by itself, so the median ratio need not equal the quotient of the two
    // median times. Index 4 has four values on either side.
    std::sort(ratios.begin(), ratios.end());
    std::sort(kitTimes.begin(), kitTimes.end());
    std::sort(rawTimes.begin(), rawTimes.end());
    printf("redraw %3d rows: kit %.3f ms, cairo+pango %.3f ms, ratio kit/raw (median of 9) %.2f\n",
           rows, kitTimes[4] * 1e3, rawTimes[4] * 1e3, ratios[4]);
  }
  printf("peak RSS %ld kB\n", PeakRssKb());
}

// In a child: a private Xvfb, a window of the 40-row scene, the cost of one full push.
void PushToXvfb(bool shm) {
  // Text still buffered at the fork would be printed by both processes.
  fflush(stdout);
  pid_t pid = fork();
  if (pid != 0) {
    if (pid > 0) waitpid(pid, NULL, 0);
    return;
  }
  // Set in the child alone, so neither the parent nor the next child inherits it.
  if (!shm) setenv("KELVARA_X11_NO_SHM", "1", 1);
  itest::XvfbServer server;
  std::string why;
  if (!server.Start(&why, "1024x768x24")) {
    printf("push to Xvfb (%s): skipped, %s\n", shm ? "XShm" : "XPutImage", why.c_str());
    fflush(stdout);
    _exit(0);
  }
  setenv("DISPLAY", server.Display().c_str(), 1);
  platform::testing::SelectDisplay("x11");
  {
    KitScene scene(40);
    BWindow* w = scene.window;
    auto push = [&] {
      w->Lock();
      // Marks the full window for pushing without invalidating the view, so these times contain no
      // redraw.
      w->_Private()->pushPending.Set(w->Bounds());
      w->Sync();
      w->Unlock();
    };
    push();
    std::vector<double> times;
    for (int run = 0; run < 9; run++) times.push_back(Seconds(push, 50));
    std::sort(times.begin(), times.end());
    // Unlike the push figure, this is a plain mean over 40 frames.
    double redrawAndPush = Seconds([&] {
      scene.Frame();
      w->Lock();
      w->Sync();
      w->Unlock();
    }, 40);
    printf("push one 800x600 frame to Xvfb (%s, with XSync): %.3f ms (median of 9); redraw + push %.3f ms\n",
           shm ? "XShm" : "XPutImage", times[4] * 1e3, redrawAndPush * 1e3);
    printf("peak RSS (X11 child) %ld kB\n", PeakRssKb());
    fflush(stdout);
  }
  // The scene's block has closed by now, so the window went while its display was still running.
  // The stop is explicit because _exit runs no destructors; it flushes no stdio either, hence the
  // flushes above.
  server.Stop();
  _exit(0);
}

void BM_KitRedraw40(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count. The
  // static scene is built once, before the timed loop, and lives until the process ends.
  static KitScene* scene = new KitScene(40);
  for (auto _ : state) scene->Frame();
}
BENCHMARK(BM_KitRedraw40)->Unit(benchmark::kMillisecond);

void BM_RawRedraw40(benchmark::State& state) {
  static RawScene* scene = new RawScene(40);
  for (auto _ : state) scene->Frame();
}
BENCHMARK(BM_RawRedraw40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The X11 children fork before this process starts any thread.
  PushToXvfb(true);
  PushToXvfb(false);
  platform::testing::SelectDisplay("headless");
  platform::testing::SetFixedFontMetrics(false);
  CompareRedraw();
  // Comes after CompareRedraw, so command-line flags such as a filter affect only the two
  // registered benchmarks.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
