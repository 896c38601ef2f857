/*
 * Shows GIF and JPEG documents in windows of their own and handles their scrolling, painting,
 * saving, printing and copying. present_image creates an ImageViewer and has the received bytes
 * written to a file; when that ends, viewer_file_done passes the viewer to open_image_viewer,
 * which lists it in viewer_table, decodes the file and creates the window. From MSG_CREATE on, the
 * window's data pointer leads viewer_proc to its viewer, and MSG_DESTROY unlists it, drops its
 * temporary file and frees it. Until the window exists, every failing path has to do that cleanup
 * itself.
 */
#include "shell/viewer_window.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "bookmarks/history.h"
#include "core/browser_window.h"
#include "core/errors.h"
#include "core/keyed_table.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "core/task.h"
#include "html/document.h"
#include "load/file_writer.h"
#include "load/mime_types.h"
#include "load/request.h"
#include "load/temp_files.h"
#include "media/gif.h"
#include "media/image_cache.h"
#include "media/image_draw.h"
#include "media/image_entry.h"
#include "media/jpeg.h"
#include "platform/clipboard.h"
#include "platform/draw.h"
#include "platform/files.h"
#include "platform/menu.h"
#include "platform/print.h"
#include "resources/string_ids.h"
#include "resources/strings.h"
#include "shell/save_dialog.h"
#include "shell/window_context.h"
#include "shell/window_management.h"
#include "shell/window_menu.h"


namespace {

constexpr int VIEWER_ICON = 32528;
constexpr const char* TEMP_PREFIX = "A";

// Maps an address to its ImageViewer pointer. Null until first_use makes it and again after
// destroy_all_viewers, so the functions that read it take null as no viewers.
KeyedTable* viewer_table = nullptr;
// The row viewer_window_enum looks at next. There is one cursor for all callers, so a walk started
// inside another walk spoils the outer one.
int enum_next = 0;

std::string viewer_class() { return class_name("%s_Viewer"); }

// The class name is checked before the cast, because the data pointer of another class's window
// need not be an ImageViewer.
ImageViewer* viewer_of(Window window) {
  return window_class_name(window) == viewer_class() ? static_cast<ImageViewer*>(window_data(window)) : nullptr;
}

const char* type_of(const ImageViewer* v) { return v->kind == VIEWER_KIND_GIF ? "image/gif" : "image/jpeg"; }

// The window that asked for the picture may be closed while the file loads, so the stored pointer
// is checked before each use and becomes null when it is gone.
BrowserWindow* live(BrowserWindow* w) { return browser_window_alive(w) ? w : nullptr; }

// Leaves the table row and the file alone: unlist and drop_file must run first, since both still
// need v.
void free_viewer(ImageViewer* v) {
  if (!v) return;
  window_context_free(v->context);
  delete v;
}

// Leaves the table when it is the one listed there.
void unlist(ImageViewer* v) {
  if (!viewer_table) return;
  // Searched by the viewer's pointer and not by its address, so a viewer that is not listed takes
  // out nobody else's row.
  int index = keyed_table_find_data(viewer_table, nullptr, nullptr, uintptr_t(v));
  if (index >= 0) keyed_table_remove(viewer_table, index);
}

void drop_file(ImageViewer* v) {
  if (!v->own_file && !v->path.empty()) file_delete(v->path);
}

// --- Size and scrolling. ---

void set_bar(ImageViewer* v, int bar, int extent, int client, int32_t& scroll) {
  // Keeps the picture's far edge from coming inside a window that grew. With extent 500, client
  // 300 and scroll 250, only 250 pixels would be left to show, so scroll becomes 200. When the
  // picture fits, this can go negative, and the else branch below sets it to 0.
  if (extent - scroll < client) scroll = extent - client;
  if (client < extent) {
    window_set_scroll_range(v->window, bar, 0, extent - client);
    // Newer systems size the thumb by the part in view.
    window_set_scroll_page(v->window, bar, startup.windows_major >= 4 ? client : 0);
    window_set_scroll_pos(v->window, bar, scroll);
  } else {
    scroll = 0;
    window_set_scroll_range(v->window, bar, 0, 0);
    window_set_scroll_pos(v->window, bar, 0);
  }
}

void on_size(ImageViewer* v, int cw, int ch) {
  // Size messages already come while window_create runs, when v->window is not stored yet and the
  // size is only the provisional one. place sets the flag before it gives the window its real
  // size.
  if (!v->placed) return;
  set_bar(v, SCROLL_HORZ, v->image.width, cw, v->scroll_x);
  set_bar(v, SCROLL_VERT, v->image.height, ch, v->scroll_y);
  window_invalidate(v->window);
}

}  // namespace

