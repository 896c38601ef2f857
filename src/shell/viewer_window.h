#pragma once
// Picture viewer windows: a GIF or JPEG document loaded to be shown (not as
// a picture inside a page) opens in a window of its own at its natural
// size, with scroll bars and a menu. One viewer per address: loading the
// address again brings its window forward.
#include <cstdint>
#include <string>

#include "load/atom.h"
#include "media/image_entry.h"
#include "platform/window.h"

struct BrowserWindow;
struct Request;
struct Stream;

// One viewer: the file that holds the picture, the decoded picture, where
// it is scrolled to, its window and its own message context.
struct ImageViewer {
  std::string path;
  // Pixels bottom-up in the display's format, the header that draws them,
  // the size and the transparent colour.
  ImageEntry image;
  int32_t scroll_x = 0, scroll_y = 0;
  Window window = NO_WINDOW;
  bool placed = false;  // the size handler does nothing before
  bool own_file = false;  // the Request's own local file: never deleted
  int kind = 0;
  BrowserWindow* context = nullptr;
  BrowserWindow* origin_window = nullptr;  // messages while opening go there
  std::string url;
};

constexpr int VIEWER_KIND_GIF = 1;
constexpr int VIEWER_KIND_JPEG = 2;
// Viewer windows are made this large, then placed and sized to the picture.
constexpr int VIEWER_CREATE_SIZE = 1500;
// Scroll steps: a line is this part of what is hidden, a page this part.
constexpr double VIEWER_LINE_PART = 0.2;
constexpr double VIEWER_PAGE_PART = 0.5;
// Viewer files are read whole; a larger one is refused with a message
// instead of being held in memory.
constexpr long long VIEWER_FILE_MAX = 256LL << 20;

// The presenter of "image/gif" and "image/jpeg" documents: the received
// bytes go into a file that the viewer reads when it is complete. Null for
// other types.
Stream* present_image(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom format,
                      Stream* sink);
// True when a viewer shows `address`; it is brought to the front (or, while
// it is disabled, the window it waits for is).
bool show_existing_viewer(const std::string& address);
// The viewer windows in table order: the first with `restart`, then the
// next at each call; none past the end.
Window viewer_window_enum(bool restart);
bool is_viewer_window(Window window);
// Shutdown: every viewer window goes.
void destroy_all_viewers();
// Every viewer window draws again (the palette changed).
void repaint_all_viewers();
// The viewer of a viewer window, or null.
ImageViewer* image_viewer_of(Window window);

// The rules behind the window, for its callers and tests:
// how far a line or page scroll code moves a picture `extent` long in a
// client `client` long (0 when it fits);
int viewer_scroll_step(int code, int extent, int client);
// the name Save As writes for the name the user chose with filter 1 (the
// picture's own type) or 2 (BMP);
std::string viewer_save_name(const std::string& chosen, int kind, int filter);
// where a width x height picture goes on a printed page (device pixels):
// one picture pixel a point, at the top-left margins of the preferences.
Rect print_placement(int dpi_x, int dpi_y, int page_width, int page_height, int width, int height);
