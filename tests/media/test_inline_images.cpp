// Pages with pictures, as a person sees them: nginx on loopback serves the
// pages and pictures, a document window loads them, and the drawn pixels
// are checked where layout put each picture. A slow peer of our own sends
// an interlaced GIF piece by piece so its passes can be watched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/prefs.h"
#include "core/task.h"
#include "html/document.h"
#include "html/render.h"
#include "media/image_cache.h"
#include "media/image_entry.h"
#include "platform/draw.h"
#include "nav/load_manager.h"
#include "platform/loop.h"
#include "platform/picture.h"
#include "platform/window.h"
#include "core/browser_window.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/gif_writer.h"
#include "support/jpeg_writer.h"
#include "support/nginx.h"
#include "support/png_writer.h"
#include "support/platform_env.h"
#include "support/script_server.h"

namespace {

// One server is shared by all tests of the suite. Its log and connection count keep growing from
// test to test, so tests compare with a count taken beforehand.
NginxServer* nginx = nullptr;
// The served folder. It has to be set before write_file or write_text is called.
std::string site;

constexpr Colour RED = rgb(255, 0, 0);
constexpr Colour GREEN = rgb(0, 255, 0);
constexpr Colour BLUE = rgb(0, 0, 255);
constexpr Colour YELLOW = rgb(255, 255, 0);

// Writes straight into the served folder, so a test can also add pages while the server is
// running.
void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(site + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void write_text(const std::string& name, const std::string& text) {
  std::ofstream out(site + "/" + name, std::ios::binary);
  out << text;
}

// A GIF of one colour index per pixel from a function of (x, y).
std::vector<uint8_t> make_gif(int w, int h, const std::vector<GifColour>& table, int (*pixel)(int, int),
                              bool interlaced = false, int transparent = -1) {
  // The pixel argument is a plain function pointer, so only lambdas without captures can be
  // passed.
  GifFile f;
  f.global_table = table;
  GifFrame fr;
  fr.width = w;
  fr.height = h;
  fr.interlaced = interlaced;
  fr.transparent = transparent;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fr.pixels.push_back(uint8_t(pixel(x, y)));
  // The encoder writes rows in the order given, so an interlaced picture is put into pass order
  // here.
  if (interlaced) fr.pixels = gif_interlace(fr.pixels, w, h);
  f.frames.push_back(fr);
  return gif_encode(f);
}

// GIF tables have a power of two of entries, so two unused blacks bring this one to eight. Index
// 5, white, serves as the transparent index of holey.gif.
const std::vector<GifColour> COLOURS = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                        {255, 255, 0}, {255, 255, 255}, {0, 0, 0}, {0, 0, 0}};

// What the window shows, drawn the way its paint draws it.
struct Shot {
  OffscreenBitmap* bitmap = nullptr;
  // The shot owns its bitmap, so a test can return early from an ASSERT without leaking it.
  ~Shot() { offscreen_free(bitmap); }
  uint32_t at(int x, int y) const { return offscreen_pixel(bitmap, x, y) & 0xFFFFFF; }
};
// Draws into a bitmap as large as the view and at the current scroll position, so coordinates in
// the shot are view coordinates. The window must already have a document.
std::unique_ptr<Shot> shoot(BrowserWindow* w) {
  Document* d = w->current_document;
  Rect client = window_client_rect(w->view_hwnd);
  auto shot = std::make_unique<Shot>();
  shot->bitmap = offscreen_create(client.width(), client.height(), page_background_colour(d));
  RenderTarget t{offscreen_context(shot->bitmap), w->scroll_x, w->scroll_y, client.width(), client.height()};
  Rect all{0, 0, client.width(), client.height()};
  // The palette goes in before any drawing, and the background before the document, because the
  // pictures are laid over it.
  render_hooks.realize_palette(t.dc);
  draw_page_background(d, t, all);
  draw_document_to(d, t, all);
  return shot;
}

// Compares channel by channel. The default tolerance of 24 absorbs JPEG loss and still keeps the
// pure test colours, 255 apart in a channel, from being confused.
bool near(uint32_t a, Colour b, int tolerance = 24) {
  return std::abs(colour_red(a) - colour_red(b)) <= tolerance && std::abs(colour_green(a) - colour_green(b)) <= tolerance &&
         std::abs(colour_blue(a) - colour_blue(b)) <= tolerance;
}

// The n-th image element (in page order) whose picture address ends with `name`.
int32_t image_element(Document* d, const std::string& name, int n = 0) {
  for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next) {
    const Element& e = d->elements[size_t(i)];
    if (e.kind != EK_IMAGE || !e.data.image.image) continue;
    // n is only counted down when the name matches, because && stops at the first false part.
    // Matching the end of the address is enough to tell n1.gif from n11.gif, as the letter is part
    // of the name.
    const std::string& url = e.data.image.image->url;
    if (url.size() >= name.size() && url.compare(url.size() - name.size(), name.size(), name) == 0 && n-- == 0)
      return i;
  }
  // Callers test for el >= 0 before they use the index.
  return -1;
}

// The view point at (fx, fy) of the element's picture (fractions of its size).
struct Point {
  int x, y;
};
// The box includes the border on both sides, so it is taken off before the fraction is applied.
// With a picture 16 wide, 0.25 is column 4 and 0.75 is column 12. Fractions must stay below 1 to
// remain inside.
Point inside(BrowserWindow* w, int32_t element, double fx, double fy) {
  const Element& e = w->current_document->elements[size_t(element)];
  int left = e.box.left + e.border, top = e.box.top + e.border;
  int width = e.box.right - e.box.left - 2 * e.border, height = e.box.bottom - e.box.top - 2 * e.border;
  return Point{left + int(width * fx) - w->scroll_x, top + int(height * fy) - w->scroll_y};
}

int requests_for(const std::string& path) {
  int n = 0;
  // The spaces around the path match it as a whole in the request line, so a longer path that
  // contains it does not count. nginx logs a request when it has finished, which is why some tests
  // wait for the line to appear.
  for (const NginxServer::LogLine& l : nginx->log())
    if (l.request.find(" " + path + " ") != std::string::npos) ++n;
  return n;
}

// A peer that answers one request with a picture (a GIF unless told
// otherwise) and sends its body in pieces, each only when the test asks
// for it.
class SlowGifServer {
 public:
  // Binds to port 0 so that the system picks a free port, then reads the number back for url().
  // The thread starts last, when all the fields it reads are set. pieces must not be zero, as
  // serve() divides by it.
  bool start(std::vector<uint8_t> body, size_t pieces, std::string type = "image/gif") {
    type_ = std::move(type);
    body_ = std::move(body);
    pieces_ = pieces;
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) return false;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  // The order lets the thread finish: the stop flag ends the wait between pieces, and the shutdown
  // wakes an accept that no client ever answered. The join must come before the members go,
  // because the thread uses them.
  ~SlowGifServer() {
    stop_ = true;
    allowed_ = 1 << 30;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR), close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The number is a total, not an increment: allow(1) and then allow(2) releases two pieces
  // altogether.
  void allow(int pieces) { allowed_ = pieces; }
  int sent() const { return sent_; }