// The step is a share of the hidden part, not of the window. A picture 1000 long in a client of
// 600 hides 400, so a line moves 80 and a page 200.
int viewer_scroll_step(int code, int extent, int client) {
  int hidden = extent - client;
  if (hidden <= 0) return 0;
  double part = (code == SCROLL_LINE_UP || code == SCROLL_LINE_DOWN) ? VIEWER_LINE_PART : VIEWER_PAGE_PART;
  // At least one pixel, or a nearly fitting picture could not be scrolled: with 3 pixels hidden, a
  // line step of 0.6 would be cut to 0.
  return std::max(1, int(hidden * part));
}

namespace {

void on_scroll(ImageViewer* v, int bar, int code, int thumb) {
  Rect client = window_client_rect(v->window);
  int extent = bar == SCROLL_HORZ ? v->image.width : v->image.height;
  int size = bar == SCROLL_HORZ ? client.width() : client.height();
  // A reference, so the switch below changes the viewer's own position for the chosen bar.
  int32_t& scroll = bar == SCROLL_HORZ ? v->scroll_x : v->scroll_y;
  // Nothing is hidden in this direction. It also keeps max above min, which std::clamp needs.
  if (size >= extent) return;
  int min = 0, max = extent - size;
  int32_t before = scroll;
  switch (code) {
    case SCROLL_LINE_UP:
    case SCROLL_PAGE_UP:
      if (scroll != min) scroll = std::clamp(scroll - viewer_scroll_step(code, extent, size), min, max);
      break;
    case SCROLL_LINE_DOWN:
    case SCROLL_PAGE_DOWN:
      if (scroll != max) scroll = std::clamp(scroll + viewer_scroll_step(code, extent, size), min, max);
      break;
    case SCROLL_THUMB_POSITION:
    case SCROLL_THUMB_TRACK:
      scroll = std::clamp(thumb, min, max);
      break;
    default:
      return;
  }
  // At either end the position stays the same, and the immediate redraw below is spared.
  if (scroll == before) return;
  window_set_scroll_pos(v->window, bar, scroll);
  // Drawn at once, not at the next paint, so dragging the thumb keeps up.
  window_invalidate(v->window);
  window_update(v->window);
}

// --- Painting. ---

void paint(ImageViewer* v, DrawContext* dc) {
  Rect client = window_client_rect(v->window);
  if (window_minimized(v->window)) return;
  // The picture's place in client coordinates: a picture 500 wide scrolled by 120 runs from -120
  // to 380.
  Rect picture{-v->scroll_x, -v->scroll_y, v->image.width - v->scroll_x, v->image.height - v->scroll_y};
  // What lies beyond the picture has the workspace colour.
  uint32_t workspace = draw_system_colour(SYSCOLOR_APP_WORKSPACE);
  // This strip takes the full height and the one below stops at the picture's right edge, so the
  // corner is filled once. Strips and picture together must cover the whole client area, because
  // MSG_ERASE_BACKGROUND erases nothing.
  if (picture.right < client.right) draw_fill_rect(dc, Rect{picture.right, 0, client.right, client.bottom}, workspace);
  if (picture.bottom < client.bottom)
    draw_fill_rect(dc, Rect{0, picture.bottom, std::min(picture.right, client.right), client.bottom}, workspace);
  realize_browser_palette(dc);
  PageBackdrop backdrop;
  backdrop.colour = prefs.background_color;
  draw_image(dc, &backdrop, &v->image, picture, 0, 0);
}

// --- Save As. ---

bool contains_nocase(const std::string& text, const char* part) {
  // Only the text is put in upper case, so part must be given in upper case already. The cast to
  // unsigned char matters because toupper is undefined for negative char values.
  std::string upper = text;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(part) != std::string::npos;
}

}  // namespace

