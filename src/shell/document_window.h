#pragma once
// Document windows: the BrowserWindow record with its frame and its view,
// the view's painting, scrolling, mouse and pop-up menu, and the commands
// the frame forwards to it.
#include <cstdint>
#include <string>

#include "platform/window.h"

struct BrowserWindow;

// Menu commands of the document pop-up.
constexpr int CMD_EXIT = 10;
constexpr int CMD_HOME = 22;
constexpr int CMD_RELOAD = 27;
constexpr int CMD_ABOUT = 31;

constexpr uint32_t AUTO_SCROLL_TIMER = 43969;
constexpr uint32_t AUTO_SCROLL_MS = 150;
// Squared distance the pointer must move with the button held before a
// press no longer counts as a click.
constexpr int DRAG_DISTANCE_SQUARED = 25;

// Opens a document window on `address` (none: the home page, with the
// program's own fall-back page when that cannot even start). Returns the
// load result, negative on failure (the window is closed again then).
int open_document_window(const char* address, const char* referer, int32_t dde_transaction, int reload,
                         int reload_images, const char* post_data, const char* progress_client);
void close_document_window(BrowserWindow* window);
// The fall-back start address: the program folder plus the shipped page.
std::string fallback_start_url();

void view_command(BrowserWindow* window, int command, Window control, int notification);
void scroll_view_vertical(BrowserWindow* window, int code, int thumb);
void scroll_view_horizontal(BrowserWindow* window, int code, int thumb);
void scroll_view_to(BrowserWindow* window, int x, int y);
// Sets the scroll bars from the current Document's scroll ranges.
void view_update_scroll_ranges(BrowserWindow* window);
// The keys of the view, handled by the frame that receives them.
void view_key_down(BrowserWindow* window, uint32_t key, uint32_t modifiers);
// The document pop-up menu at a screen position.
void view_popup_menu(BrowserWindow* window, int screen_x, int screen_y);

// A named element's top becomes the top of the view (clamped to what the
// page can scroll). False while that is not possible yet: layout has not
// reached the element, or a page still arriving is too short below it.
bool view_scroll_to_element(BrowserWindow* window, int32_t element);
MsgResult view_window_proc(Window view, uint32_t message, intptr_t a, intptr_t b);

// Hooks of the parts that draw into and click on a view. Each starts as a
// harmless default; its part sets it when it starts.
struct ViewHooks {
  // Draws the Document for a rectangle of the view (the background is erased).
  void (*draw_document)(BrowserWindow* window, const Rect& rect);
  // A client-side map's target for a point inside an image; empty for none.
  std::string (*map_target)(BrowserWindow* window, int32_t element, int x, int y);
  // Submits the form of an image button clicked at (x, y) inside the image.
  void (*submit_image_button)(BrowserWindow* window, int32_t element, int x, int y);
  // Commands of form controls (8192 and above).
  bool (*form_command)(BrowserWindow* window, int command, int notification);
  // The Document was scrolled: form controls move with it.
  void (*place_controls)(BrowserWindow* window);
  // True when the image of an element has its pixels.
  bool (*image_loaded)(BrowserWindow* window, int32_t element);
};
extern ViewHooks view_hooks;