 private:
  // Runs on the server's own thread and serves a single connection. A second request for the
  // picture would get no answer.
  void serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[2048];
    std::string request;
    // The request may arrive in several reads, so it is collected up to the blank line that ends
    // its headers.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + type_ + "\r\nContent-Length: " +
                       std::to_string(body_.size()) + "\r\n\r\n";
    // The head goes out without waiting, so the browser knows the type and length before the first
    // piece. MSG_NOSIGNAL matters because the browser may have closed the connection, and SIGPIPE
    // would end the whole test process.
    send(c, head.data(), head.size(), MSG_NOSIGNAL);
    // Rounded up, so there are never more than pieces_ pieces: 1001 bytes in 8 pieces gives steps
    // of 126 and a shorter last one.
    size_t step = (body_.size() + pieces_ - 1) / pieces_;
    for (size_t at = 0, i = 0; at < body_.size(); at += step, ++i) {
      while (!stop_ && int(i) >= allowed_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (stop_) break;
      send(c, body_.data() + at, std::min(step, body_.size() - at), MSG_NOSIGNAL);
      ++sent_;
    }
    close(c);
  }
  std::string type_;
  std::vector<uint8_t> body_;
  size_t pieces_ = 1;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // These three are shared between the test and the server thread while it runs, so they are
  // atomic. The plain fields are written before the thread starts.
  std::atomic<bool> stop_{false};
  // Zero holds back the whole body until the first allow().
  std::atomic<int> allowed_{0};
  std::atomic<int> sent_{0};
};

// Starting the runtime and nginx is slow, so it happens once for the suite. Each test gets an
// empty image cache, fresh windows and its own copy of the preferences.
class InlineImages : public ::testing::Test {
 protected:
  // The site is written before nginx starts. The temporary folder is known only after the platform
  // is initialised.
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    site = test_temp_dir() + "/site";
    std::filesystem::create_directories(site);
    make_site();
    nginx = new NginxServer;
    // Debian's mime.types has no X bitmaps.
    ASSERT_TRUE(nginx->start(site, "location ~ \\.xbm$ { types { } default_type image/x-xbitmap; }\n"));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  void SetUp() override {
    saved_ = prefs;
    set_screen_colour_depth(0);
    // Without this a picture fetched by an earlier test would come from the cache, and the request
    // counts would be wrong.
    image_cache_free_all();
  }
  // Closing a window takes it off window_list, which is what ends the loop. The pump lets messages
  // of the closed windows run before the preferences change back.
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    platform_pump();
    prefs = saved_;
    set_screen_colour_depth(0);
  }
  // Opens a window and runs the loop until none of its tasks is left, so the page and its pictures
  // are finished on return. The newest window is taken from the head of window_list. The checks
  // are EXPECTs because ASSERT cannot be used in a function that returns a value.
  BrowserWindow* open(const std::string& address) {
    int r = open_document_window(address.c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
    EXPECT_GE(r, 0);
    BrowserWindow* w = window_list;
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }

  static void make_site() {
    write_file("red.gif", make_gif(20, 10, COLOURS, [](int, int) { return 1; }));
    // Left half transparent (index 5), right half red.
    write_file("holey.gif", make_gif(16, 16, COLOURS, [](int x, int) { return x < 8 ? 5 : 1; }, false, 5));
    // A 2 x 2 checker of blue and yellow 8-pixel squares.
    write_file("tile.gif", make_gif(16, 16, COLOURS, [](int x, int y) { return ((x / 8 + y / 8) & 1) ? 4 : 3; }));
    {
      GifFile f;
      f.global_table = COLOURS;
      // The first frame is red and the second blue, so the colour on screen tells which frame was
      // drawn.
      for (int colour : {1, 3}) {
        GifFrame fr;
        fr.width = 12;
        fr.height = 12;
        fr.pixels.assign(144, uint8_t(colour));
        f.frames.push_back(fr);
      }
      write_file("animated.gif", gif_encode(f));
    }
    write_file("green.jpg", jpeg_encode(jpeg_flat_picture(32, 16, 0, 255, 0), false, 95));
    write_file("blue-progressive.jpg", jpeg_encode(jpeg_flat_picture(32, 16, 0, 0, 255), true, 95));
    write_file("grey.jpg", jpeg_encode(jpeg_flat_picture(32, 16, 128, 128, 128, true), false, 95));
    write_file("gradient.jpg", jpeg_encode(jpeg_test_picture(64, 48, false), false, 90));
    // Twelve names for the same green square: the cache goes by address, so each one needs its own
    // fetch.
    for (int i = 0; i < 12; ++i)
      write_file("n" + std::to_string(i) + ".gif", make_gif(8, 8, COLOURS, [](int, int) { return 2; }));

    write_text("pictures.htm",
               "<HTML><BODY BGCOLOR=\"#FFFFFF\">"
               "<IMG SRC=\"red.gif\" WIDTH=20 HEIGHT=10> "
               "<IMG SRC=\"green.jpg\" WIDTH=32 HEIGHT=16> "
               "<IMG SRC=\"blue-progressive.jpg\" WIDTH=32 HEIGHT=16> "
               "<IMG SRC=\"grey.jpg\" WIDTH=32 HEIGHT=16> "
               "<IMG SRC=\"animated.gif\" WIDTH=12 HEIGHT=12>"
               "</BODY></HTML>");
    write_text("twice.htm",
               "<HTML><BODY><IMG SRC=\"red.gif\" WIDTH=20 HEIGHT=10><P>text<P>"
               "<IMG SRC=\"red.gif\" WIDTH=20 HEIGHT=10></BODY></HTML>");
    write_text("holey.htm", "<HTML><BODY BGCOLOR=\"#00FF00\"><IMG SRC=\"holey.gif\" WIDTH=16 HEIGHT=16></BODY></HTML>");
    // A 100 x 100 picture with a map in the page and one in another document.
    write_file("map.gif", make_gif(100, 100, COLOURS, [](int, int) { return 2; }));
    // The order of the areas matters. The NOHREF rectangle comes before the larger one beneath it,
    // and the first area that contains the point decides.
    write_text("mapped.htm",
               "<HTML><BODY><IMG SRC=\"map.gif\" USEMAP=\"#m\" BORDER=0>"
               "<MAP NAME=\"m\">"
               "<AREA SHAPE=RECT COORDS=\"0,0,49,49\" HREF=\"rect.htm\">"
               "<AREA SHAPE=CIRCLE COORDS=\"75,25,20\" HREF=\"circle.htm\">"
               "<AREA SHAPE=POLYGON COORDS=\"0,60,40,99,0,99\" HREF=\"poly.htm\">"
               "<AREA SHAPE=RECT COORDS=\"60,60,99,99\" NOHREF>"
               "<AREA SHAPE=RECT COORDS=\"50,50,99,99\" HREF=\"under.htm\">"
               "</MAP></BODY></HTML>");
    write_text("remote.htm", "<HTML><BODY><IMG SRC=\"map.gif\" USEMAP=\"maps.htm#outer\" BORDER=0></BODY></HTML>");
    write_text("maps.htm", "<MAP NAME=\"outer\"><AREA COORDS=\"0,0,99,99\" HREF=\"elsewhere.htm\"></MAP>");
    for (const char* page : {"rect.htm", "circle.htm", "poly.htm", "under.htm", "elsewhere.htm"}) write_text(page, "<P>target");
    // A 16 x 2 bitmap: the top row's left half set, the bottom row clear.
    write_text("bits.xbm",
               "#define bits_width 16\n#define bits_height 2\n"
               "static unsigned char bits_bits[] = {\n 0xff, 0x00, 0x00, 0x00 };\n");
    // Set bits take the TEXT colour and clear bits the page colour, so blue and green tell them
    // apart.
    write_text("bits.htm",
               "<HTML><BODY BGCOLOR=\"#00FF00\" TEXT=\"#0000FF\"><IMG SRC=\"bits.xbm\" BORDER=0></BODY></HTML>");
    write_text("tiled.htm",
               "<HTML><BODY BACKGROUND=\"tile.gif\"><IMG SRC=\"holey.gif\" WIDTH=16 HEIGHT=16></BODY></HTML>");
    // missing.gif is never written, so the server answers with an error.
    write_text("broken.htm",
               "<HTML><BODY><IMG SRC=\"missing.gif\" WIDTH=80 HEIGHT=40 ALT=\"Lost picture\"></BODY></HTML>");
    std::string many = "<HTML><BODY>";
    for (int i = 0; i < 12; ++i) many += "<IMG SRC=\"n" + std::to_string(i) + ".gif\" WIDTH=8 HEIGHT=8> ";
    write_text("many.htm", many + "</BODY></HTML>");
    write_text("red-again.htm", "<HTML><BODY><P>Again: <IMG SRC=\"red.gif\" WIDTH=20 HEIGHT=10></BODY></HTML>");
    write_text("gradient.htm", "<HTML><BODY><IMG SRC=\"gradient.jpg\" WIDTH=64 HEIGHT=48></BODY></HTML>");
    {
      // A few hundred bytes that claim 2000 x 2000 pixels: the decoder
      // fills the rest in grey, 12 MB each.
      std::vector<uint8_t> claim = jpeg_encode(jpeg_flat_picture(2000, 2000, 200, 0, 0), false, 10);
      // Cutting at 700 bytes keeps the headers with the claimed size and drops most of the picture
      // data.
      claim.resize(std::min<size_t>(claim.size(), 700));
      std::string big = "<HTML><BODY>";
      // Fully decoded, the fifty pictures would need 50 * 2000 * 2000 * 3 bytes, about 600 MB.
      for (int i = 0; i < 50; ++i) {
        write_file("claim" + std::to_string(i) + ".jpg", claim);
        big += "<IMG SRC=\"claim" + std::to_string(i) + ".jpg\" WIDTH=40 HEIGHT=40>";
      }
      write_text("claims.htm", big + "</BODY></HTML>");
    }
    // A missing picture first, then eight of their own size and colour
    // and without sizes in the page, so a picture in the wrong place shows.
    std::string after_missing = "<HTML><BODY BGCOLOR=\"#FFFFFF\"><IMG SRC=\"gone.gif\" ALT=\"gone\">";
    // Picture i is 10 + 3i by 8 + i pixels with colour index 1 + i % 4. Picture 5, for instance,
    // is 25 x 13 and green.
    for (int i = 0; i < 8; ++i) {
      int colour = 1 + i % 4;
      // The lambda cannot capture the colour, so it reads a static variable instead. make_gif
      // calls it before returning, so the next round may change the value.
      static int paint;
      paint = colour;
      write_file("k" + std::to_string(i) + ".gif",
                 make_gif(10 + 3 * i, 8 + i, COLOURS, [](int, int) { return paint; }));
      after_missing += "<P><IMG SRC=\"k" + std::to_string(i) + ".gif\" ALT=\"k" + std::to_string(i) + "\">";
    }
    write_text("after-missing.htm", after_missing + "</BODY></HTML>");
  }

  Prefs saved_;
};