// An extension the user typed wins over the filter: "cat.bmp" stays as it is even with filter 1.
// For a GIF, "cat" becomes "cat.GIF" with filter 1 and "cat.BMP" with filter 2, and "cat.jpg" with
// filter 1 becomes "cat.jpg.GIF".
std::string viewer_save_name(const std::string& chosen, int kind, int filter) {
  const char* own = kind == VIEWER_KIND_GIF ? ".GIF" : ".JPG";
  if (contains_nocase(chosen, own) || contains_nocase(chosen, ".BMP")) return chosen;
  return chosen + (filter == 1 ? own : ".BMP");
}

namespace {

// Copies the viewer's file byte for byte, so the picture is not encoded again. A failed read and a
// failed write give the same message.
void copy_file(ImageViewer* v, const std::string& target) {
  std::string bytes;
  if (!file_read_all(v->path, bytes, size_t(VIEWER_FILE_MAX)) || !file_write_all(target, bytes))
    report_error(v->context, TXT_DISK_FULL, target.c_str());
}

void save_as(ImageViewer* v) {
  std::string name = temp_file_name(v->url.c_str(), intern_atom(type_of(v)));
  // The proposed name loses everything from its first dot, so that viewer_save_name can add the
  // extension that goes with the chosen filter.
  if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  int kind = v->kind == VIEWER_KIND_GIF ? SAVE_FILTER_GIF : SAVE_FILTER_JPEG;
  int filter = save_file_dialog(v->window, nullptr, name, kind, load_text(TXT_SAVE_AS));
  if (filter < 0) return;
  name = viewer_save_name(name, v->kind, filter);
  // BMP is written from the decoded picture, the picture's own type by copying the file. BMP is
  // tested first, so a name that contains both extensions is written as BMP.
  if (contains_nocase(name, ".BMP")) save_image_bmp(v->context, &v->image, name);
  else if (contains_nocase(name, v->kind == VIEWER_KIND_GIF ? ".GIF" : ".JPG")) copy_file(v, name);
  else report_error(v->context, TXT_DISK_FULL, name.c_str());
}

// --- Print. ---

void print(ImageViewer* v) {
  // The program's windows are disabled while print_begin runs. They are enabled again before the
  // job is tested, so that a print that does not start leaves no window disabled.
  if (!set_windows_enabled(0, 1)) return;
  PrintJob* job = print_begin(v->window, v->url);
  set_windows_enabled(1, 1);
  if (!job) return;
  Rect place = print_placement(print_dpi_x(job), print_dpi_y(job), print_page_width(job), print_page_height(job),
                               v->image.width, v->image.height);
  // A copy, because the changes below are for paper only and the viewer's own header must keep its
  // palette indices for the screen. The pointer is not null here: decode refuses a picture without
  // a header.
  BitmapHeader header = *v->image.bitmap_header;
  if (header.colour_use == BITMAP_PALETTE_INDICES) {
    // Paper has no palette: the colours themselves, and white where the
    // picture is transparent.
    header.colour_use = BITMAP_RGB_COLOURS;
    header.colours.assign(header.indices.size(), BitmapColour{});
    for (size_t i = 0; i < header.indices.size(); ++i) {
      // The colour's bytes go in from high to low: 0x112233 is stored as 0x11, 0x22, 0x33 and a
      // zero.
      uint32_t c = browser_palette_colour(header.indices[i]);
      header.colours[i] = BitmapColour{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0};
    }
    // A shorter colour table has no background slot, and writing to it would run past the end.
    if (header.colours.size() > size_t(PALETTE_BACKGROUND_INDEX))
      header.colours[PALETTE_BACKGROUND_INDEX] = BitmapColour{255, 255, 255, 0};
    header.indices.clear();
  }
  draw_bitmap(print_context(job), place, Rect{0, 0, v->image.width, v->image.height}, v->image.pixels.data(),
              v->image.pixels.size(), header);
  print_end(job);
}

// --- Copy. ---

void copy_to_clipboard(ImageViewer* v) {
  // The whole picture is drawn at its natural size with no scroll offset, so the copy does not
  // depend on what the window shows at the moment.
  OffscreenBitmap* off = offscreen_create(v->image.width, v->image.height, prefs.background_color);
  if (!off) {
    report_error(v->context, TXT_NO_MEMORY_TASK);
    return;
  }
  DrawContext* dc = offscreen_context(off);
  realize_browser_palette(dc);
  PageBackdrop backdrop;
  backdrop.colour = prefs.background_color;
  draw_image(dc, &backdrop, &v->image, Rect{0, 0, v->image.width, v->image.height}, 0, 0);
  clipboard_set_image(off);
  offscreen_free(off);
}

// --- The window. ---

void on_key(ImageViewer* v, uint32_t key) {
  // Keys are turned into scroll bar codes, so they share the steps and limits of on_scroll. Left
  // and right use the line codes on the horizontal bar; the thumb argument is not read for these
  // codes.
  switch (key) {
    case KEY_PRIOR: on_scroll(v, SCROLL_VERT, SCROLL_PAGE_UP, 0); break;
    case KEY_NEXT: on_scroll(v, SCROLL_VERT, SCROLL_PAGE_DOWN, 0); break;
    case KEY_UP: on_scroll(v, SCROLL_VERT, SCROLL_LINE_UP, 0); break;
    case KEY_DOWN: on_scroll(v, SCROLL_VERT, SCROLL_LINE_DOWN, 0); break;
    case KEY_LEFT: on_scroll(v, SCROLL_HORZ, SCROLL_LINE_UP, 0); break;
    case KEY_RIGHT: on_scroll(v, SCROLL_HORZ, SCROLL_LINE_DOWN, 0); break;
    default: break;
  }
}

void on_command(ImageViewer* v, int command) {
  switch (command) {
    case COMMAND_SAVE_AS: save_as(v); break;
    case COMMAND_PRINT: print(v); break;
    case COMMAND_COPY: copy_to_clipboard(v); break;
    default: run_window_menu_command(v->window, v->context, v->url, command); break;
  }
}

MsgResult viewer_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_CREATE) {
    // For MSG_CREATE, b carries the last argument of window_create, which open_image_viewer sets
    // to the viewer.
    window_set_data(window, reinterpret_cast<void*>(b));
    return 0;
  }
  ImageViewer* v = static_cast<ImageViewer*>(window_data(window));
  // No viewer is attached before MSG_CREATE or once MSG_DESTROY has cleared the pointer; such
  // messages get the default treatment.
  if (!v) return default_window_proc(window, message, a, b);
  switch (message) {
    case MSG_SIZE:
      on_size(v, int(a), int(b));
      return 0;
    case MSG_HSCROLL:
    case MSG_VSCROLL:
      // The low 16 bits hold the scroll code and the high 16 the thumb position: 0x00640005 is
      // code 5 with the thumb at 100. The cast to uint32_t comes before the shift so that no sign
      // bits are drawn in.
      on_scroll(v, message == MSG_HSCROLL ? SCROLL_HORZ : SCROLL_VERT, int(a & 0xFFFF), int(uint32_t(a) >> 16));
      return 0;
    case MSG_KEY_DOWN:
      on_key(v, uint32_t(a));
      return 0;
    case MSG_ERASE_BACKGROUND:
      return 1;  // the paint covers everything
    case MSG_PAINT:
      paint(v, reinterpret_cast<DrawContext*>(a));
      return 0;
    case MSG_COMMAND:
      on_command(v, int(a & 0xFFFF));
      return 0;
    case MSG_INIT_MENU_POPUP:
      window_menu_opening(window, int(a));
      return 0;
    case MSG_SET_CURSOR:
      // The mouse is over a viewer that is disabled, so the window it waits for is brought forward
      // instead.
      if (int(a) == HIT_ERROR) activate_blocking_window(window);
      return 0;
    case MSG_CLOSE:
      window_destroy(window);
      return 0;
    case MSG_DESTROY:
      // Cleared first, so that a message arriving during the cleanup finds no viewer. v is freed
      // last, since unlist and drop_file still use it, and nothing may touch it after that.
      window_set_data(window, nullptr);
      unlist(v);
      drop_file(v);
      free_viewer(v);
      return 0;
    default:
      return default_window_proc(window, message, a, b);
  }
}

