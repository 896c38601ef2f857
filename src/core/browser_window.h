#pragma once
// The per-window context shared by loading, layout, drawing and the window
// code. Kind 1 is a document window, kind 4 a window-less load context.
#include <cstdint>
#include <string>

#include "platform/window.h"

struct ProgressEntry;
struct Document;
struct Connection;
struct DrawContext;

constexpr int16_t WINDOW_KIND_DOCUMENT = 1;
constexpr int16_t WINDOW_KIND_CONTEXT = 4;
// The messages of a picture or sound window: its Errors dialog belongs to
// that window (its frame).
constexpr int16_t WINDOW_KIND_VIEWER = 2;

constexpr uint32_t BROWSER_WINDOW_ALIVE = 0x818DD520;
constexpr uint32_t BROWSER_WINDOW_DEAD = 0x001AD7CA;

// Parts that keep per-window state of their own hang it here, so the record
// stays one type that every part can see.
struct BrowserWindowExtension {
  virtual ~BrowserWindowExtension() = default;
};

struct BrowserWindow {
  int16_t kind = WINDOW_KIND_DOCUMENT;
  int32_t scroll_x = 0, scroll_y = 0;
  uint32_t alive_mark = BROWSER_WINDOW_ALIVE;
  bool reformat_pending = false;
  bool dragging = false;
  Window view_hwnd = NO_WINDOW;
  DrawContext* paint_dc = nullptr;  // set while the view paints
  Window frame = NO_WINDOW;
  Window errors_dialog = NO_WINDOW;
  std::string errors_text;  // what the Errors dialog shows
  std::string status_override;
  bool loading = false;
  Document* current_document = nullptr;
  BrowserWindow* next = nullptr;
  int32_t window_serial = 0;
  int32_t progress_depth = 0;
  ProgressEntry* progress = nullptr;
  std::string progress_service;
  int32_t dde_transaction = 0;
  int32_t dde_error = 0;
  std::string url_override, last_content_type;
  int32_t image_tasks = 0;
  Connection* connection = nullptr;
  bool over_link = false;
  // Owned extensions of later parts (load manager, layout, view, ...).
  BrowserWindowExtension* load_state = nullptr;
  BrowserWindowExtension* view_state = nullptr;
};

// All records, newest first.
extern BrowserWindow* window_list;
// The document window activated last, or none.
extern BrowserWindow* active_window;

// Creates a record (zero state, alive mark set) and puts it at the head of
// the window list; for every kind but 4 it takes the next serial number.
BrowserWindow* browser_window_new(int16_t kind);
// Takes a record out of the window list (it stays allocated).
void browser_window_unlink(BrowserWindow* window);
// Unlinks (when still listed) and releases a record; the alive mark is
// overwritten just before.
void browser_window_free(BrowserWindow* window);
bool browser_window_alive(const BrowserWindow* window);
BrowserWindow* browser_window_of_frame(Window frame);
// Hooks later parts register to set up and tear down their own state.
void register_window_hooks(void (*on_new)(BrowserWindow*), void (*on_free)(BrowserWindow*));