// One page covers the decoders for plain and progressive JPEG, grey JPEG, GIF and animated GIF.
TEST_F(InlineImages, PlainGifJpegsAndTheFirstFrameOfAnAnimation) {
  BrowserWindow* w = open(nginx->url("/pictures.htm"));
  Document* d = w->current_document;
  ASSERT_NE(d, nullptr);
  auto shot = shoot(w);
  struct Case {
    const char* name;
    Colour colour;
  };
  const Case cases[] = {{"red.gif", RED},          {"green.jpg", GREEN},  {"blue-progressive.jpg", BLUE},
                        {"grey.jpg", rgb(128, 128, 128)}, {"animated.gif", RED}};
  for (const Case& c : cases) {
    int32_t el = image_element(d, c.name);
    ASSERT_GE(el, 0) << c.name;
    const ImageEntry* e = d->elements[size_t(el)].data.image.image;
    EXPECT_EQ(e->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED | IMAGE_LOADING), 0) << c.name;
    // Three points along the diagonal, so a picture that was only partly drawn or is shifted does
    // not pass on its centre alone.
    for (double f : {0.2, 0.5, 0.8}) {
      Point p = inside(w, el, f, f);
      EXPECT_TRUE(near(shot->at(p.x, p.y), c.colour)) << c.name << " at " << p.x << "," << p.y << ": " << std::hex
                                                      << shot->at(p.x, p.y);
    }
  }
}

// Both elements share one cache entry, so a single request has to serve them.
TEST_F(InlineImages, TheSamePictureTwiceIsFetchedOnce) {
  int before = requests_for("/red.gif");
  BrowserWindow* w = open(nginx->url("/twice.htm"));
  Document* d = w->current_document;
  int32_t first = image_element(d, "red.gif", 0), second = image_element(d, "red.gif", 1);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(d->elements[size_t(first)].data.image.image, d->elements[size_t(second)].data.image.image);
  // The page can be complete before nginx has written the log line, so the test waits for it
  // before checking that there is exactly one.
  ASSERT_TRUE(pump_until([&] { return requests_for("/red.gif") > before; }, 3000));
  EXPECT_EQ(requests_for("/red.gif"), before + 1);
  auto shot = shoot(w);
  for (int32_t el : {first, second}) {
    Point p = inside(w, el, 0.5, 0.5);
    EXPECT_TRUE(near(shot->at(p.x, p.y), RED));
  }
}