// first_use registers this as an enable hook, which lets code that knows nothing of viewers
// disable and enable their windows.
void enable_viewers(bool enable) {
  for (Window w = viewer_window_enum(true); w; w = viewer_window_enum(false)) window_enable(w, enable);
}

bool first_use() {
  if (viewer_table) return true;
  viewer_table = keyed_table_new();
  if (!viewer_table) return false;
  // The class outlives the table: after destroy_all_viewers a new picture makes a new table but
  // finds the class still registered.
  if (!window_class_exists(viewer_class()))
    window_class_register(WindowClass{viewer_class(), viewer_proc, 0, CURSOR_ARROW, VIEWER_ICON});
  register_enable_hook(enable_viewers);
  return true;
}

// Decodes the file's bytes into the viewer's picture; false when they are
// no picture.
bool decode(ImageViewer* v, const std::string& bytes) {
  ImageEntry& e = v->image;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int width = 0, height = 0;
  if (v->kind == VIEWER_KIND_GIF) {
    RgbQuad table[256];
    int transparent = -1;
    e.pixels = decode_gif_buffer(data, bytes.size(), width, height, table, transparent);
    auto palette = std::make_unique<LogicalPalette>();
    palette->count = 256;
    for (int i = 0; i < 256; ++i) palette->entries[i] = PaletteEntry{table[i].red, table[i].green, table[i].blue, 0};
    e.palette = std::move(palette);
    e.transparent = transparent;
  } else {
    e.pixels = decode_jpeg_buffer(data, bytes.size(), jpeg_mode_for_depth(screen_colour_depth()), width, height);
    e.flags |= IMAGE_JPEG;
    e.transparent = IMAGE_NO_TRANSPARENT;
  }
  // One test for both decoders: empty pixels or a size that is not positive means the file was no
  // picture.
  if (e.pixels.empty() || width <= 0 || height <= 0) return false;
  e.width = width;
  e.height = height;
  e.flags &= ~IMAGE_NOT_LOADED;
  make_bitmap_header(nullptr, &e);
  // print reads the header without testing it, so a picture that got none must not open.
  return e.bitmap_header != nullptr;
}

