// A page whose pictures are still arriving is left for another one at
// every point of its load: the page's own transfer, the pictures fetched
// one after another on the kept connection, the parallel picture Tasks
// that take over when that connection is lost (a missing picture among
// them), and the moment everything has arrived. Nothing may touch the
// input blocks of a load that is gone; the sanitizer build is what makes
// such a touch fail here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "core/task.h"
#include "html/document.h"
#include "media/image_cache.h"
#include "media/image_entry.h"
#include "nav/load_manager.h"
#include "net/connection.h"
#include "platform/loop.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/gif_writer.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

NginxServer* nginx = nullptr;
std::string site;

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(site + "/" + name, std::ios::binary);
  out << bytes;
}

// Noise, so that every picture takes many input blocks to arrive.
std::string gif_of(int seed) {
  GifFile f;
  for (int i = 0; i < 256; ++i) f.global_table.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  GifFrame fr;
  fr.width = 96;
  fr.height = 96;
  uint32_t x = 2463534242u + uint32_t(seed);
  for (int i = 0; i < 96 * 96; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    fr.pixels.push_back(uint8_t(x));
  }
  f.frames.push_back(fr);
  std::vector<uint8_t> bytes = gif_encode(f);
  return std::string(bytes.begin(), bytes.end());
}

// One step of the program's loop: messages, then one Task step; the
// number of Task steps run (0 or 1).
int loop_once() {
  platform_pump();
  if (task_run_one_step()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

bool run_until(const std::function<bool()>& done, int ms = 30000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    loop_once();
  }
  return done();
}

// A fresh cache for the next case. The view paints what changed with its
// next frame, so that frame goes out first: it still draws the pictures of
// the page on show, which freeing the cache would pull from under it.
void fresh_image_cache() {
  run_until([] { return false; }, 50);
  image_cache_free_all();
}

class CancelPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    site = test_temp_dir() + "/site";
    std::filesystem::create_directories(site);
    std::string page = "<HTML><BODY><H1>Pictures</H1>";
    // A missing picture first: its answer is not read to the end, so the
    // kept connection goes and the rest load in parallel Tasks, until one
    // of them keeps its connection and the page's Task goes on over it.
    std::string with_missing = page + "<IMG SRC=\"missing.gif\" WIDTH=24 HEIGHT=24> ";
    for (int i = 0; i < 9; ++i) {
      write_file("p" + std::to_string(i) + ".gif", gif_of(i));
      std::string img = "<IMG SRC=\"p" + std::to_string(i) + ".gif\" WIDTH=96 HEIGHT=96> ";
      page += img;
      with_missing += img;
    }
    write_file("pictures.htm", page + "<P><A HREF=\"plain.htm\">away</A></BODY></HTML>");
    write_file("missing.htm", with_missing + "<P><A HREF=\"plain.htm\">away</A></BODY></HTML>");
    write_file("plain.htm", "<HTML><BODY><P>Somewhere else.</BODY></HTML>");
    nginx = new NginxServer;
    ASSERT_TRUE(nginx->start(site));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  void SetUp() override { image_cache_free_all(); }
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    platform_pump();
  }
};

// How many Task steps the whole page with its pictures takes here.
int steps_for_whole_page(BrowserWindow* w, const std::string& url) {
  int steps = 0;
  navigate(w, url.c_str(), NavigateOptions{.reload = true, .reload_images = true});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (task_count_window(w) > 0 && std::chrono::steady_clock::now() < until) steps += loop_once();
  return steps;
}

TEST_F(CancelPictures, LeavingThePageAtEveryPointOfItsLoad) {
  ASSERT_GE(open_document_window(nginx->url("/plain.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
  BrowserWindow* w = window_list;
  ASSERT_TRUE(run_until([w] { return task_count_window(w) == 0; }));
  struct Case {
    const char* page;
    int failed;
  };
  for (const Case& c : {Case{"/pictures.htm", 0}, Case{"/missing.htm", 1}}) {
    std::string url = nginx->url(c.page);
    fresh_image_cache();
    int whole = steps_for_whole_page(w, url);
    ASSERT_GT(whole, 0) << c.page;
    int stride = whole > 40 ? whole / 40 : 1;
    for (int cut = 0; cut <= whole + 2; cut += stride) {
      fresh_image_cache();
      navigate(w, url.c_str(), NavigateOptions{.reload = true, .reload_images = true});
      int steps = 0;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (steps < cut && task_count_window(w) > 0 && std::chrono::steady_clock::now() < until) steps += loop_once();
      // A click on the page's link: every Task of the window is ended.
      navigate(w, nginx->url("/plain.htm").c_str());
      ASSERT_TRUE(run_until([w] { return task_count_window(w) == 0; })) << c.page << " after " << cut << " steps";
      ASSERT_NE(w->current_document, nullptr);
      EXPECT_NE(w->current_document->url.find("plain.htm"), std::string::npos) << c.page << " after " << cut;
    }
    // The window still loads the whole page afterwards, every picture
    // drawn but the missing one.
    fresh_image_cache();
    navigate(w, url.c_str(), NavigateOptions{.reload = true, .reload_images = true});
    ASSERT_TRUE(run_until([w] { return task_count_window(w) == 0; }));
    Document* d = w->current_document;
    ASSERT_NE(d, nullptr);
    int drawn = 0, failed = 0;
    for (const Element& e : d->elements) {
      if (e.kind != EK_IMAGE || !e.data.image.image) continue;
      if (e.data.image.image->flags & IMAGE_FAILED) ++failed;
      else if (!(e.data.image.image->flags & (IMAGE_NOT_LOADED | IMAGE_LOADING))) ++drawn;
    }
    EXPECT_EQ(drawn, 9) << c.page;
    EXPECT_EQ(failed, c.failed) << c.page;
  }
}

}  // namespace