// Clicks the view at a point of the element's picture (pixels from its
// top-left inside the border) and waits for what follows.
void click_picture(BrowserWindow* w, int32_t element, int x, int y) {
  const Element& e = w->current_document->elements[size_t(element)];
  int vx = e.box.left + e.border + x - w->scroll_x, vy = e.box.top + e.border + y - w->scroll_y;
  // The view position is packed into one value, x in the low 16 bits and y in the high ones: (10,
  // 20) becomes 20 * 65536 + 10 = 1310730.
  intptr_t pt = intptr_t(uint32_t(vx) | (uint32_t(vy) << 16));
  // The click needs both messages, press and release, at the same point. The pump afterwards lets
  // a page that the click opened load completely.
  send_message(w->view_hwnd, MSG_LBUTTON_DOWN, pt, MOD_LBUTTON);
  send_message(w->view_hwnd, MSG_LBUTTON_UP, pt, 0);
  pump_until([w] { return task_count_window(w) == 0; });
}

TEST_F(InlineImages, ClicksOnAMappedPictureFollowTheirAreas) {
  // (75, 30) is 5 from the circle's centre. (95, 5) is 20 away both ways, about 28 and so outside
  // the radius of 20. At x = 5 the polygon's slanted edge is near y = 65, so 95 lies inside. (55,
  // 55) is in the large rectangle but not in the NOHREF one.
  struct Case {
    int x, y;
    const char* fetched;  // null: nothing is fetched
  } cases[] = {{10, 10, "/rect.htm"}, {75, 30, "/circle.htm"}, {5, 95, "/poly.htm"},
               {80, 80, nullptr},  // NOHREF over a larger area
               {55, 55, "/under.htm"}, {95, 5, nullptr}};
  for (const Case& c : cases) {
    BrowserWindow* w = open(nginx->url("/mapped.htm"));
    int32_t el = image_element(w->current_document, "map.gif");
    ASSERT_GE(el, 0);
    // Taken again for every click, because the server's log carries over from the cases before.
    int before[] = {requests_for("/rect.htm"), requests_for("/circle.htm"), requests_for("/poly.htm"),
                    requests_for("/under.htm")};
    click_picture(w, el, c.x, c.y);
    const char* pages[] = {"/rect.htm", "/circle.htm", "/poly.htm", "/under.htm"};
    // All four pages are checked each time, so a click that follows the wrong area fails as well
    // as one that follows none.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(requests_for(pages[i]) - before[i], c.fetched && std::string(c.fetched) == pages[i] ? 1 : 0)
          << c.x << "," << c.y << " " << pages[i];
    close_document_window(w);
  }
}

// The picture names its map in maps.htm, so that document has to be fetched for the map alone,
// without being shown.
TEST_F(InlineImages, AMapInAnotherDocumentIsFetchedOnceAndFollowed) {
  BrowserWindow* w = open(nginx->url("/remote.htm"));
  int32_t el = image_element(w->current_document, "map.gif");
  ASSERT_GE(el, 0);
  // These counts are absolute because no other test opens remote.htm, maps.htm or elsewhere.htm.
  EXPECT_EQ(requests_for("/maps.htm"), 1);
  click_picture(w, el, 50, 50);
  EXPECT_EQ(requests_for("/elsewhere.htm"), 1);
  BrowserWindow* again = open(nginx->url("/remote.htm"));
  (void)again;
  EXPECT_EQ(requests_for("/maps.htm"), 1) << "a defined map is not fetched again";
}

// A bitmap has only set and clear pixels, so its colours come from the page. How they get there
// differs between true colour, the browser palette and the 16-colour display, hence the three
// depths.
TEST_F(InlineImages, BitmapsDrawInThePageColoursAtEveryDepth) {
  for (int depth : {24, 8, 4}) {
    // The bitmap header of a cached entry was made for the previous depth, so the entry is dropped
    // before the depth changes.
    image_cache_free_all();
    set_screen_colour_depth(depth);
    // The palette exists only for 8-bit displays, and it has to be there before the page loads.
    if (depth == 8) create_browser_palette();
    BrowserWindow* w = open(nginx->url("/bits.htm"));
    int32_t el = image_element(w->current_document, "bits.xbm");
    ASSERT_GE(el, 0) << depth;
    const ImageEntry* e = w->current_document->elements[size_t(el)].data.image.image;
    ASSERT_TRUE(e && (e->flags & IMAGE_MONO)) << depth;
    auto shot = shoot(w);
    // The picture is 16 x 2, so the fractions give column 3 or 12 and row 0 or 1: the set half of
    // the top row, its clear half, and the clear bottom row.
    Point set = inside(w, el, 0.2, 0.25), clear = inside(w, el, 0.8, 0.25), bottom = inside(w, el, 0.2, 0.75);
    EXPECT_TRUE(near(shot->at(set.x, set.y), BLUE, 64)) << depth << " " << std::hex << shot->at(set.x, set.y);
    EXPECT_TRUE(near(shot->at(clear.x, clear.y), GREEN, 64)) << depth << " " << std::hex << shot->at(clear.x, clear.y);
    EXPECT_TRUE(near(shot->at(bottom.x, bottom.y), GREEN, 64)) << depth;
    close_document_window(w);
    if (depth == 8) free_browser_palette();
  }
}

TEST_F(InlineImages, TransparentGifShowsThePageColour) {
  BrowserWindow* w = open(nginx->url("/holey.htm"));
  int32_t el = image_element(w->current_document, "holey.gif");
  ASSERT_GE(el, 0);
  auto shot = shoot(w);
  // Columns 4 and 12 of 16, one on each side of the edge between the transparent and the red half.
  Point clear = inside(w, el, 0.25, 0.5), solid = inside(w, el, 0.75, 0.5);
  EXPECT_TRUE(near(shot->at(clear.x, clear.y), GREEN)) << std::hex << shot->at(clear.x, clear.y);
  EXPECT_TRUE(near(shot->at(solid.x, solid.y), RED)) << std::hex << shot->at(solid.x, solid.y);
}

