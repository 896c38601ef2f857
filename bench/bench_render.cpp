// Drawing speed: a generated 2 MB text page and a 500 KB table page, built
// and laid out for a 1024-pixel-wide view, then drawn into an offscreen
// bitmap as the view paints them: one screen at the top, one in the middle
// (finding the first line there is part of the cost), and the whole
// document screen by screen. A last pair lays out and draws the first
// screen from scratch. After the runs it prints milliseconds per page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/prefs.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/layout.h"
#include "html/render.h"
#include "platform/draw.h"
#include "platform/loop.h"
#include "support/page_generator.h"

namespace {

constexpr int VIEW_W = 1024;
constexpr int VIEW_H = 768;
// Both sizes are lower bounds, because the generators stop only once the text has reached them: 2
// << 20 is 2,097,152 bytes.
constexpr size_t TEXT_PAGE_SIZE = 2 << 20;
constexpr size_t TABLE_PAGE_SIZE = 500 << 10;


// The source text stays beside the laid-out document so that BM_LayOutAndDrawFirstScreen can build
// from it again.
struct Page {
  std::unique_ptr<Document> document;
  std::string html;
};

// Both page() and view_bitmap() call this, and the static makes the body run once, whichever comes
// first. The variable has to be set before platform_init, since Qt picks its platform at startup;
// a value already in the environment is kept.
void init() {
  static bool done = [] {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform_init(0, nullptr);
    prefs.text_color = 0;
    prefs.background_color = rgb(255, 255, 255);
    return true;
  }();
  (void)done;
}

std::unique_ptr<Document> build_and_lay_out(const std::string& html) {
  auto d = std::make_unique<Document>("file:///bench/page.html");
  html_build(nullptr, d.get(), html);
  layout_document_in(d.get(), VIEW_W, VIEW_H);
  return d;
}

// The first call for each kind generates and lays out the page, and later calls return the same
// object. Benchmarks call it before they read the clock, so that work stays out of their figures.
Page& page(bool table) {
  static Page pages[2];
  Page& p = pages[table ? 1 : 0];
  if (!p.document) {
    init();
    p.html = table ? generate_table_page(TABLE_PAGE_SIZE) : generate_text_page(TEXT_PAGE_SIZE);
    p.document = build_and_lay_out(p.html);
  }
  return p;
}

OffscreenBitmap* view_bitmap() {
  static OffscreenBitmap* bitmap = [] {
    init();
    return offscreen_create(VIEW_W, VIEW_H);
  }();
  return bitmap;
}

// The clip covers the whole view, so each call repaints a full screen, with the background first
// because the document is drawn over it.
void paint(Document* d, int32_t scroll_y) {
  RenderTarget t{offscreen_context(view_bitmap()), 0, scroll_y, VIEW_W, VIEW_H};
  Rect all{0, 0, VIEW_W, VIEW_H};
  draw_page_background(d, t, all);
  draw_document_to(d, t, all);
}

// Indexed by the SLOT template argument; 0 means that the benchmark has not run.
double last_ms[8];

// The library may call a benchmark several times while it settles on an iteration count, and each
// call overwrites the slot, so the last one stands. For example, 0.5 s over 20 iterations gives 25
// ms.
void record(benchmark::State& state, int slot, double seconds) {
  last_ms[slot] = seconds * 1000.0 / double(state.iterations());
  state.counters["ms_per_page"] = last_ms[slot];
}

template <bool TABLE, int SLOT>
void BM_DrawTopScreen(benchmark::State& state) {
  Document* d = page(TABLE).document.get();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) paint(d, 0);
  record(state, SLOT, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

template <bool TABLE, int SLOT>
void BM_DrawMiddleScreen(benchmark::State& state) {
  Document* d = page(TABLE).document.get();
  int32_t middle = d->height / 2;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) paint(d, middle);
  record(state, SLOT, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

template <bool TABLE, int SLOT>
void BM_DrawWholeDocument(benchmark::State& state) {
  Document* d = page(TABLE).document.get();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    for (int32_t y = 0; y < d->height; y += VIEW_H) paint(d, y);
  // Rounds up to match the number of paints in the loop: a height of 2000 gives 2767 / 768 = 3,
  // for y = 0, 768 and 1536.
  state.counters["screens"] = double((d->height + VIEW_H - 1) / VIEW_H);
  record(state, SLOT, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

template <bool TABLE, int SLOT>
void BM_LayOutAndDrawFirstScreen(benchmark::State& state) {
  const std::string& html = page(TABLE).html;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The document is destroyed at the end of each iteration, so the measured time includes
    // freeing it.
    auto d = build_and_lay_out(html);
    paint(d.get(), 0);
  }
  record(state, SLOT, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Each registration needs its own slot from 0 to 7, in the order of the names in main; a shared
// slot would overwrite another's figure.
BENCHMARK(BM_DrawTopScreen<false, 0>)->Name("text_2MB/draw_top_screen")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMiddleScreen<false, 1>)->Name("text_2MB/draw_middle_screen")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawWholeDocument<false, 2>)->Name("text_2MB/draw_whole_document")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutAndDrawFirstScreen<false, 3>)->Name("text_2MB/build_layout_draw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawTopScreen<true, 4>)->Name("table_500KB/draw_top_screen")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawMiddleScreen<true, 5>)->Name("table_500KB/draw_middle_screen")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawWholeDocument<true, 6>)->Name("table_500KB/draw_whole_document")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutAndDrawFirstScreen<true, 7>)->Name("table_500KB/build_layout_draw")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the library's own flags out of argv, so whatever is left is an unknown
  // argument and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* names[8] = {"text page, one screen at the top", "text page, one screen in the middle",
                          "text page, whole document",        "text page, build + layout + first screen",
                          "table page, one screen at the top", "table page, one screen in the middle",
                          "table page, whole document",        "table page, build + layout + first screen"};
  std::printf("\nDrawing into a %d x %d view (ms per page):\n", VIEW_W, VIEW_H);
  // Benchmarks left out by a filter still have 0 in their slot and get no line.
  for (int i = 0; i < 8; ++i)
    if (last_ms[i] > 0) std::printf("  %-44s %9.2f ms\n", names[i], last_ms[i]);
  return 0;
}
