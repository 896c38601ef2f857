// Layout speed: a generated 2 MB text page and a 500 KB table page laid out
// for a 1024-pixel-wide view, from scratch (as after a change of width)
// and as they arrive (built in 4096-byte blocks with incremental layout
// after each block, as from the network). A family of text pages of
// growing size shows how layout time grows with the number of elements.
// Before the runs it prints milliseconds per page for the first layout,
// and how text without blanks scales: one long word of 4 and 8 MB, and
// 100,000 and 200,000 "&amp;" in one word (each entity a run of its own),
// built arriving with layout after every block, against twice the input
// and against the text page per byte.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "html/builder.h"
#include "html/document.h"
#include "html/layout.h"
#include "html/parser.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "support/page_generator.h"

namespace {

constexpr int32_t VIEW_W = 1024;
constexpr int32_t VIEW_H = 768;
constexpr size_t TEXT_PAGE_SIZE = 2 << 20;
constexpr size_t TABLE_PAGE_SIZE = 500 << 10;
constexpr size_t BLOCK = 4096;


void start_toolkit() {
  static bool started = false;
  if (started) return;
  started = true;
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform_set_exe_dir(TARVO_BIN_DIR);
  platform_init(0, nullptr);
}

// The page under construction, laid out after each block like a window's.
Document* arriving = nullptr;
void layout_arriving(BrowserWindow*) {
  if (arriving) layout_document_in(arriving, VIEW_W, VIEW_H);
}

std::unique_ptr<Document> build(const std::string& html, bool incremental) {
  auto d = std::make_unique<Document>("file:///bench.html");
  arriving = incremental ? d.get() : nullptr;
  html_hooks.layout_document = layout_arriving;
  HtmlSink* sink = html_sink_new(nullptr, d.get(), nullptr);
  SgmlParser* parser = sgml_parser_new(nullptr, &html_dtd, sink, int32_t(html.size()));
  size_t block = incremental ? BLOCK : html.size();
  for (size_t i = 0; i < html.size(); i += block)
    sgml_parse_block(parser, html.data() + i, int32_t(std::min(block, html.size() - i)));
  sgml_parser_end(parser);
  arriving = nullptr;
  layout_document_in(d.get(), VIEW_W, VIEW_H);
  return d;
}

const std::string& page_html(int which) {
  static const std::string text = generate_text_page(TEXT_PAGE_SIZE);
  static const std::string table = generate_table_page(TABLE_PAGE_SIZE);
  return which == 0 ? text : table;
}

// Laying out a built page again from the top.
void BM_LayoutFromScratch(benchmark::State& state) {
  start_toolkit();
  auto d = build(page_html(int(state.range(0))), false);
  for (auto _ : state) {
    d->last_valid_line = -1;
    layout_document_in(d.get(), VIEW_W, VIEW_H);
    benchmark::DoNotOptimize(d->height);
  }
  state.counters["lines"] = d->line_count;
  state.counters["elements"] = d->count();
  state.SetLabel(state.range(0) == 0 ? "2 MB text" : "500 KB table");
}
BENCHMARK(BM_LayoutFromScratch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Building the page as it arrives, laid out after every block.
void BM_BuildAndLayoutArriving(benchmark::State& state) {
  start_toolkit();
  const std::string& html = page_html(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(build(html, true)->height);
  state.SetLabel(state.range(0) == 0 ? "2 MB text" : "500 KB table");
}
BENCHMARK(BM_BuildAndLayoutArriving)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Text pages of 128 KB to 2 MB: time per element should stay flat.
void BM_LayoutTextScaling(benchmark::State& state) {
  start_toolkit();
  auto d = build(generate_text_page(size_t(state.range(0)) << 10), false);
  for (auto _ : state) {
    d->last_valid_line = -1;
    layout_document_in(d.get(), VIEW_W, VIEW_H);
  }
  state.SetComplexityN(d->count());
}
BENCHMARK(BM_LayoutTextScaling)->RangeMultiplier(2)->Range(128, 2048)->Unit(benchmark::kMillisecond)->Complexity();

double milliseconds(const std::function<void()>& work, int runs) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The toolkit remembers the shaping of strings it has measured, so a page
// laid out again measures faster than the first time; the first build and
// layout of each page in this process is the figure a reader waits for.
void print_summary() {
  start_toolkit();
  double text_ms_per_byte = 1;
  for (int which = 0; which < 2; ++which) {
    const std::string& html = page_html(which);
    std::unique_ptr<Document> d;
    double first_ms = milliseconds([&] { d = build(html, false); }, 1);
    double scratch_ms = milliseconds([&] {
      d->last_valid_line = -1;
      layout_document_in(d.get(), VIEW_W, VIEW_H);
    }, 5);
    double arriving_ms = milliseconds([&] { build(html, true); }, 3);
    std::printf("%s (%zu bytes, %d elements, %d lines, %d x %d pixels): first build and layout %.1f ms; "
                "layout again %.1f ms per page; built arriving in %zu-byte blocks %.1f ms\n",
                which == 0 ? "text page" : "table page", html.size(), d->count(), d->line_count, d->width,
                d->height, first_ms, scratch_ms, BLOCK, arriving_ms);
    if (which == 0) text_ms_per_byte = arriving_ms / double(html.size());
  }
  auto repeat = [](const std::string& piece, size_t times) {
    std::string out = "<p>";
    out.reserve(piece.size() * times + 3);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Pair {
    const char* name;
    std::string piece;
    size_t times;  // of the smaller input; the larger has twice as many
  };
  const Pair pairs[] = {{"word of 4 MB", "m", size_t(4) << 20}, {"100,000 &amp;", "&amp;", 100000}};
  for (const Pair& p : pairs) {
    std::string small = repeat(p.piece, p.times), large = repeat(p.piece, 2 * p.times);
    double small_ms = milliseconds([&] { build(small, true); }, 3);
    double large_ms = milliseconds([&] { build(large, true); }, 3);
    std::printf("%s arriving in %zu-byte blocks: %.1f ms, twice as much %.1f ms: ratio %.2f (goal 2.3 at most); "
                "per byte %.2f times the text page\n",
                p.name, BLOCK, small_ms, large_ms, large_ms / small_ms,
                (small_ms / double(small.size())) / text_ms_per_byte);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // First, while the toolkit has measured none of these strings yet.
  print_summary();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