// The tiles seen through the picture must line up with those around it, so both are checked
// against one formula in document coordinates.
TEST_F(InlineImages, TransparentGifShowsTheTilesAlignedToTheDocumentOrigin) {
  BrowserWindow* w = open(nginx->url("/tiled.htm"));
  Document* d = w->current_document;
  ASSERT_NE(d->background, nullptr);
  EXPECT_EQ(d->background->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED), 0);
  int32_t el = image_element(d, "holey.gif");
  ASSERT_GE(el, 0);
  auto shot = shoot(w);
  // The same pattern as tile.gif, with the scroll position added to get from view to document.
  // Unscrolled, (300, 200) gives 12 / 8 + 8 / 8 = 2, which is even and therefore blue.
  auto tile_colour = [&](int vx, int vy) {
    int x = vx + w->scroll_x, y = vy + w->scroll_y;
    return (((x % 16) / 8 + (y % 16) / 8) & 1) ? YELLOW : BLUE;
  };
  // Through the transparent left half, and outside the picture.
  const Element& e = d->elements[size_t(el)];
  int left = e.box.left + e.border - w->scroll_x, top = e.box.top + e.border - w->scroll_y;
  // Steps of 3 within 8-pixel squares cannot skip a square, so a wrong offset shows up.
  for (int y = top; y < top + 16; y += 3)
    for (int x = left; x < left + 8; x += 3)
      EXPECT_TRUE(near(shot->at(x, y), tile_colour(x, y))) << x << "," << y << std::hex << " " << shot->at(x, y);
  Point solid = inside(w, el, 0.75, 0.5);
  EXPECT_TRUE(near(shot->at(solid.x, solid.y), RED));
  EXPECT_TRUE(near(shot->at(300, 200), tile_colour(300, 200)));
}

// The page gives the picture 80 x 40 pixels, so there is room for the placeholder although nothing
// was loaded.
TEST_F(InlineImages, AFailedPictureShowsItsAltTextBorderAndRedCross) {
  BrowserWindow* w = open(nginx->url("/broken.htm"));
  Document* d = w->current_document;
  int32_t el = image_element(d, "missing.gif");
  ASSERT_GE(el, 0);
  EXPECT_TRUE(d->elements[size_t(el)].data.image.image->flags & IMAGE_FAILED);
  auto shot = shoot(w);
  const Element& e = d->elements[size_t(el)];
  // Only amounts are checked, because the exact pixels of the text depend on the font. The scan
  // covers the whole box, border included.
  int reds = 0, dark = 0;
  for (int y = e.box.top; y < e.box.bottom; ++y)
    for (int x = e.box.left; x < e.box.right; ++x) {
      uint32_t c = shot->at(x - w->scroll_x, y - w->scroll_y);
      if (c == (RED & 0xFFFFFF)) ++reds;
      if (colour_red(c) < 100 && colour_green(c) < 100 && colour_blue(c) < 100) ++dark;
    }
  EXPECT_GT(reds, 40) << "the cross";
  EXPECT_GT(dark, 20) << "the text";
}

// With keep-alive off each picture needs its own connection and task, so the limit on parallel
// loads is what holds the number down.
TEST_F(InlineImages, TwelvePicturesNeverRunMoreThanFiveTasks) {
  prefs.max_connections = 5;
  prefs.disable_keepalive = true;
  int before = nginx->connection_count();
  int most = 0;
  int r = open_document_window(nginx->url("/many.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
  ASSERT_GE(r, 0);
  BrowserWindow* w = window_list;
  ASSERT_TRUE(pump_until([&] {
    // The condition is evaluated on every turn of the loop, which makes it a convenient place to
    // record the highest number of tasks seen.
    most = std::max(most, w->image_tasks);
    return task_count_window(w) == 0;
  }));
  EXPECT_LE(most, 5);
  EXPECT_GE(most, 2) << "pictures load side by side";
  // A task that ended without being counted down would use up a place for the rest of the window's
  // life.
  EXPECT_EQ(w->image_tasks, 0);
  Document* d = w->current_document;
  for (int i = 0; i < 12; ++i) {
    int32_t el = image_element(d, "n" + std::to_string(i) + ".gif");
    ASSERT_GE(el, 0);
    EXPECT_EQ(d->elements[size_t(el)].data.image.image->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED), 0) << i;
  }
  // The page and its pictures make 13 connections; the check asks for the twelve pictures at
  // least.
  EXPECT_GE(nginx->connection_count() - before, 12);
}

// The limit is the same as in the test above, so keep-alive alone accounts for the difference.
TEST_F(InlineImages, AKeptConnectionCarriesThePicturesOneAfterAnother) {
  prefs.max_connections = 5;
  prefs.disable_keepalive = false;
  int before = nginx->connection_count();
  int most = 0;
  int r = open_document_window(nginx->url("/many.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
  ASSERT_GE(r, 0);
  BrowserWindow* w = window_list;
  ASSERT_TRUE(pump_until([&] {
    most = std::max(most, w->image_tasks);
    return task_count_window(w) == 0;
  }));
  EXPECT_EQ(most, 0) << "no image Tasks: the page's own Task fetches them";
  // Waits for the last picture's log line before the connections are counted.
  pump_until([&] { return requests_for("/n11.gif") > 0; }, 3000);
  EXPECT_EQ(nginx->connection_count() - before, 1) << "the page and its twelve pictures on one connection";
  Document* d = w->current_document;
  for (int i = 0; i < 12; ++i) {
    int32_t el = image_element(d, "n" + std::to_string(i) + ".gif");
    ASSERT_GE(el, 0);
    EXPECT_EQ(d->elements[size_t(el)].data.image.image->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED), 0) << i;
  }
}

// When one picture fails, the next ones must still be matched to their own elements. Size and
// colour together identify each picture, and both ways of fetching are tried.
TEST_F(InlineImages, AMissingPictureLeavesTheOthersInTheirOwnPlaces) {
  const Colour colours[] = {RED, GREEN, BLUE, YELLOW};
  for (bool keep_alive : {true, false}) {
    prefs.max_connections = 4;
    prefs.disable_keepalive = !keep_alive;
    // Pictures may arrive in a different order each time, so a mix-up might not appear in a single
    // run.
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE(testing::Message() << "keep-alive " << keep_alive << ", run " << run);
      image_cache_free_all();
      BrowserWindow* w = open(nginx->url("/after-missing.htm"));
      ASSERT_NE(w, nullptr);
      // open() gives up after a while and returns the window anyway, so tasks still running here
      // mean that the page hung.
      ASSERT_EQ(task_count_window(w), 0) << "the page stalled";
      Document* d = w->current_document;
      ASSERT_NE(d, nullptr);
      int32_t gone = image_element(d, "gone.gif");
      ASSERT_GE(gone, 0);
      EXPECT_TRUE(d->elements[size_t(gone)].data.image.image->flags & IMAGE_FAILED);
      auto shot = shoot(w);
      for (int i = 0; i < 8; ++i) {
        int32_t el = image_element(d, "k" + std::to_string(i) + ".gif");
        ASSERT_GE(el, 0) << i;
        const Element& e = d->elements[size_t(el)];
        const ImageEntry* pic = e.data.image.image;
        EXPECT_EQ(pic->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED | IMAGE_LOADING), 0) << i;
        EXPECT_EQ(pic->width, 10 + 3 * i) << i;
        EXPECT_EQ(pic->height, 8 + i) << i;
        // The page states no sizes, so layout has to take them from the loaded picture: picture 3
        // makes a box 19 wide inside its border.
        EXPECT_EQ(e.box.right - e.box.left - 2 * e.border, 10 + 3 * i) << i;
        Point p = inside(w, el, 0.5, 0.5);
        EXPECT_TRUE(near(shot->at(p.x, p.y), colours[i % 4])) << i << ": " << std::hex << shot->at(p.x, p.y);
      }
      // The page's elements point at cache entries, so the window is closed before the next run
      // empties the cache.
      close_document_window(w);
      platform_pump();
    }
  }
}

