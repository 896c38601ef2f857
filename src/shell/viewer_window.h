#pragma once
// Picture viewer windows: a GIF or JPEG document loaded to be shown (not as
// a picture inside a page) opens in a window of its own at its natural
// size, with scroll bars and a menu. One viewer per address: loading the
// address again brings its window forward.
#include <cstdint>
#include <string>

#include "load/atom.h"
#include "platform/window.h"

struct BrowserWindow;
struct Request;
struct Stream;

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
