// Pictures loaded as documents open in viewer windows of their own: what
// a person sees on a real 1024 x 768 X display, with the pictures served
// by nginx on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bookmarks/history.h"
#include "bookmarks/hotlist.h"
#include "bookmarks/list_window.h"
#include "core/browser_window.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/task.h"
#include "html/document.h"
#include "media/image_cache.h"
#include "media/palette.h"
#include "media/png.h"
#include "nav/load_manager.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/menu.h"
#include "platform/print.h"
#include "platform/window.h"
#include "shell/document_window.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "shell/viewer_window.h"
#include "shell/window_management.h"
#include "shell/window_menu.h"
#include "support/gif_writer.h"
#include "support/jpeg_writer.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/xvfb.h"

namespace {

// Xvfb is started at this size, and the tiling, cascading and wide-picture tests work out their
// expected rectangles from it.
constexpr int SCREEN_W = 1024, SCREEN_H = 768;

// These are shared by the whole suite. When the display fails to start, xvfb stays set but does
// not run and nginx stays null, so SetUp and TearDown ask running() as well as testing the
// pointer.
XvfbServer* xvfb = nullptr;
NginxServer* nginx = nullptr;
// File names are appended to this path with no separator, so it has to end in a slash.
std::string site;

// Takes turns between window events and single task steps until done() holds, and sleeps 2 ms when
// no task step was run. A timeout gives false rather than a test failure, so callers wrap the call
// in an assertion.
bool pump_until(const std::function<bool()>& done, int ms = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    platform_pump();
    if (done()) return true;
    if (!task_run_one_step()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A condition met by the last task step before the deadline still counts.
  return done();
}

// Pumps events for about 200 ms (20 rounds of 10 ms) where there is no condition to wait for, such
// as a change of focus or stacking. It does not step tasks itself, so loads need pump_until.
void settle() {
  for (int i = 0; i < 20; ++i) {
    platform_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the server can be asked for it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, just like a file with no bytes.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A GIF of two colours: red on the left half, blue on the right.
std::vector<uint8_t> two_colour_gif(int width, int height, int transparent = -1) {
  GifFile f;
  f.global_table = {{255, 0, 0}, {0, 0, 255}};
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.transparent = transparent;
  // With a width of 100, columns 0 to 49 get index 0 and columns 50 to 99 get index 1. The save
  // test checks both sides of that edge.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame.pixels.push_back(x < width / 2 ? 0 : 1);
  f.frames.push_back(frame);
  return gif_encode(f);
}

// The spaces around the path keep a longer path or one with a query from matching. The helper does
// not reset the log, so a test that expects an exact count depends on what was fetched before it
// in the same run.
int requests_for(const std::string& path) {
  int n = 0;
  for (const NginxServer::LogLine& line : nginx->log())
    if (line.request.find(" " + path + " ") != std::string::npos) ++n;
  return n;
}

// Passing true starts the walk over and false continues it. Collecting the windows first lets
// TearDown destroy them without disturbing a walk in progress. show() takes the last entry as the
// newest viewer.
std::vector<Window> viewers() {
  std::vector<Window> out;
  for (Window w = viewer_window_enum(true); w; w = viewer_window_enum(false)) out.push_back(w);
  return out;
}

// Runs a command to its end while the program keeps answering the X
// server (the clipboard is served by this process).
int run_pumping(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached when the shell could not be started. _exit keeps the child from running the exit
    // handlers and flushing the stdio buffers it inherited from the test program.
    _exit(127);
  }
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // WNOHANG makes waitpid return 0 while the child is still running, so the loop can go on
  // pumping. Any other result ends it.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      // Collects the killed child so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    platform_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Death by a signal gives -1, as a timeout does, so 0 means that the command ended normally and
  // succeeded.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Positions in the X server's stacking are counted from the top.
int stack_position(const std::vector<uint64_t>& ids, uint64_t id) {
  // An id that is not in the list gives -1, which would compare as above everything. Tests
  // therefore assert that a position is at least 0 before they rely on it.
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) return int(i);
  return -1;
}

// What the test does with the next file dialog. The hook set in SetUpTestSuite calls it, and
// TearDown clears it so that it cannot act in a later test.
std::function<void(FileDialog*)> dialog_user;

// The display, the runtime and the web server are set up once for the suite. Each test then gets a
// fresh document window with the index page loaded, and TearDown closes whatever windows the test
// left open.
class Viewer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new XvfbServer;
    // Returning here is not a failure: SetUp finds that the display is not running and skips the
    // tests one by one.
    if (!xvfb->start(SCREEN_W, SCREEN_H)) return;
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    site = test_temp_dir();
    std::ofstream(site + "index.htm") << "<TITLE>Pictures</TITLE><P>pictures</P>";
    write_file(site + "small.gif", two_colour_gif(100, 80));
    write_file(site + "wide.gif", two_colour_gif(1500, 100));
    write_file(site + "other.gif", two_colour_gif(60, 40));
    // Both table entries are red and the picture is 72 pixels square. At one point a pixel it
    // prints as a square of exactly one inch, which the print test looks for on the page.
    write_file(site + "red.gif", [] {
      GifFile f;
      f.global_table = {{255, 0, 0}, {255, 0, 0}};
      GifFrame frame;
      frame.width = frame.height = 72;
      frame.pixels.assign(72 * 72, 0);
      f.frames.push_back(frame);
      return gif_encode(f);
    }());
    // A flat green of (0, 200, 0). The clipboard test compares it loosely, because JPEG does not
    // keep colours exactly.
    write_file(site + "photo.jpg", jpeg_encode(jpeg_flat_picture(30, 20, 0, 200, 0, false), false));
    write_file(site + "empty.gif", {});
    // A header that asks for 65535 x 65535 pixels.
    write_file(site + "huge.gif", {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0,
                                   255, 0, 0, 0, 0, 255, ',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                   2, 2, 0x44, 0x01, 0, ';'});
    std::vector<uint8_t> huge_jpeg = jpeg_encode(jpeg_flat_picture(8, 8, 9, 9, 9, false), false);
    // Finds the baseline frame header, FF C0. After the marker come two bytes of length and one of
    // precision, so offsets 5 to 8 hold the height and the width. Filling them with FF makes the
    // picture claim 65535 x 65535. The bound i + 8 keeps these writes inside the data.
    for (size_t i = 0; i + 8 < huge_jpeg.size(); ++i)
      if (huge_jpeg[i] == 0xFF && huge_jpeg[i + 1] == 0xC0) {
        for (size_t k = 5; k <= 8; ++k) huge_jpeg[i + k] = 0xFF;
        break;
      }
    write_file(site + "huge.jpg", huge_jpeg);
    nginx = new NginxServer;
    ASSERT_TRUE(nginx->start(site));
    // A dialog still open after the test's own steps is cancelled, and so is one that no test
    // expected. Otherwise the modal dialog would hold up the run.
    platform_set_file_dialog_hook([](FileDialog* d) {
      if (dialog_user) dialog_user(d);
      if (file_dialog_open(d)) file_dialog_press_cancel(d);
    });
  }
  static void TearDownTestSuite() {
    platform_set_file_dialog_hook(nullptr);
    delete nginx;
    nginx = nullptr;
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (!xvfb || !xvfb->running()) GTEST_SKIP() << "no Xvfb on this machine";
    ASSERT_GE(open_document_window(nginx->url("/index.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
    // A new window goes to the head of window_list, so the head is the page just opened.
    page = window_list;
    // The page's own load must be over before a test begins, since show() takes a task count of
    // zero to mean that the picture's load has ended.
    ASSERT_TRUE(pump_until([this] { return task_count_window(page) == 0; }));
  }
  void TearDown() override {
    // Google Test calls TearDown for skipped tests too, and without a display there is nothing to
    // close.
    if (!xvfb || !xvfb->running()) return;
    dialog_user = nullptr;
    for (Window v : viewers()) window_destroy(v);
    // The loop ends because both ways of closing take the window off the head of the list.
    while (window_list) {
      BrowserWindow* w = window_list;
      if (w->kind == WINDOW_KIND_DOCUMENT) close_document_window(w);
      else browser_window_free(w);
    }
    platform_pump();
    // Closing the last window may leave a request to quit, which must not carry over into the next
    // test.
    platform_reset_quit();
  }
  // Loads a picture in the page's window and waits for its viewer.
  Window show(const std::string& path) {
    size_t before = viewers().size();
    navigate(page, nginx->url(path).c_str());
    // A picture that is refused opens no viewer, so the wait also ends when the page has no tasks
    // left. Without that, the bad-picture test would sit through the full 20 seconds for each
    // file.
    EXPECT_TRUE(pump_until([&] { return viewers().size() > before || task_count_window(page) == 0; }));
    settle();
    // Success is judged by a growing count, so a load that merely brings an open viewer forward
    // also returns NO_WINDOW.
    return viewers().size() > before ? viewers().back() : NO_WINDOW;
  }
  BrowserWindow* page = nullptr;
};

TEST(ViewerRules, ScrollSteps) {
  // The steps are shares of the hidden part, extent minus client. With 1000 and 600, 400 is
  // hidden: a line is a fifth of it (80) and a page is half (200). With 3 hidden a line would be
  // 0.6 and is raised to 1. With nothing hidden the step is 0.
  struct Case {
    int code, extent, client, step;
  } cases[] = {
      {SCROLL_LINE_DOWN, 1000, 600, 80}, {SCROLL_LINE_UP, 1000, 600, 80},   {SCROLL_PAGE_DOWN, 1000, 600, 200},
      {SCROLL_LINE_DOWN, 603, 600, 1},   {SCROLL_PAGE_UP, 603, 600, 1},     {SCROLL_LINE_DOWN, 600, 600, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(viewer_scroll_step(c.code, c.extent, c.client), c.step) << c.code << " " << c.extent << " " << c.client;
}

TEST(ViewerRules, SaveNames) {
  // Filter 1 stands for the picture's own format and filter 2 for a bitmap. A name that already
  // ends in either one's extension, in whatever case, is kept even against the filter. Otherwise
  // the filter's extension is added after the whole name, so picture.txt becomes picture.txt.GIF.
  struct Case {
    const char* chosen;
    int kind, filter;
    const char* written;
  } cases[] = {
      {"picture", VIEWER_KIND_GIF, 2, "picture.BMP"},        {"picture.gif", VIEWER_KIND_GIF, 1, "picture.gif"},
      {"picture.gif", VIEWER_KIND_GIF, 2, "picture.gif"},    {"picture.txt", VIEWER_KIND_GIF, 1, "picture.txt.GIF"},
      {"picture.bmp", VIEWER_KIND_GIF, 1, "picture.bmp"},    {"picture", VIEWER_KIND_JPEG, 1, "picture.JPG"},
      {"photo.JpG", VIEWER_KIND_JPEG, 2, "photo.JpG"},
  };
  for (const Case& c : cases) EXPECT_EQ(viewer_save_name(c.chosen, c.kind, c.filter), c.written) << c.chosen;
}

TEST(ViewerRules, APointAPixelOnPaperFromTheMargins) {
  Rect r = print_placement(720, 720, 8500, 11000, 72, 72);  // margins of 0.75 inch
  // At 720 dots per inch, 0.75 inch is 540 dots. A pixel of one point takes 10 dots, so 72 pixels
  // cover 720.
  EXPECT_EQ(r.left, 540);
  EXPECT_EQ(r.top, 540);
  EXPECT_EQ(r.width(), 720);
  EXPECT_EQ(r.height(), 720);
  // Margins that leave no room start at the edge.
  Rect tight = print_placement(720, 720, 1000, 1000, 10, 10);
  EXPECT_EQ(tight.left, 0);
  EXPECT_EQ(tight.top, 0);
}

TEST_F(Viewer, ASmallGifOpensAtItsSizeAndASecondLoadOnlyBringsItForward) {
  Window v = show("/small.gif");
  ASSERT_NE(v, NO_WINDOW);
  Rect client = window_client_rect(v);
  EXPECT_EQ(client.width(), 100);
  EXPECT_EQ(client.height(), 80);
  EXPECT_FALSE(window_scroll_enabled(v, SCROLL_HORZ));
  EXPECT_FALSE(window_scroll_enabled(v, SCROLL_VERT));
  EXPECT_EQ(window_caption(v), nginx->url("/small.gif"));
  // The page stays in its window.
  EXPECT_EQ(page->current_document->title, "Pictures");
  // The screen shows the picture: red on the left, blue on the right.
  OffscreenBitmap* shot = screen_grab_window(v);
  ASSERT_NE(shot, nullptr);
  // The grab includes the window's frame and caption, so picture coordinates have to be shifted by
  // the client area's offset within the window.
  Rect outer = window_rect(v), inner = window_client_screen_rect(v);
  int dx = inner.left - outer.left, dy = inner.top - outer.top;
  // Pixel values are 0x00BBGGRR, so 0x0000FF is red and 0xFF0000 is blue.
  EXPECT_EQ(offscreen_pixel(shot, dx + 10, dy + 10), 0x0000FFu);
  EXPECT_EQ(offscreen_pixel(shot, dx + 90, dy + 70), 0xFF0000u);
  offscreen_free(shot);

  // The server writes its log line when the request is finished, which can be a little after the
  // viewer appears.
  ASSERT_TRUE(pump_until([] { return requests_for("/small.gif") == 1; }));
  // Moves the focus away from the viewer. If it stayed there, the later check on window_active()
  // would pass even if the second load did nothing.
  window_activate(page->frame);
  settle();
  navigate(page, nginx->url("/small.gif").c_str());
  settle();
  EXPECT_EQ(viewers().size(), 1u);
  EXPECT_EQ(window_active(), v);
  // Gives an unwanted second request time to reach the log before the count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(requests_for("/small.gif"), 1);
}

TEST_F(Viewer, AWidePictureOpensAtTheLeftEdgeAndScrolls) {
  Window v = show("/wide.gif");
  ASSERT_NE(v, NO_WINDOW);
  EXPECT_EQ(window_rect(v).left, 0);
  Rect client = window_client_rect(v);
  EXPECT_EQ(client.width(), SCREEN_W - 2 * frame_border_width());
  EXPECT_EQ(client.height(), 100);
  EXPECT_TRUE(window_scroll_enabled(v, SCROLL_HORZ));
  EXPECT_FALSE(window_scroll_enabled(v, SCROLL_VERT));
  ImageViewer* iv = image_viewer_of(v);
  ASSERT_NE(iv, nullptr);
  // With a border of 4, for example, the client is 1016 wide and 484 pixels are hidden. The key
  // then moves 96 and a page 242. A second page would reach 580, so the position stops at 484.
  int hidden = 1500 - client.width();
  send_message(v, MSG_KEY_DOWN, KEY_RIGHT, 0);
  EXPECT_EQ(iv->scroll_x, int(hidden * 0.2));
  send_message(v, MSG_HSCROLL, SCROLL_PAGE_DOWN, 0);
  EXPECT_EQ(iv->scroll_x, int(hidden * 0.2) + int(hidden * 0.5));
  send_message(v, MSG_HSCROLL, SCROLL_PAGE_DOWN, 0);
  EXPECT_EQ(iv->scroll_x, hidden);
  EXPECT_EQ(window_scroll_pos(v, SCROLL_HORZ), hidden);
  // The scroll code is in the low 16 bits and the thumb position in the high ones, so this goes
  // straight to position 10.
  send_message(v, MSG_HSCROLL, SCROLL_THUMB_TRACK | (10 << 16), 0);
  EXPECT_EQ(iv->scroll_x, 10);
  // Nothing to scroll the other way.
  send_message(v, MSG_KEY_DOWN, KEY_DOWN, 0);
  EXPECT_EQ(iv->scroll_y, 0);
  // The thumb shows the part in view; systems before 4 have a small one.
  EXPECT_EQ(window_scroll_page(v, SCROLL_HORZ), client.width());
  startup.windows_major = 3;
  // The new version number takes effect when the viewer sets up its scroll bars again, which this
  // size message makes it do. The version is shared by the whole program, so it is put back right
  // after.
  send_message(v, MSG_SIZE, client.width(), client.height());
  startup.windows_major = 4;
  EXPECT_EQ(window_scroll_page(v, SCROLL_HORZ), 0);
  EXPECT_EQ(window_scroll_max(v, SCROLL_HORZ), hidden);
}

TEST_F(Viewer, SaveWritesTheReceivedBytesOrABitmapOfTheSamePixels) {
  Window v = show("/small.gif");
  ASSERT_NE(v, NO_WINDOW);
  std::string dir = test_temp_dir();
  // The name is given without an extension, so the viewer has to add .GIF itself. The lambda holds
  // its own copy of dir.
  dialog_user = [dir](FileDialog* d) {
    file_dialog_set_name(d, dir + "copy");
    file_dialog_press_save(d);
  };
  ASSERT_TRUE(window_menu_choose(v, COMMAND_SAVE_AS));
  EXPECT_EQ(read_file(dir + "copy.GIF"), read_file(site + "small.gif"));

  dialog_user = [dir](FileDialog* d) {
    file_dialog_select_filter(d, 2);
    file_dialog_set_name(d, dir + "picture");
    file_dialog_press_save(d);
  };
  ASSERT_TRUE(window_menu_choose(v, COMMAND_SAVE_AS));
  std::vector<uint8_t> bmp = read_file(dir + "picture.BMP");
  // 54 bytes are the 14-byte file header and the 40-byte info header. The colour table starts
  // right after them.
  ASSERT_GT(bmp.size(), 54u);
  ASSERT_EQ(bmp[0], 'B');
  // Bitmap fields are little-endian. The top byte is widened to unsigned before the shift so that
  // it cannot overflow an int.
  auto u32 = [&](size_t at) { return uint32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24); };
  EXPECT_EQ(u32(18), 100u);
  EXPECT_EQ(u32(22), 80u);
  int bits = bmp[28];
  ASSERT_EQ(bits, 8);
  uint32_t offset = u32(10);
  // Rows bottom-up: look each pixel's colour up in the file's own table.
  auto colour = [&](int x, int y) {
    // A row is 100 pixels of one byte, already a multiple of 4, so it has no padding. Picture row
    // 0 is the last one stored and starts at 7900.
    size_t row = size_t(80 - 1 - y) * 100;
    uint8_t index = bmp[offset + row + size_t(x)];
    size_t c = 54 + size_t(index) * 4;
    // Table entries are stored blue, green, red. They are put together as 0x00BBGGRR to compare
    // with the same values as screen pixels.
    return uint32_t(bmp[c + 2]) | uint32_t(bmp[c + 1]) << 8 | uint32_t(bmp[c]) << 16;
  };
  EXPECT_EQ(colour(0, 0), 0x0000FFu);
  EXPECT_EQ(colour(49, 79), 0x0000FFu);
  EXPECT_EQ(colour(50, 0), 0xFF0000u);
  EXPECT_EQ(colour(99, 79), 0xFF0000u);
}

TEST_F(Viewer, PrintMakesAPdfWithThePictureAtItsPlace) {
  Window v = show("/red.gif");
  ASSERT_NE(v, NO_WINDOW);
  std::string pdf = test_temp_dir() + "out.pdf";
  platform_set_print_to_pdf(pdf, 720);
  ASSERT_TRUE(window_menu_choose(v, COMMAND_PRINT));
  platform_set_print_to_pdf("", 0);
  std::vector<uint8_t> bytes = read_file(pdf);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "%PDF-");
  // Without pdftoppm the test ends here, having checked no more than the file's size and
  // signature.
  if (system("command -v pdftoppm >/dev/null 2>&1") != 0) return;
  // At 72 dots per inch the square is 72 points from 54 on.
  std::string png = pdf + "-page";
  // With -singlefile the output name is the given prefix plus .png, with no page number in it.
  ASSERT_EQ(system(("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + png + "'").c_str()), 0);
  std::vector<uint8_t> page_png = read_file(png + ".png");
  int width = 0, height = 0;
  bool alpha = false;
  std::vector<uint8_t> rows = decode_png_buffer(page_png.data(), page_png.size(), width, height, alpha);
  ASSERT_FALSE(rows.empty());
  // Decoded rows take 3 bytes a pixel, are padded to a multiple of 4 and are stored bottom-up. A
  // width of 613 gives 1839 bytes, padded to 1840.
  size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  auto pixel = [&](int x, int y) {
    const uint8_t* p = rows.data() + size_t(height - 1 - y) * stride + size_t(x) * 3;
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;  // 0x00BBGGRR
  };
  // Red inside the square, white around it (the print path may round a
  // channel by one).
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
    return true;
  };
  // The square runs from 54 to 126 both ways. The samples lie at least 2 pixels inside its edges
  // and 4 outside, clear of any blending at the border.
  EXPECT_PRED2(near, pixel(56, 56), 0x0000FFu);
  EXPECT_PRED2(near, pixel(124, 124), 0x0000FFu);
  EXPECT_PRED2(near, pixel(50, 50), 0xFFFFFFu);
  EXPECT_PRED2(near, pixel(130, 130), 0xFFFFFFu);
}

TEST_F(Viewer, CopyPutsThePictureOnTheClipboard) {
  if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xclip";
  Window v = show("/photo.jpg");
  ASSERT_NE(v, NO_WINDOW);
  ASSERT_TRUE(window_menu_choose(v, COMMAND_COPY));
  std::string out = test_temp_dir() + "clip.png";
  // system() would block this process, and xclip would then wait for clipboard data that nobody
  // sends.
  ASSERT_EQ(run_pumping("DISPLAY=" + xvfb->display() + " xclip -selection clipboard -t image/png -o > '" + out + "'"), 0);
  std::vector<uint8_t> bytes = read_file(out);
  int width = 0, height = 0;
  bool alpha = false;
  std::vector<uint8_t> rows = decode_png_buffer(bytes.data(), bytes.size(), width, height, alpha);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(width, 30);
  EXPECT_EQ(height, 20);
  // The PNG may come with or without an alpha channel, so the pixel size is taken from the
  // decoder's answer.
  size_t bpp = alpha ? 4 : 3;
  // Takes a pixel from the middle. The picture is one flat colour, so it does not matter which way
  // up the rows are stored.
  const uint8_t* p = rows.data() + size_t(10) * ((size_t(width) * bpp + 3) / 4 * 4) + 15 * bpp;
  EXPECT_LT(p[2], 20);   // red
  EXPECT_GT(p[1], 180);  // green
  EXPECT_LT(p[0], 20);   // blue
}

TEST_F(Viewer, AddToHotlistWritesTheFileOnceAndSaysSoTheSecondTime) {
  Window v = show("/other.gif");
  ASSERT_NE(v, NO_WINDOW);
  std::string url = nginx->url("/other.gif");
  ASSERT_TRUE(window_menu_choose(v, COMMAND_ADD_TO_HOTLIST));
  std::string file;
  ASSERT_TRUE(file_read_all(config_file_path(prefs.hotlist_file), file));
  EXPECT_NE(file.find(url), std::string::npos);
  ASSERT_TRUE(window_menu_choose(v, COMMAND_ADD_TO_HOTLIST));
  ImageViewer* iv = image_viewer_of(v);
  ASSERT_NE(iv, nullptr);
  EXPECT_NE(iv->context->errors_text.find("There is already a hotlist item with this URL."), std::string::npos);
  // The Errors dialog belongs to the viewer.
  EXPECT_TRUE(window_alive(iv->context->errors_dialog));
  // The hotlist outlives the test, so the new entry, the last one, is taken out again.
  hotlist_remove(hotlist_count() - 1);
}

TEST_F(Viewer, BadPicturesGiveAMessageAndNoWindow) {
  for (const char* path : {"/empty.gif", "/huge.gif", "/huge.jpg"}) {
    // Cleared on each round, or the message about one picture would pass the check for the next.
    page->errors_text.clear();
    EXPECT_EQ(show(path), NO_WINDOW) << path;
    EXPECT_NE(page->errors_text.find("The image could not be shown."), std::string::npos) << path << page->errors_text;
  }
}

TEST_F(Viewer, TheWindowMenuListsViewersAndTileAndCascadePlaceThem) {
  Window a = show("/small.gif");
  Window b = show("/other.gif");
  ASSERT_NE(a, NO_WINDOW);
  ASSERT_NE(b, NO_WINDOW);
  std::vector<MenuItem> items = window_menu_open(b, WINDOW_MENU_INDEX);
  ASSERT_GE(items.size(), 6u);
  // Entries 0 to 2 are Tile, Cascade and a separator. The window whose menu is open comes first,
  // then the document windows, then the other viewers.
  EXPECT_EQ(items[3].text, "&1 " + window_caption(b));
  EXPECT_EQ(items[4].text, "&2 Pictures");
  EXPECT_EQ(items[5].text, "&3 " + window_caption(a));
  // Entry 2 has command 58, so 59 is entry 3, which is viewer a in b's menu.
  ASSERT_TRUE(window_menu_choose(b, 59));
  settle();
  EXPECT_EQ(window_active(), a);
  // The page takes the focus but stays below the viewers.
  window_menu_open(a, WINDOW_MENU_INDEX);
  // The menu was opened again from a, so a is now entry 1 and the page is entry 2, command 58.
  ASSERT_TRUE(window_menu_choose(a, 58));
  settle();
  EXPECT_EQ(window_active(), page->frame);
  std::vector<uint64_t> stack = x_stacking();
  // A larger position lies further down, so the page has to come after both viewers.
  int frame_at = stack_position(stack, window_native_id(page->frame));
  ASSERT_GE(stack_position(stack, window_native_id(a)), 0);
  ASSERT_GE(stack_position(stack, window_native_id(b)), 0);
  EXPECT_GT(frame_at, stack_position(stack, window_native_id(a)));
  EXPECT_GT(frame_at, stack_position(stack, window_native_id(b)));

  ASSERT_TRUE(window_menu_choose(a, COMMAND_TILE));
  settle();
  // The frame keeps the whole screen; the two viewers share it side by side,
  // the lower one in the window order first.
  Rect pr = window_rect(page->frame);
  EXPECT_EQ(pr.width(), SCREEN_W);
  Rect ra = window_rect(a), rb = window_rect(b);
  EXPECT_EQ(rb.left, 0);
  EXPECT_EQ(rb.top, 0);
  EXPECT_EQ(rb.width(), SCREEN_W / 2);
  EXPECT_EQ(rb.height(), SCREEN_H);
  EXPECT_EQ(ra.left, SCREEN_W / 2);
  EXPECT_EQ(ra.width(), SCREEN_W / 2);

  ASSERT_TRUE(window_menu_choose(a, COMMAND_CASCADE));
  settle();
  // One cascade step is a caption button plus a border across, and a caption plus a border down.
  int sx = caption_button_width() + frame_border_width(), sy = caption_height() + frame_border_height();
  rb = window_rect(b);
  ra = window_rect(a);
  EXPECT_EQ(rb.left, 0);
  EXPECT_EQ(rb.top, 0);
  EXPECT_EQ(ra.left, sx);
  EXPECT_EQ(ra.top, sy);
  // The size leaves seven steps free, so a window moved by seven steps would end exactly at the
  // edge of the screen.
  EXPECT_EQ(ra.width(), SCREEN_W - 7 * sx);
  EXPECT_EQ(ra.height(), SCREEN_H - 7 * sy);

  // The hidden window takes the same commands.
  send_message(hidden_window(), MSG_COMMAND, COMMAND_TILE, 0);
  settle();
  // The cascade had put a only one step from the left edge, so finding it at the middle shows that
  // the command was carried out.
  EXPECT_EQ(window_rect(b).left, 0);
  EXPECT_EQ(window_rect(a).left, SCREEN_W / 2);
  EXPECT_EQ(window_rect(a).height(), SCREEN_H);
}

TEST_F(Viewer, AClickOnADisabledViewerBringsUpTheDialogItWaitsFor) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  Window v = show("/small.gif");
  ASSERT_NE(v, NO_WINDOW);
  ASSERT_TRUE(window_menu_choose(v, CMD_ABOUT));
  settle();
  Window about = about_box();
  ASSERT_NE(about, NO_WINDOW);
  // The About box is modal to the viewer, which is disabled until the box closes.
  EXPECT_FALSE(window_enabled(v));
  // The user was last in the page, which stays below the viewer.
  window_activate(page->frame);
  // Keeps the page from covering the point that is about to be clicked.
  window_lower(page->frame);
  settle();
  // If the dialog were active already, the check after the click would prove nothing.
  ASSERT_NE(window_active(), about);
  Rect c = window_client_screen_rect(v);
  // xdotool sends the click through the X server, so it takes the same path as a person's. The
  // point is the middle of the 100 x 80 picture.
  std::string click = "DISPLAY=" + xvfb->display() + " xdotool mousemove " + std::to_string(c.left + 50) + " " +
                      std::to_string(c.top + 40) + " click 1";
  ASSERT_EQ(run_pumping(click), 0);
  EXPECT_TRUE(pump_until([about] { return window_active() == about; }, 5000));
  dialog_click_item(about, ID_OK);
  settle();
  EXPECT_TRUE(window_enabled(v));
}

TEST_F(Viewer, ALocalPictureIsReadWhereItIsAndKept) {
  std::string path = site + "small.gif";
  size_t before = viewers().size();
  navigate(page, ("file://" + path).c_str());
  // show() builds server addresses, so the wait for a new viewer is written out here for the file
  // address.
  ASSERT_TRUE(pump_until([&] { return viewers().size() > before; }));
  Window v = viewers().back();
  ImageViewer* iv = image_viewer_of(v);
  ASSERT_NE(iv, nullptr);
  // Here the viewer shows the picture's own file and not a received copy, so closing it has to
  // leave the file in place.
  EXPECT_TRUE(iv->own_file);
  EXPECT_EQ(iv->path, path);
  EXPECT_EQ(window_client_rect(v).width(), 100);
  send_message(v, MSG_CLOSE);
  settle();
  EXPECT_FALSE(window_alive(v));
  EXPECT_TRUE(file_exists(path));
}

TEST_F(Viewer, ClosingRemovesTheViewerAndItsFile) {
  Window v = show("/small.gif");
  ASSERT_NE(v, NO_WINDOW);
  // The path is copied now because the viewer's data is not to be used once its window has closed.
  std::string path = image_viewer_of(v)->path;
  EXPECT_TRUE(file_exists(path));
  ASSERT_TRUE(window_menu_choose(v, COMMAND_CLOSE));
  settle();
  EXPECT_FALSE(window_alive(v));
  EXPECT_TRUE(viewers().empty());
  EXPECT_FALSE(file_exists(path));
  // With the viewer gone, its address must no longer count as open.
  EXPECT_FALSE(show_existing_viewer(nginx->url("/small.gif")));
}

TEST_F(Viewer, TransparentPixelsShowTheBackgroundColourAtEveryDepth) {
  Colour before = prefs.background_color;
  prefs.background_color = rgb(0, 255, 0);
  for (int depth : {8, 24}) {
    // The depth is set before the palette is created, and the palette is freed at the end of the
    // round so that the next depth gets its own.
    set_screen_colour_depth(depth);
    set_display_depth(depth);
    create_browser_palette();
    // Index 0 is transparent black, index 1 opaque black.
    GifFile f;
    // Both entries are black, so green in the left half can come only from the transparent index.
    f.global_table = {{0, 0, 0}, {0, 0, 0}};
    GifFrame frame;
    frame.width = 40;
    frame.height = 20;
    frame.transparent = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) frame.pixels.push_back(x < 20 ? 0 : 1);
    f.frames.push_back(frame);
    // Each depth gets an address of its own, so the second round cannot be answered with the
    // picture of the first.
    std::string name = "/clear" + std::to_string(depth) + ".gif";
    write_file(site + name.substr(1), gif_encode(f));
    Window v = show(name);
    ASSERT_NE(v, NO_WINDOW) << depth;
    // The bitmap starts white, so neither green nor black can be there before the viewer paints.
    OffscreenBitmap* off = offscreen_create(40, 20, rgb(255, 255, 255));
    Rect all{0, 0, 40, 20};
    // Painting into a bitmap leaves the real screen out of the check. The message is handled
    // before send_message returns, so passing a pointer to a local rectangle works.
    send_message(v, MSG_PAINT, intptr_t(offscreen_context(off)), intptr_t(&all));
    EXPECT_EQ(offscreen_pixel(off, 5, 5), rgb(0, 255, 0)) << depth;
    EXPECT_EQ(offscreen_pixel(off, 30, 5), rgb(0, 0, 0)) << depth;
    offscreen_free(off);
    window_destroy(v);
    free_browser_palette();
  }
  // These settings are shared by the whole program and are put back for the tests that follow.
  set_screen_colour_depth(0);
  set_display_depth(24);
  prefs.background_color = before;
}

TEST_F(Viewer, TheMenuOpensHistoryHotlistHelpAboutAndANewWindow) {
  Window v = show("/other.gif");
  ASSERT_NE(v, NO_WINDOW);
  ASSERT_TRUE(window_menu_choose(v, COMMAND_HISTORY));
  ASSERT_TRUE(window_menu_choose(v, COMMAND_HOTLIST));
  settle();
  EXPECT_NE(history_window(), NO_WINDOW);
  EXPECT_NE(hotlist_window(), NO_WINDOW);
  list_windows_close();
  // The history knows the picture by its address.
  EXPECT_NE(history_file_text(-1, time(nullptr)).find(nginx->url("/other.gif")), std::string::npos);

  ASSERT_TRUE(window_menu_choose(v, COMMAND_HELP));
  // The task count may still be zero before the load begins, so the address of the current
  // document has to match as well.
  ASSERT_TRUE(pump_until([this] {
    return task_count_window(page) == 0 && page->current_document &&
           page->current_document->url.find(prefs.help_file) != std::string::npos;
  }));
  EXPECT_EQ(window_active(), page->frame);

  int frames = 0;
  // window_list can hold windows of other kinds, so only document windows are counted.
  for (BrowserWindow* w = window_list; w; w = w->next) frames += w->kind == WINDOW_KIND_DOCUMENT;
  ASSERT_TRUE(window_menu_choose(v, COMMAND_NEW_WINDOW));
  int now = 0;
  for (BrowserWindow* w = window_list; w; w = w->next) now += w->kind == WINDOW_KIND_DOCUMENT;
  EXPECT_EQ(now, frames + 1);
  BrowserWindow* fresh = window_list;
  // Lets the new window finish loading before TearDown closes it.
  ASSERT_TRUE(pump_until([fresh] { return task_count_window(fresh) == 0; }));
}

}  // namespace