// Cancelling has to end every task and bring the window's count of picture tasks back to zero,
// wherever the loads happen to be.
TEST_F(InlineImages, CancellingWhilePicturesArriveOnOneConnectionIsClean) {
  prefs.max_connections = 4;
  prefs.disable_keepalive = false;
  // Cancel at every point of the pictures' arrival, some of them sharing
  // the window's kept connection.
  for (int steps = 0; steps < 160; ++steps) {
    SCOPED_TRACE(testing::Message() << "cancelled after " << steps << " steps");
    image_cache_free_all();
    int r = open_document_window(nginx->url("/after-missing.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
    ASSERT_GE(r, 0);
    BrowserWindow* w = window_list;
    // Counting starts when the page itself is complete, so the steps are spent on its pictures.
    ASSERT_TRUE(pump_until([w] { return w->current_document && w->current_document->complete; }));
    for (int i = 0; i < steps && task_count_window(w) > 0;) {
      platform_pump();
      // Only steps that really ran are counted, not turns of the loop. If the tasks finish earlier
      // the loop ends, and the cancel then finds nothing to do.
      if (task_run_one_step()) ++i;
    }
    task_cancel_window(w);
    // Cancelled tasks are not gone at once; the loop has to run until they have wound up. Only
    // then can the window be closed.
    ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    EXPECT_EQ(w->image_tasks, 0);
    close_document_window(w);
    platform_pump();
  }
}

TEST_F(InlineImages, AnInterlacedGifArrivesPassByPass) {
  // A blue band on the left, noise elsewhere so the file is long enough
  // to arrive in many pieces.
  std::vector<uint8_t> gif = make_gif(40, 64, COLOURS, [](int x, int y) {
    // The noise uses indices 0 to 4 and never 5, which is white. A white pixel therefore means
    // that its row has not been drawn.
    return x < 10 ? 3 : int(((uint32_t(x * 40 + y) * 2654435761u) >> 13) % 5);
  }, true);
  SlowGifServer slow;
  ASSERT_TRUE(slow.start(gif, 8));
  // The page comes from nginx and only the picture from the slow peer, so the page can be complete
  // while the picture waits.
  write_text("slow.htm", "<HTML><BODY BGCOLOR=\"#FFFFFF\"><IMG SRC=\"" + slow.url("/slow.gif") +
                             "\" WIDTH=40 HEIGHT=64></BODY></HTML>");
  prefs.progressive_images = true;
  int r = open_document_window(nginx->url("/slow.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
  ASSERT_GE(r, 0);
  BrowserWindow* w = window_list;
  // The element and its entry exist as soon as the page is parsed, before a single byte of the
  // body has been allowed.
  ASSERT_TRUE(pump_until([&] { return w->current_document && image_element(w->current_document, "slow.gif") >= 0; }));
  int32_t el = image_element(w->current_document, "slow.gif");
  const ImageEntry* e = w->current_document->elements[size_t(el)].data.image.image;

  // The first piece: the first pass has begun, its rows fill the top.
  slow.allow(1);
  // rows_ready counts the rows decoded and rows_drawn those put on screen. Waiting until they are
  // equal makes sure the window has caught up before the shot is taken.
  ASSERT_TRUE(pump_until([&] { return e->rows_ready > 0 && e->rows_drawn == e->rows_ready; }, 5000)) << e->flags << " " << e->rows_ready << " " << e->rows_drawn << " sent " << slow.sent() << " " << e->width << "x" << e->height << " px " << e->pixels.size();
  EXPECT_TRUE(e->flags & IMAGE_LOADING);
  EXPECT_EQ(e->first_pass, 1);
  {
    auto shot = shoot(w);
    // Column 4 lies inside the blue band, and 0.97 of 64 is row 62.
    Point top = inside(w, el, 0.1, 0.0), bottom = inside(w, el, 0.1, 0.97);
    EXPECT_TRUE(near(shot->at(top.x, top.y), BLUE)) << std::hex << shot->at(top.x, top.y);
    // If the first piece already reached the bottom rows there is nothing blank to look at, so the
    // check is skipped.
    if (e->rows_ready < 60) {
      EXPECT_TRUE(near(shot->at(bottom.x, bottom.y), rgb(255, 255, 255)))
          << "rows not yet sent stay blank: " << std::hex << shot->at(bottom.x, bottom.y);
    }
  }
  // The rest: later passes, then the whole picture.
  int passes_seen = e->pass;
  // Far more than the eight pieces, so the rest is sent without further waiting.
  slow.allow(1 << 20);
  ASSERT_TRUE(pump_until([&] {
    // Passes can go by between two turns of the loop, so the highest one seen is kept instead of
    // the last.
    passes_seen = std::max(passes_seen, e->pass);
    return task_count_window(w) == 0;
  }));
  EXPECT_GE(passes_seen, 2);
  EXPECT_EQ(e->flags & (IMAGE_LOADING | IMAGE_FAILED | IMAGE_NOT_LOADED), 0);
  auto shot = shoot(w);
  Point bottom = inside(w, el, 0.1, 0.97);
  EXPECT_TRUE(near(shot->at(bottom.x, bottom.y), BLUE));
}

// An interlaced PNG spreads its passes over columns as well as rows, so it is tested separately
// from the GIF.
TEST_F(InlineImages, AnInterlacedPngArrivesPassByPass) {
  // A blue band on the left and noise elsewhere, stored without
  // compression so the passes arrive one after another in many pieces.
  PngPicture p;
  p.width = 40;
  p.height = 64;
  p.interlaced = true;
  // Without compression the pixels alone take 40 * 64 * 3 = 7680 bytes, so each of the 16 pieces
  // carries several hundred.
  p.compression = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 40; ++x) {
      uint32_t noise = (uint32_t(x * 40 + y) * 2654435761u) >> 8;
      uint8_t px[3] = {uint8_t(noise), uint8_t(noise >> 8), uint8_t(noise >> 16)};
      // The first ten columns are blue, and the checks at 0.1 of the width look at column 4.
      if (x < 10) px[0] = 0, px[1] = 0, px[2] = 255;
      p.rows.insert(p.rows.end(), px, px + 3);
    }
  SlowGifServer slow;
  ASSERT_TRUE(slow.start(png_encode(p), 16, "image/png"));
  write_text("slow-png.htm", "<HTML><BODY BGCOLOR=\"#FFFFFF\"><IMG SRC=\"" + slow.url("/slow.png") +
                                 "\" WIDTH=40 HEIGHT=64></BODY></HTML>");
  prefs.progressive_images = true;
  int r = open_document_window(nginx->url("/slow-png.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
  ASSERT_GE(r, 0);
  BrowserWindow* w = window_list;
  ASSERT_TRUE(pump_until([&] { return w->current_document && image_element(w->current_document, "slow.png") >= 0; }));
  int32_t el = image_element(w->current_document, "slow.png");
  const ImageEntry* e = w->current_document->elements[size_t(el)].data.image.image;

  // The first pieces: the first pass spreads over the whole picture while
  // the file is still arriving.
  slow.allow(2);
  ASSERT_TRUE(pump_until([&] { return e->rows_ready > 0 && e->rows_drawn == e->rows_ready; }, 5000));
  EXPECT_TRUE(e->flags & IMAGE_LOADING);
  // The type comes from the server's Content-Type, so this also shows that the PNG decoder was
  // chosen.
  EXPECT_TRUE(e->flags & IMAGE_PNG);
  {
    auto shot = shoot(w);
    Point top = inside(w, el, 0.1, 0.0);
    EXPECT_TRUE(near(shot->at(top.x, top.y), BLUE)) << std::hex << shot->at(top.x, top.y);
  }
  int passes_seen = e->pass;
  slow.allow(1 << 20);
  ASSERT_TRUE(pump_until([&] {
    passes_seen = std::max(passes_seen, e->pass);
    return task_count_window(w) == 0;
  }));
  // PNG interlacing has seven passes. Asking for three leaves room for those the loop did not see.
  EXPECT_GE(passes_seen, 3);
  EXPECT_EQ(e->flags & (IMAGE_LOADING | IMAGE_FAILED | IMAGE_NOT_LOADED), 0);
  auto shot = shoot(w);
  // Near the top, in the middle and near the bottom, so the last pass must have filled the whole
  // height.
  for (double fy : {0.03, 0.5, 0.97}) {
    Point left = inside(w, el, 0.1, fy);
    EXPECT_TRUE(near(shot->at(left.x, left.y), BLUE)) << fy;
  }
}

// The cache belongs to the process, not to a window, so the second page finds the picture ready.
TEST_F(InlineImages, TheSamePictureInTwoWindowsIsOneEntryAndOneFetch) {
  int before = requests_for("/red.gif");
  BrowserWindow* first = open(nginx->url("/twice.htm"));
  BrowserWindow* second = open(nginx->url("/red-again.htm"));
  ASSERT_NE(first, second);
  int32_t a = image_element(first->current_document, "red.gif"), b = image_element(second->current_document, "red.gif");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const ImageEntry* e = second->current_document->elements[size_t(b)].data.image.image;
  EXPECT_EQ(first->current_document->elements[size_t(a)].data.image.image, e);
  // Two elements in the first page and one in the second.
  EXPECT_EQ(e->refcount, 3);
  pump_until([&] { return requests_for("/red.gif") > before; }, 3000);
  EXPECT_EQ(requests_for("/red.gif"), before + 1);
  auto shot = shoot(second);
  Point p = inside(second, b, 0.5, 0.5);
  EXPECT_TRUE(near(shot->at(p.x, p.y), RED));
}

// With inline pictures off, the element still gets its cache entry, but nothing is requested for
// it. The page background does not follow this preference.
TEST_F(InlineImages, WithoutInlineImagesOnlyTheBackgroundIsFetched) {
  prefs.display_inline_images = false;
  BrowserWindow* w = open(nginx->url("/tiled.htm"));
  Document* d = w->current_document;
  ASSERT_NE(d->background, nullptr);
  EXPECT_EQ(d->background->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED), 0);
  int32_t el = image_element(d, "holey.gif");
  ASSERT_GE(el, 0);
  EXPECT_TRUE(d->elements[size_t(el)].data.image.image->flags & IMAGE_NOT_LOADED);
}

TEST_F(InlineImages, TheRenderToolDrawsThePictures) {
  std::string out = test_temp_dir() + "/pictures.png";
  // The tool runs as a separate process with its own cache, so it fetches everything itself. The
  // quotes keep the shell from interpreting the address and the path.
  std::string cmd = std::string("'") + TARVO_BIN_DIR + "/tarvo-render' --width 400 --height 100 '" +
                    nginx->url("/pictures.htm") + "' '" + out + "' 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  Picture* picture = picture_load(out);
  ASSERT_NE(picture, nullptr);
  OffscreenBitmap* bitmap = offscreen_create(picture_width(picture), picture_height(picture));
  // The saved picture is drawn into a bitmap so that its pixels can be read in the same way as
  // those of a window.
  draw_picture(offscreen_context(bitmap), picture, 0, 0);
  int red = 0, green = 0, blue = 0;
  for (int y = 0; y < offscreen_height(bitmap); ++y)
    for (int x = 0; x < offscreen_width(bitmap); ++x) {
      uint32_t c = offscreen_pixel(bitmap, x, y);
      red += near(c, RED, 8);
      green += near(c, GREEN, 8);
      blue += near(c, BLUE, 8);
    }
  offscreen_free(bitmap);
  picture_free(picture);
  // The GIF is 20 x 10 = 200 pixels and the animation 12 x 12 = 144. The flat JPEGs have 512 each,
  // and 16 of those may fall outside the tolerance.
  EXPECT_GE(red, 200 + 144) << "the GIF and the animation's first frame";
  EXPECT_GE(green, 32 * 16 - 16);
  EXPECT_GE(blue, 32 * 16 - 16);
}

// A picture that is complete by its own format has to end the load, even when the server goes on
// sending.
TEST_F(InlineImages, APictureThatNeverEndsIsCutWhenItIsComplete) {
  std::vector<uint8_t> gif = make_gif(20, 10, COLOURS, [](int, int) { return 3; });
  ScriptCase endless;
  endless.mode = "endless";
  endless.count = 65536;
  // The reply gives no Content-Length, so only the GIF's own end marker can tell that the picture
  // is done.
  endless.reply = "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n" + std::string(gif.begin(), gif.end());
  ScriptServer peer;
  ASSERT_TRUE(peer.start(endless));
  write_text("endless-picture.htm", "<HTML><BODY><IMG SRC=\"" + peer.url("/forever.gif") +
                                        "\" WIDTH=20 HEIGHT=10> <IMG SRC=\"red.gif\" WIDTH=20 HEIGHT=10></BODY></HTML>");
  BrowserWindow* w = open(nginx->url("/endless-picture.htm"));
  // No task may still be waiting for the peer to close the connection.
  EXPECT_EQ(task_count_window(w), 0);
  Document* d = w->current_document;
  ASSERT_NE(d, nullptr);
  auto shot = shoot(w);
  for (auto [name, colour] : {std::pair{"forever.gif", BLUE}, std::pair{"red.gif", RED}}) {
    int32_t el = image_element(d, name);
    ASSERT_GE(el, 0) << name;
    Point p = inside(w, el, 0.5, 0.5);
    EXPECT_TRUE(near(shot->at(p.x, p.y), colour)) << name;
  }
}

#ifdef __SANITIZE_ADDRESS__
// Freed blocks wait in the sanitizer's quarantine, resident, up to its
// size: keep it small here, or every short-lived drawing buffer would count
// as memory the pictures hold.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

// Peak resident memory of the process so far, in bytes.
size_t peak_rss() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in kilobytes. The value is a peak that never falls, so only its growth
  // between two calls means anything.
  return size_t(u.ru_maxrss) * 1024;
}

// The budget limits the decoded pixels of all pictures together. Those that no longer fit become
// placeholders, and the page still finishes loading.
TEST_F(InlineImages, PicturesStayWithinTheirByteBudget) {
  prefs.image_budget_mb = 48;
  // One picture needs 12,000,000 bytes, so four fit into the 50,331,648 of the budget and a fifth
  // does not. The margin leaves room for memory that is not pixel data.
  const size_t budget = size_t(48) << 20, margin = size_t(64) << 20;
  BrowserWindow* w = open(nginx->url("/red-again.htm"));  // the window and its fonts first
  size_t before = peak_rss();
  navigate(w, nginx->url("/claims.htm").c_str());
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }, 120000));
  EXPECT_LE(image_budget_in_use(), budget);
  EXPECT_LE(peak_rss(), before + budget + margin) << (peak_rss() - before) / 1048576 << " MB more";
  Document* d = w->current_document;
  ASSERT_NE(d, nullptr);
  int shown = 0, placeholders = 0;
  // Counts elements by the state of their picture. The bounds are loose on purpose: four could be
  // shown, and the test asks for at least one shown and forty refused.
  for (const Element& e : d->elements) {
    if (e.kind != EK_IMAGE || !e.data.image.image) continue;
    if (e.data.image.image->flags & IMAGE_FAILED) ++placeholders;
    else if (!e.data.image.image->pixels.empty()) ++shown;
  }
  EXPECT_GE(shown, 1);
  EXPECT_GE(placeholders, 40);
  // Once the window lets the page go (its document cache keeps one page it
  // does not show), the pictures give their memory back.
  for (const char* away : {"/twice.htm", "/holey.htm"}) {
    navigate(w, nginx->url(away).c_str());
    ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  }
  // The bound is 12 MB + 13 MB, so two of the large pictures could still be held, but not three.
  EXPECT_LE(image_budget_in_use(), budget / 4 + (size_t(13) << 20));
}

