// Renders a page the way the browser shows it and writes a PNG, without a
// display: for tests, benchmarks and operators checking their pages.
//
//   tarvo-render [--width W] [--height H] [--full] [--timing] URL-OR-PATH OUT.png
//
// --timing prints, on standard error, the milliseconds from the start of
// the load to the end of drawing the page (the PNG file is not counted).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "load/temp_files.h"
#include "platform/files.h"
#include "core/task.h"
#include "html/document.h"
#include "html/render.h"
#include "nav/load_manager.h"
#include "platform/draw.h"
#include "platform/loop.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "core/browser_window.h"
#include "shell/startup.h"

namespace {

constexpr int LOAD_TIMEOUT_SECONDS = 120;
constexpr uint32_t WAKE_TIMER = 1;
constexpr int MAX_FULL_HEIGHT = 32000;

int usage() {
  fprintf(stderr, "usage: tarvo-render [--width W] [--height H] [--full] [--timing] URL-OR-PATH OUT.png\n");
  return 2;
}

void show_messages(BrowserWindow* w) {
  std::string text = pending_error_text() + errors_dialog_text(w);
  fputs(text.c_str(), stderr);
  if (!text.empty() && text.back() != '\n') fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1024, height = 768;
  bool full = false, timing = false;
  const char* url = nullptr;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--width") && i + 1 < argc) width = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--height") && i + 1 < argc) height = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--full")) full = true;
    else if (!strcmp(argv[i], "--timing")) timing = true;
    else if (argv[i][0] == '-' && argv[i][1] == '-') return usage();
    else if (!url) url = argv[i];
    else if (!out) out = argv[i];
    else return usage();
  }
  if (!url || !out || width < 1 || height < 1 || width > 16384 || height > 16384) return usage();
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!start_runtime(true)) {
    fprintf(stderr, "tarvo-render: the runtime could not be started\n");
    return 1;
  }
  // Files made for helpers or viewers serve nobody once the tool is done,
  // whatever Delete_Temp_Files_On_Exit says: every way out removes them.
  struct TempFilesGo {
    ~TempFilesGo() {
      for (const std::string& path : temp_files()) file_delete(path);
    }
  } temp_files_go;

  // A view of the asked size, never shown, is what layout measures.
  BrowserWindow* w = browser_window_new(WINDOW_KIND_DOCUMENT);
  w->view_hwnd = window_create(class_name("%s_HTML"), "", WS_VSCROLL, 0, 0, width, height, NO_WINDOW, w);
  if (!w->view_hwnd) {
    fprintf(stderr, "tarvo-render: no view could be made\n");
    return 1;
  }
  timer_start(w->view_hwnd, WAKE_TIMER, 50, [](Window, uint32_t) {});
  // A local path is taken as the browser's command line takes it.
  std::string address = document_address(url);
  auto load_start = std::chrono::steady_clock::now();
  navigate(w, address.c_str());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LOAD_TIMEOUT_SECONDS);
  while (task_count_window(w) > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "tarvo-render: the load did not finish in %d s\n", LOAD_TIMEOUT_SECONDS);
      task_cancel_window(w);
      break;
    }
    platform_pump();
    if (!task_run_one_step()) platform_wait();
  }
  Document* doc = w->current_document;
  if (!doc) {
    show_messages(w);
    return 1;
  }
  if (html_hooks.layout_document) html_hooks.layout_document(w);
  Rect client = window_client_rect(w->view_hwnd);
  int out_height = client.height();
  if (full) {
    out_height = std::max(client.height(), std::min(MAX_FULL_HEIGHT, doc->max_scroll_y + client.height()));
  }
  OffscreenBitmap* bitmap = offscreen_create(client.width(), out_height, page_background_colour(doc));
  if (!bitmap) {
    fprintf(stderr, "tarvo-render: the picture is too big\n");
    return 1;
  }
  RenderTarget target{offscreen_context(bitmap), 0, 0, client.width(), out_height};
  Rect all{0, 0, client.width(), out_height};
  draw_page_background(doc, target, all);
  draw_document_to(doc, target, all);
  // Form controls are child windows of the view, not part of the page's
  // drawing; the picture shows them where the browser does.
  draw_child_windows(target.dc, w->view_hwnd, w->scroll_x, w->scroll_y);
  if (timing)
    fprintf(stderr, "tarvo-render: loaded and drawn in %.1f ms\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count());
  bool saved = offscreen_save_png(bitmap, out);
  offscreen_free(bitmap);
  if (!saved) {
    fprintf(stderr, "tarvo-render: cannot write %s\n", out);
    return 1;
  }
  std::string messages = errors_dialog_text(w);
  if (!messages.empty()) fputs(messages.c_str(), stderr);
  return 0;
}
