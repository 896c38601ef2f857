// tarvo-fetch: loads one address through the browser's own load path into
// a window-less context, with the browser's preferences file, and prints
// what arrived: the type, the character set, the byte count and the bytes.
// For developers and operators checking a server or a local page without a
// display. --max-bytes stops taking bytes after N of them (0: no limit; by
// default the size a window shows, Max_Document_Megabytes), so an answer
// that never ends does not take all memory; what came until then is
// printed. The exit status is 0 when the load succeeded whole.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "load/request.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/timer.h"
#include "core/browser_window.h"
#include "shell/startup.h"

namespace {

constexpr uint32_t TICK_TIMER = 0x7FFE0001;
constexpr uint32_t TICK_MS = 20;
constexpr float ABOVE_EVERY_CONVERTER = 2.0f;

// What came of the load. A load counts as whole when it has both started and ended and was not
// cut; an abort leaves `ended` false.
struct Received {
  std::string type;
  std::string charset;
  std::string bytes;
  bool started = false;
  bool ended = false;
  bool aborted = false;
  int64_t limit = 0;  // 0: none
  bool cut = false;
};

// The converter and stream functions are plain function pointers, so they leave their results here
// for main to read once the tasks are done.
Received received;

struct PrintStream : Stream {};

// Appends a block, up to the limit. With a limit of 100 and 90 bytes held, a block of 30 adds 10,
// sets `cut` and returns 0. Reaching the limit exactly is no cut; only a byte beyond it is.
int32_t ps_block(Stream*, const char* bytes, int32_t length) {
  size_t take = size_t(length);
  if (received.limit > 0 && int64_t(received.bytes.size()) + length > received.limit) {
    take = size_t(received.limit - int64_t(received.bytes.size()));
    received.cut = true;
  }
  received.bytes.append(bytes, take);
  return received.cut ? 0 : 1;
}
// Characters and strings go through ps_block too, so the limit holds however the bytes are
// delivered.
int32_t ps_char(Stream* s, int32_t ch) {
  char c = char(ch);
  return ps_block(s, &c, 1);
}
int32_t ps_string(Stream* s, const char* text) { return ps_block(s, text, int32_t(std::strlen(text))); }
// Ending or aborting frees the stream, so nothing may touch it afterwards. The cast gives delete
// the type that print_converter created.
void ps_end(Stream* s) {
  received.ended = true;
  delete static_cast<PrintStream*>(s);
}
void ps_abort(Stream* s, int32_t) {
  received.aborted = true;
  delete static_cast<PrintStream*>(s);
}

const StreamClass PRINT_CLASS = {"Print", "Receiving %s", "Receiving (%s): %s", nullptr, ps_end,
                                 ps_abort, ps_char,       ps_string,            ps_block};

// Notes the type and character set as the load announces them and returns a new stream for the
// bytes. The stream lives until ps_end or ps_abort.
Stream* print_converter(BrowserWindow*, Request* request, void*, Atom input_type, Atom, Stream*) {
  received.started = true;
  received.type = atom_text(input_type);
  received.charset = atom_text(request->charset);
  auto* s = new PrintStream;
  s->cls = &PRINT_CLASS;
  return s;
}

// Empty on purpose: the timer is there to wake platform_wait, not to do work.
void tick(Window, uint32_t) {}

const char USAGE[] =
    "usage: tarvo-fetch [--raw | --text] [--quiet] [--out FILE] [--download FILE] [--max-bytes N] URL-OR-PATH\n"
    "  URL-OR-PATH      an address, or a local file path as the browser's command line takes it\n"
    "  --raw            print the bytes exactly as they arrived (the default)\n"
    "  --text           take the page the way the browser shows it: every line end becomes one LF\n"
    "  --quiet          print only the bytes, without the type, character set and length\n"
    "  --out FILE       write the bytes to FILE instead of standard output\n"
    "  --download FILE  save the address to FILE the way the browser saves a download\n"
    "  --max-bytes N    take at most N bytes (0: no limit; default Max_Document_Megabytes)\n"
    "  --help           this text\n"
    "The preferences file is the browser's ($XDG_CONFIG_HOME/tarvo/Tarvo.ini).\n";

int usage() {
  std::fputs(USAGE, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool raw = true, quiet = false;
  std::string url, out_file, download_file, max_bytes;
  // An option that lacks its value matches no branch above the "-" test and ends in the usage
  // text. When several addresses are given, the last one counts.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (a == "--raw") raw = true;
    else if (a == "--text") raw = false;
    else if (a == "--quiet") quiet = true;
    else if (a == "--out" && i + 1 < argc) out_file = argv[++i];
    else if (a == "--download" && i + 1 < argc) download_file = argv[++i];
    else if (a == "--max-bytes" && i + 1 < argc) max_bytes = argv[++i];
    else if (!a.empty() && a[0] == '-') return usage();
    else url = a;
  }
  if (url.empty()) return usage();

  // A value already in the environment is kept. This must come before start_runtime, as Qt reads
  // the variable when it starts up.
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The same start as the browser's, preferences file included, so a
  // fetch sees what the browser would (its proxies, its trusted
  // authorities for secure pages).
  if (!start_runtime(true)) {
    std::fprintf(stderr, "tarvo-fetch: the runtime did not start\n");
    return 1;
  }
  // Megabytes become bytes in 64 bits: 32 gives 33554432. Zero or a negative preference means no
  // limit.
  received.limit = int64_t(prefs.max_document_mb > 0 ? prefs.max_document_mb : 0) << 20;
  // Comes after the start because it replaces the limit taken from the preferences. The whole text
  // must be a number, so "10k" is refused.
  if (!max_bytes.empty()) {
    char* end = nullptr;
    long long n = std::strtoll(max_bytes.c_str(), &end, 10);
    if (!end || *end || n < 0) return usage();
    received.limit = n;
  }
  url = document_address(url);
  // The waiting loop must come round now and then to notice time-outs.
  timer_start(hidden_window(), TICK_TIMER, TICK_MS, tick);

  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  LoadWindowState* st = load_state(window);
  // The raw branch below copies the converter at the front of this list, so no other may be added
  // to the template in between.
  request_add_converter(st->get_template,
                        {intern_atom(FORMAT_ANY), intern_atom(FORMAT_PRESENT), print_converter, nullptr,
                         ABOVE_EVERY_CONVERTER});

  TargetUrl* raw_target = nullptr;
  Request* raw_request = nullptr;
  int32_t raw_result = 0;
  // A download goes before --raw and --text, whichever of them was given.
  if (!download_file.empty()) {
    download_url(window, url.c_str(), nullptr, download_file.c_str());
  } else if (raw) {
    raw_target = target_url_new(canonicalise_url(complete_typed_address(url)).c_str());
    raw_request = request_new();
    request_set_standard_converters(raw_request);
    request_add_converter(raw_request, st->get_template->converters.front());
    raw_request->target = raw_target;
    raw_request->flags = REQ_RAW;
    // This only queues the load; the loop below carries it out. The request, its target and
    // raw_result must therefore outlive the loop.
    task_start(load_following_moves, new LoadFrame(raw_request, &raw_result), window);
  } else if (navigate(window, url.c_str(), NavigateOptions{.add_to_history = false, .reload = true}) != 0) {
    return 1;
  }

  // Runs until no task is left. It sleeps only when no task could take a step, and the timer ends
  // that sleep after about 20 ms.
  while (task_any()) {
    platform_pump();
    if (!task_run_one_step()) platform_wait();
  }

  int status = 0;
  if (!download_file.empty()) {
    // The file alone proves little, as it may be left from an earlier run, so the window must also
    // show no error.
    status = file_exists(download_file) && window->dde_error == 0 ? 0 : 1;
    if (!quiet) std::fprintf(stderr, "%s: %s\n", download_file.c_str(), status == 0 ? "saved" : "not saved");
  } else {
    if (!received.started || !received.ended) status = 1;
    // These lines go to standard output ahead of the bytes, so a script that pipes the content
    // needs --quiet. The summary of a download goes to stderr.
    if (!quiet) {
      std::printf("Type: %s\n", received.type.empty() ? "(none)" : received.type.c_str());
      std::printf("Charset: %s\n", received.charset.empty() ? "(none)" : received.charset.c_str());
      std::printf("Bytes: %zu%s\n\n", received.bytes.size(),
                  received.aborted ? " (aborted)" : received.cut ? " (cut at --max-bytes)" : "");
    }
    if (!out_file.empty()) {
      if (!file_write_all(out_file, received.bytes)) status = 1;
    } else {
      std::fwrite(received.bytes.data(), 1, received.bytes.size(), stdout);
    }
  }
  // The bytes taken so far are already written, but a cut load still ends with status 1.
  if (received.cut) {
    std::fprintf(stderr, "tarvo-fetch: stopped after %lld bytes (--max-bytes)\n", (long long)received.limit);
    status = 1;
  }
  if (window->dde_error != 0) {
    std::fprintf(stderr, "tarvo-fetch: the load failed (code %d)\n", window->dde_error);
    status = 1;
  }
  std::fflush(stdout);
  // Freed after the loop, when no task can use them any more. The request goes first because it
  // points at the target.
  request_free(raw_request);
  target_url_free(raw_target);
  browser_window_free(window);
  return status;
}