// Moves the window to its cascade position, shifts it left or up when the picture would pass the
// screen's edge, and limits the client size when even that is not enough. Only then is the window
// shown, so the steps are not seen.
void place(ImageViewer* v) {
  int fx = frame_border_width(), fy = frame_border_height();
  int vs = scroll_bar_width(), hs = scroll_bar_height();
  // The height leaves out a row at the bottom for the icons of minimised windows.
  int W = screen_width(), H = screen_height() - icon_spacing_height();
  // A document window's corner, else the screen's, with one step down and
  // right as cascading makes.
  Rect base{0, 0, 0, 0};
  if (Window front = front_document_window()) base = window_rect(front);
  window_move_to(v->window, base.left + caption_button_width() + fx, base.top + caption_height() + fy);
  // Set before the sizes below, so that their size messages reach on_size and set up the scroll
  // bars.
  v->placed = true;
  Rect outer = window_rect(v->window);
  Rect client = window_client_screen_rect(v->window);
  // What lies between the top border and the client area: the caption and the menu bar.
  int cap = client.top - outer.top - fy;
  int L = client.left, T = client.top;
  // The right edge the window would need. With L 100, borders of 4, a scroll bar of 16 and a
  // picture 700 wide it is 823; on a screen 800 wide x then moves back by 23 to 77.
  int right = L + 2 * fx + vs + v->image.width - 1;
  int bottom = T + 2 * fy + cap + hs + v->image.height - 2;
  int x = L, y = T;
  if (W < right) x = std::max(0, L + W - right);
  if (H < bottom) y = std::max(0, T + H - bottom);
  if (x != L || y != T) window_move_to(v->window, x, y);
  // At x 0 the picture may be wider than the screen, so the client takes the screen's width less
  // the borders and the rest is reached by scrolling. Otherwise it gets the picture's own width.
  // The height works the same way.
  int cw = x <= 0 ? W - 2 * fx : v->image.width;
  int ch = y <= 0 ? H - 2 * fy - cap + 2 : v->image.height;
  window_set_client_size(v->window, cw, window_client_rect(v->window).height());
  window_set_client_size(v->window, cw, ch);
  window_show(v->window);
}