// A photograph has far more colours than the palette, so the decoder has to reduce it to the cube
// before it is stored.
TEST_F(InlineImages, EightBitDisplayShowsOnlyCubeColours) {
  set_screen_colour_depth(8);
  create_browser_palette();
  BrowserWindow* w = open(nginx->url("/gradient.htm"));
  int32_t el = image_element(w->current_document, "gradient.jpg");
  ASSERT_GE(el, 0);
  const ImageEntry* e = w->current_document->elements[size_t(el)].data.image.image;
  ASSERT_FALSE(e->pixels.empty());
  EXPECT_TRUE(e->flags & IMAGE_PALETTE_MAPPED);
  // Rows are padded to four bytes, so the start of a row is computed from the rounded width and
  // not from the width itself.
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x) ASSERT_LT(e->pixels[size_t(y) * size_t((e->width + 3) & ~3) + size_t(x)], 216);
  auto shot = shoot(w);
  Point p = inside(w, el, 0.5, 0.5);
  uint32_t c = shot->at(p.x, p.y);
  // The cube's levels are 0, 51, 102, 153, 204 and 255, so each channel must be a multiple of 51.
  EXPECT_EQ(colour_red(c) % 51, 0);
  EXPECT_EQ(colour_green(c) % 51, 0);
  EXPECT_EQ(colour_blue(c) % 51, 0);
  // This fixture's TearDown does not free the palette, so the tests that create one free it
  // themselves.
  free_browser_palette();
}

