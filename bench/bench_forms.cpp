// Pages with fill-in forms against the same pages without them: a page of
// 300 mixed controls (text and password fields, check boxes, radio
// buttons, drop-downs, lists, text areas and buttons) is built, laid out
// and shown in a real view, and so is the same page with every control's
// markup replaced by text of the same length. After the runs it prints the
// time of both and their ratio (goal: under 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "shell/wiring.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/forms.h"
#include "html/layout.h"
#include "platform/loop.h"
#include "platform/window.h"
#include "core/browser_window.h"
#include "shell/startup.h"
#include "support/platform_env.h"

namespace {

constexpr int CONTROL_COUNT = 300;
constexpr int VIEW_WIDTH = 1024, VIEW_HEIGHT = 768;

// The markup of control number i; the mix repeats every ten controls.
std::string control_markup(int i) {
  std::string n = std::to_string(i);
  switch (i % 10) {
    case 0:
    case 1:
    case 2: return "<INPUT NAME=t" + n + " VALUE=\"value " + n + "\">";
    case 3: return "<INPUT TYPE=password NAME=p" + n + " SIZE=12>";
    case 4: return "<INPUT TYPE=checkbox NAME=c" + n + " CHECKED>";
    case 5: return "<INPUT TYPE=radio NAME=r VALUE=" + n + ">";
    case 6: return "<SELECT NAME=s" + n + "><OPTION>one<OPTION SELECTED>two<OPTION>three<OPTION>four</SELECT>";
    case 7: return "<SELECT NAME=l" + n + " SIZE=3 MULTIPLE><OPTION>red<OPTION>green<OPTION>blue</SELECT>";
    case 8: return "<TEXTAREA NAME=a" + n + " ROWS=3 COLS=30>Some text\non two lines</TEXTAREA>";
    default: return "<INPUT TYPE=submit NAME=b" + n + " VALUE=\"Send " + n + "\">";
  }
}

// Words of exactly `length` bytes.
std::string text_of_length(size_t length) {
  static const std::string words = "plain words stand where a control was on the page ";
  std::string out;
  while (out.size() < length) out += words;
  out.resize(length);
  if (!out.empty()) out.back() = ' ';
  return out;
}

std::string page(bool with_controls) {
  std::string out = "<HTML><HEAD><TITLE>Form</TITLE></HEAD><BODY>\n<FORM ACTION=\"http://127.0.0.1/x\">\n";
  for (int i = 0; i < CONTROL_COUNT; ++i) {
    if (i % 10 == 0) out += "<P>Section " + std::to_string(i / 10) + ": ";
    std::string markup = control_markup(i);
    out += with_controls ? markup : text_of_length(markup.size());
    out += " label\n";
  }
  out += "</FORM></BODY></HTML>\n";
  return out;
}

BrowserWindow* view_window() {
  static BrowserWindow* w = [] {
    BrowserWindow* made = browser_window_new(WINDOW_KIND_DOCUMENT);
    made->view_hwnd =
        window_create(class_name("%s_HTML"), "", WS_VSCROLL | WS_VISIBLE, 0, 0, VIEW_WIDTH, VIEW_HEIGHT, NO_WINDOW, made);
    return made;
  }();
  return w;
}

// Builds, lays out and shows one page; returns the Document for the caller
// to release outside the timing.
Document* build_and_show(const std::string& bytes) {
  BrowserWindow* w = view_window();
  auto* doc = new Document("http://127.0.0.1/form.html");
  w->current_document = doc;
  w->scroll_x = w->scroll_y = 0;
  html_build(w, doc, bytes);
  relayout_document(w);
  show_controls(doc, true);
  place_controls(w);
  window_invalidate(w->view_hwnd);
  window_update(w->view_hwnd);
  return doc;
}

void release(Document* doc) {
  BrowserWindow* w = view_window();
  w->current_document = nullptr;
  delete doc;
  // Lets the toolkit finish off the control widgets.
  platform_pump();
}

struct Totals {
  double seconds = 0;
  long runs = 0;
  double per_run() const { return runs ? seconds / double(runs) : 0; }
};
Totals form_totals, text_totals;

void run(benchmark::State& state, bool with_controls, Totals& totals) {
  const std::string bytes = page(with_controls);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Document* doc = build_and_show(bytes);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    totals.seconds += took;
    ++totals.runs;
    release(doc);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_PageWithControls(benchmark::State& state) { run(state, true, form_totals); }
void BM_SamePageAsText(benchmark::State& state) { run(state, false, text_totals); }
BENCHMARK(BM_PageWithControls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamePageAsText)->Unit(benchmark::kMillisecond);

// Best of a few turns each, taken alternately, so both see the same heap.
void taking_turns(double* forms_best, double* text_best) {
  const std::string with = page(true), without = page(false);
  *forms_best = *text_best = 1e9;
  for (int i = 0; i < 15; ++i) {
    for (int kind = 0; kind < 2; ++kind) {
      auto start = std::chrono::steady_clock::now();
      Document* doc = build_and_show(kind == 0 ? with : without);
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      release(doc);
      double& best = kind == 0 ? *forms_best : *text_best;
      best = std::min(best, took);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  test_platform_init();
  if (!start_runtime(false)) {
    std::fprintf(stderr, "bench_forms: the runtime could not be started\n");
    return 1;
  }
  wire_subsystems();
  view_window();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("page with %d controls: %.2f ms a run (build, layout, show)\n", CONTROL_COUNT,
              form_totals.per_run() * 1e3);
  std::printf("same page as text:     %.2f ms a run\n", text_totals.per_run() * 1e3);
  if (text_totals.per_run() > 0)
    std::printf("ratio controls / text: %.2f (goal: under 3)\n", form_totals.per_run() / text_totals.per_run());
  double forms_best = 0, text_best = 0;
  taking_turns(&forms_best, &text_best);
  std::printf("taking turns, best of 15: controls %.2f ms, text %.2f ms, ratio %.2f\n", forms_best * 1e3,
              text_best * 1e3, forms_best / text_best);
  return 0;
}
