// What a person sees on a real X display while going from page to page and
// scrolling: the screen is read back and checked, not the program's idea
// of what it drew.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/browser_window.h"
#include "core/task.h"
#include "html/document.h"
#include "html/forms.h"
#include "nav/load_manager.h"
#include "platform/draw.h"
#include "platform/key_input.h"
#include "platform/loop.h"
#include "platform/window.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/platform_env.h"
#include "support/xvfb.h"

namespace {

XvfbServer* xvfb = nullptr;
std::string site;

constexpr uint32_t RED = 0x0000FF, GREEN = 0x00FF00;  // 0x00BBGGRR

void write_text(const std::string& name, const std::string& text) {
  std::ofstream out(site + "/" + name, std::ios::binary);
  out << text;
}
std::string page_url(const std::string& name) { return "file://" + site + "/" + name; }

// Lets the X server and the toolkit catch up with what was asked of them.
void settle() {
  for (int i = 0; i < 15; ++i) {
    platform_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Grab {
  OffscreenBitmap* bitmap = nullptr;
  ~Grab() { offscreen_free(bitmap); }
  uint32_t at(int x, int y) const { return offscreen_pixel(bitmap, x, y) & 0xFFFFFF; }
  int width() const { return offscreen_width(bitmap); }
  int height() const { return offscreen_height(bitmap); }
};
std::unique_ptr<Grab> grab(Window view) {
  settle();
  auto g = std::make_unique<Grab>();
  g->bitmap = screen_grab_window(view);
  return g;
}

// How many pixels of a rectangle have exactly this colour.
int count_colour(const Grab& g, int left, int top, int right, int bottom, uint32_t colour) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += g.at(x, y) == colour;
  return n;
}

// Columns [left, right) of two grabs differ in rows [top, bottom).
bool same_area(const Grab& a, const Grab& b, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

FormControl* first_control(Document* d) {
  for (const Element& e : d->elements)
    if (e.control && e.control->window) return e.control;
  return nullptr;
}

class ViewDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new XvfbServer;
    if (!xvfb->start(800, 600)) return;
    test_platform_init();
    ASSERT_TRUE(start_runtime(false));
    site = test_temp_dir() + "/view-site";
    std::filesystem::create_directories(site);
    // A: red, taller and wider than the screen, with a text field.
    std::string a = "<HTML><BODY BGCOLOR=\"#FF0000\"><A HREF=\"b.htm\">to B</A> <FORM><INPUT NAME=q></FORM>";
    a += "<PRE>" + std::string(300, 'w') + "</PRE>";
    for (int i = 0; i < 200; ++i) a += "<P>row " + std::to_string(i);
    write_text("a.htm", a + "</BODY></HTML>");
    write_text("short-a.htm", "<HTML><BODY BGCOLOR=\"#FF0000\"><A HREF=\"b.htm\">to B</A></BODY></HTML>");
    // B: green and short.
    write_text("b.htm", "<HTML><BODY BGCOLOR=\"#00FF00\"><A HREF=\"a.htm\">to A</A></BODY></HTML>");
  }
  static void TearDownTestSuite() {
    while (window_list) close_document_window(window_list);
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (!xvfb || !xvfb->running()) GTEST_SKIP() << "no Xvfb on this machine";
  }
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    settle();
  }
  BrowserWindow* open(const std::string& name) {
    EXPECT_GE(open_document_window(page_url(name).c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
    BrowserWindow* w = window_list;
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }
  void go(BrowserWindow* w, const std::string& name) {
    ASSERT_EQ(navigate(w, page_url(name).c_str()), 0);
    ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  }
};

TEST_F(ViewDisplay, GoingBackToAKeptPageShowsItScrollsItAndShowsItsControls) {
  struct Case {
    const char* page;
    bool tall_with_field;
  };
  const Case cases[] = {{"short-a.htm", false}, {"a.htm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    BrowserWindow* w = open(c.page);
    ASSERT_NE(w, nullptr);
    Document* a = w->current_document;
    ASSERT_NE(a, nullptr);
    Rect client = window_client_rect(w->view_hwnd);
    // The right half of the view, below the links.
    auto count = [&](const Grab& g, uint32_t colour) {
      return count_colour(g, client.width() / 2, 40, client.width() - 4, client.height() - 4, colour);
    };
    int area = (client.width() / 2 - 4) * (client.height() - 44);
    go(w, "b.htm");
    ASSERT_NE(w->current_document, a);
    {
      auto g = grab(w->view_hwnd);
      ASSERT_NE(g->bitmap, nullptr);
      EXPECT_GT(count(*g, GREEN), area / 2) << "the screen shows B";
    }
    FormControl* field = first_control(a);
    if (c.tall_with_field) {
      ASSERT_NE(field, nullptr);
      EXPECT_FALSE(window_visible(field->window));
    }

    go(w, c.page);
    ASSERT_EQ(w->current_document, a) << "the kept page is used again";
    auto g = grab(w->view_hwnd);
    ASSERT_NE(g->bitmap, nullptr);
    EXPECT_GT(count(*g, RED), area / 2) << "the screen shows A";
    EXPECT_EQ(count(*g, GREEN), 0) << "nothing of B is left";
    if (c.tall_with_field) {
      EXPECT_TRUE(window_visible(field->window)) << "A's text field is shown again";
      // The scroll bar scrolls A again, and its thumb follows.
      view_key_down(w, KEY_NEXT, 0);
      settle();
      EXPECT_GT(w->scroll_y, 0);
      EXPECT_GT(window_scroll_pos(w->view_hwnd, SCROLL_VERT), 0);
    }
    close_document_window(w);
    settle();
  }
}

TEST_F(ViewDisplay, ScrollingMovesThePageButNotTheScrollBar) {
  BrowserWindow* w = open("a.htm");
  ASSERT_NE(w, nullptr);
  Rect client = window_client_rect(w->view_hwnd);
  auto before = grab(w->view_hwnd);
  ASSERT_NE(before->bitmap, nullptr);
  int bar_left = client.width(), bar_right = before->width();
  ASSERT_GT(bar_right - bar_left, 4) << "the view has a vertical bar";
  // The arrow buttons are a little less tall than the bar is wide.
  int arrow = (bar_right - bar_left) * 2 / 3;

  struct Case {
    const char* what;
    uint32_t key;
    bool vertical;
  };
  const Case cases[] = {{"Page Down", KEY_NEXT, true}, {"Down", KEY_DOWN, true}, {"Right", KEY_RIGHT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto was = grab(w->view_hwnd);
    int y = w->scroll_y, x = w->scroll_x;
    view_key_down(w, c.key, 0);
    auto now = grab(w->view_hwnd);
    ASSERT_NE(now->bitmap, nullptr);
    EXPECT_GT(c.vertical ? w->scroll_y - y : w->scroll_x - x, 0);
    // The bar's arrows stay where they were; a vertical move moves its thumb.
    EXPECT_TRUE(same_area(*before, *now, bar_left, 0, bar_right, arrow)) << "top arrow";
    EXPECT_TRUE(same_area(*before, *now, bar_left, client.height() - arrow, bar_right, client.height()))
        << "bottom arrow";
    if (c.vertical) {
      EXPECT_FALSE(same_area(*was, *now, bar_left, arrow, bar_right, client.height() - arrow)) << "thumb";
    }
    // No piece of the bar is left in the page: its right edge is page colour
    // wherever the page has no text.
    EXPECT_GT(count_colour(*now, bar_left - arrow - 4, 0, bar_left, client.height(), RED),
              (arrow + 4) * client.height() * 9 / 10);
  }
}

}  // namespace