TEST_F(InlineImages, EightBitDisplayComposesTransparencyThroughThePalette) {
  set_screen_colour_depth(8);
  create_browser_palette();
  BrowserWindow* w = open(nginx->url("/holey.htm"));
  int32_t el = image_element(w->current_document, "holey.gif");
  ASSERT_GE(el, 0);
  const ImageEntry* e = w->current_document->elements[size_t(el)].data.image.image;
  EXPECT_TRUE(e->flags & IMAGE_PALETTE_MAPPED);
  // The file's transparent index is 5. On an 8-bit display it is mapped to the palette's
  // background entry, yet the page's own green must show through and not the preference colour.
  EXPECT_EQ(e->transparent, PALETTE_BACKGROUND_INDEX);
  auto shot = shoot(w);
  Point clear = inside(w, el, 0.25, 0.5), solid = inside(w, el, 0.75, 0.5);
  EXPECT_TRUE(near(shot->at(clear.x, clear.y), GREEN)) << std::hex << shot->at(clear.x, clear.y);
  EXPECT_TRUE(near(shot->at(solid.x, solid.y), RED)) << std::hex << shot->at(solid.x, solid.y);
  free_browser_palette();
}

TEST_F(InlineImages, SixteenColourDisplayShowsOnlyTheFixedColours) {
  set_screen_colour_depth(4);
  BrowserWindow* w = open(nginx->url("/gradient.htm"));
  int32_t el = image_element(w->current_document, "gradient.jpg");
  ASSERT_GE(el, 0);
  const ImageEntry* e = w->current_document->elements[size_t(el)].data.image.image;
  ASSERT_FALSE(e->pixels.empty());
  // The stored pixels are indices into the sixteen fixed colours.
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x) ASSERT_LT(e->pixels[size_t(y) * size_t((e->width + 3) & ~3) + size_t(x)], 16);
  auto shot = shoot(w);
  Point p = inside(w, el, 0.5, 0.5);
  uint32_t c = shot->at(p.x, p.y);
  bool fixed = false;
  // The comparison is exact, without the tolerance used elsewhere: a blend of two fixed colours
  // would be a colour that the display does not have.
  for (Colour f : {rgb(0, 0, 0), rgb(128, 0, 0), rgb(0, 128, 0), rgb(128, 128, 0), rgb(0, 0, 128), rgb(128, 0, 128),
                   rgb(0, 128, 128), rgb(128, 128, 128), rgb(192, 192, 192), rgb(255, 0, 0), rgb(0, 255, 0),
                   rgb(255, 255, 0), rgb(0, 0, 255), rgb(255, 0, 255), rgb(0, 255, 255), rgb(255, 255, 255)})
    fixed = fixed || c == f;
  EXPECT_TRUE(fixed) << std::hex << c;
}

}  // namespace