// Takes over v: from here on either a failing branch below or the window's MSG_DESTROY frees it.
void open_image_viewer(ImageViewer* v, const std::string& address) {
  int index = keyed_table_insert_or_find(viewer_table, address.c_str(), nullptr, uintptr_t(v));
  (void)index;
  std::string bytes;
  long long size = file_size(v->path);
  // The file cannot be found or measured; the viewer goes away without a message.
  if (size < 0) {
    unlist(v);
    drop_file(v);
    free_viewer(v);
    return;
  }
  // The size is tested first, so that a file over the limit is not read at all. It gets the memory
  // message, a failed read the bad image one.
  if (size > VIEWER_FILE_MAX || !file_read_all(v->path, bytes, size_t(VIEWER_FILE_MAX))) {
    report_error(live(v->origin_window), size > VIEWER_FILE_MAX ? TXT_NO_MEMORY_TASK : TXT_BAD_IMAGE);
    unlist(v);
    drop_file(v);
    free_viewer(v);
    return;
  }
  bool ok = decode(v, bytes);
  bytes.clear();
  // clear alone keeps the buffer, which can be as large as VIEWER_FILE_MAX and is not needed once
  // the picture is decoded.
  bytes.shrink_to_fit();
  if (!ok) {
    report_error(live(v->origin_window), TXT_BAD_IMAGE);
    unlist(v);
    drop_file(v);
    free_viewer(v);
    return;
  }
  v->scroll_x = v->scroll_y = 0;
  v->placed = false;
  // Only this copy is cut to 1024 characters; the table keeps the full address as its key.
  v->url = address.substr(0, 1024);
  Window window = window_create(viewer_class(), "", WS_OVERLAPPED | WS_HSCROLL | WS_VSCROLL, USE_DEFAULT_POSITION,
                                USE_DEFAULT_POSITION, VIEWER_CREATE_SIZE, VIEWER_CREATE_SIZE, hidden_window(), v);
  if (!window) {
    unlist(v);
    drop_file(v);
    free_viewer(v);
    return;
  }
  v->window = window;
  // Makes the new window the owner of later messages; those sent while opening went to the origin
  // window.
  v->context->frame = window;
  window_set_menu_bar(window, window_menu_bar_template());
  window_set_caption(window, short_address(address.c_str()));
  place(v);
}

void viewer_file_done(void* user_data, const char* address, int aborted) {
  auto* v = static_cast<ImageViewer*>(user_data);
  // The viewer is not in the table yet, so there is nothing to unlist.
  if (aborted) {
    drop_file(v);
    free_viewer(v);
    return;
  }
  BrowserWindow* origin = live(v->origin_window);
  // An override set on the origin window replaces the address as the history key, provided that
  // window still exists.
  std::string key = origin && !origin->url_override.empty() ? origin->url_override : std::string(address);
  history_add(key, address, time(nullptr));
  open_image_viewer(v, address);
}

}  // namespace

// At 300 dots an inch with a left margin of 0.5, left is 150, and a picture 144 wide takes 300 *
// 144 / 72 = 600 device pixels. The products are made in 64 bits so that large pictures do not
// overflow.
Rect print_placement(int dpi_x, int dpi_y, int page_width, int page_height, int width, int height) {
  int left = int(dpi_x * prefs.margin_left), right = page_width - int(dpi_x * prefs.margin_right);
  int top = int(dpi_y * prefs.margin_top), bottom = page_height - int(dpi_y * prefs.margin_bottom);
  // Margins that leave no room on the page are dropped on that side. This is the only use of right
  // and bottom: the picture is not shrunk to fit between the margins.
  if (right - left < 0) left = 0;
  if (bottom - top < 0) top = 0;
  // One picture pixel a point.
  int w = int(int64_t(dpi_x) * width / 72), h = int(int64_t(dpi_y) * height / 72);
  return Rect{left, top, left + w, top + h};
}

