#pragma once
// Failure reports by string number, the Errors dialog of a document window,
// result codes for loads driven by another program, and the per-window
// progress stack that sets the busy level.
#include <string>

struct BrowserWindow;

// Busy levels of a window.
constexpr int BUSY_IDLE = 0;
constexpr int BUSY_LOADING = 1;  // document still fully usable
constexpr int BUSY_BUSY = 2;     // wait cursor in the document, right click beeps
constexpr int BUSY_MODAL = 3;    // only Esc works

// Result codes left for a requester of another program.
constexpr int DDE_ERROR_NOT_FOUND = -3;
constexpr int DDE_ERROR_DISK_FULL = -4;
constexpr int DDE_ERROR_FAILED = -16;

struct ProgressEntry {
  ProgressEntry* next = nullptr;
  int range_start = 0;
  int range_end = 100;
  int range_total = 1;
  int position = 0;
  int busy_level = 0;
  std::string text;
};

// Formats the text of `id` with up to two arguments; missing ones are not used.
std::string format_message(int id, const char* first, const char* second);
void report_error(BrowserWindow* window, int id, const char* first = nullptr, const char* second = nullptr);
void report_system_error(BrowserWindow* window, int id, const char* first = nullptr,
                         const char* second = nullptr);
void append_error_text(BrowserWindow* window, const std::string& text);
void flush_pending_errors(BrowserWindow* window);
const std::string& pending_error_text();
// The Errors dialog's text, for tests and for the window code.
std::string errors_dialog_text(BrowserWindow* window);
void close_errors_dialog(BrowserWindow* window);

void progress_push(BrowserWindow* window, int level, const char* text);
void progress_pop(BrowserWindow* window);
void progress_set_text(BrowserWindow* window, int level, const char* text);
void progress_set_levels(BrowserWindow* window, int level, int count);
void progress_set_range(BrowserWindow* window, int start, int end, int total);
void progress_set_subrange(BrowserWindow* window, int start, int end, int total);
void progress_advance(BrowserWindow* window, int position);
void progress_refresh(BrowserWindow* window);
int busy_level(BrowserWindow* window);
// The mapped percentage of the top entry (0 when the stack is empty).
int progress_percent(BrowserWindow* window);
std::string status_text(BrowserWindow* window);
void set_status_override(BrowserWindow* window, const char* text);
void progress_clear(BrowserWindow* window);

// Reports to a program that asked for this window's progress. The program
// interface fills these in; until then they do nothing.
struct ProgressReporter {
  void (*begin)(BrowserWindow* window, const char* text) = nullptr;
  void (*end)(BrowserWindow* window) = nullptr;
  // Returns true when the client wants the load stopped.
  bool (*report)(BrowserWindow* window, const char* text, int percent) = nullptr;
};
extern ProgressReporter progress_reporter;