Stream* present_image(BrowserWindow* window, Request* request, void* user_data, Atom type, Atom, Stream*) {
  const char* text = atom_text(type);
  int kind = str_equal_nocase(text, "image/gif") ? VIEWER_KIND_GIF
             : str_equal_nocase(text, "image/jpeg") ? VIEWER_KIND_JPEG
                                                   : 0;
  // Tested before anything is allocated, so this return has nothing to clean up.
  if (!kind || !request || !first_use()) return nullptr;
  auto* v = new ImageViewer;
  v->kind = kind;
  v->origin_window = window;
  v->context = window_context_new();
  (void)user_data;
  if (!request->local_path.empty()) {
    request->save_path.clear();
    request->is_download = 1;
    v->path = request->local_path;
    // The viewer reads the local file in place, and this flag keeps drop_file from deleting it.
    v->own_file = true;
  } else {
    v->path = temp_file_create_unique(temp_directory(), TEMP_PREFIX);
    if (v->path.empty()) {
      report_error(window, TXT_DISK_FULL, temp_directory().c_str());
      free_viewer(v);
      return nullptr;
    }
    request->is_download = 1;
    request->save_path = v->path;
  }
  // The stream carries v to viewer_file_done, which takes it over. Without a stream nothing would,
  // so it is freed here.
  Stream* s = callback_writer(window, request, v, type, viewer_file_done);
  if (!s) {
    drop_file(v);
    free_viewer(v);
  }
  return s;
}

bool show_existing_viewer(const std::string& address) {
  if (!viewer_table) return false;
  uintptr_t data = 0;
  if (keyed_table_find(viewer_table, address.c_str(), nullptr, &data) < 0) return false;
  auto* v = reinterpret_cast<ImageViewer*>(data);
  // A viewer that is listed but still opening has no window to bring forward and counts as not
  // shown.
  if (!v || !window_alive(v->window)) return false;
  if (window_enabled(v->window)) bring_to_front(v->window);
  else activate_blocking_window(v->window);
  return true;
}

Window viewer_window_enum(bool restart) {
  if (!viewer_table) return NO_WINDOW;
  if (restart) enum_next = 0;
  while (enum_next < keyed_table_count(viewer_table)) {
    auto* v = reinterpret_cast<ImageViewer*>(keyed_table_data(viewer_table, enum_next++));
    // Rows whose viewer has no live window are passed over, so the caller gets only windows it can
    // use.
    if (v && window_alive(v->window)) return v->window;
  }
  return NO_WINDOW;
}

bool is_viewer_window(Window window) { return window_alive(window) && window_class_name(window) == viewer_class(); }

void destroy_all_viewers() {
  if (!viewer_table) return;
  while (keyed_table_count(viewer_table) > 0) {
    // Destroying the window makes viewer_proc unlist the viewer, so the count normally drops by
    // itself. Comparing it shows whether row 0 still has to be removed; otherwise the loop would
    // never end or would drop the next viewer's row.
    int before = keyed_table_count(viewer_table);
    auto* v = reinterpret_cast<ImageViewer*>(keyed_table_data(viewer_table, 0));
    if (v && window_alive(v->window)) window_destroy(v->window);
    // A viewer still opening has no window yet: it leaves the table here.
    if (keyed_table_count(viewer_table) == before) keyed_table_remove(viewer_table, 0);
  }
  keyed_table_free(viewer_table);
  viewer_table = nullptr;
}

void repaint_all_viewers() {
  for (Window w = viewer_window_enum(true); w; w = viewer_window_enum(false)) window_invalidate(w);
}

ImageViewer* image_viewer_of(Window window) { return viewer_of(window); }
