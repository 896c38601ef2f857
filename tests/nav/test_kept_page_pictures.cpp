// A page left before its pictures arrived and shown again from the
// window's memory of pages fetches the pictures it is still missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/browser_window.h"
#include "core/task.h"
#include "html/document.h"
#include "media/image_cache.h"
#include "media/image_entry.h"
#include "nav/load_manager.h"
#include "platform/loop.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/gif_writer.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

// The condition is tested before each step, so the loop stops right after the step that made it
// true, with later Tasks not yet run. The test needs this to leave the page at an exact moment. It
// sleeps only when no Task had work.
bool run_until(const std::function<bool()>& done, int ms = 30000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    platform_pump();
    if (!task_run_one_step()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// An 8 by 8 picture in one colour: 64 pixels, all index 1 of a two-entry table.
std::string small_gif() {
  GifFile f;
  f.global_table = {{0, 0, 0}, {255, 255, 255}};
  GifFrame fr;
  fr.width = 8;
  fr.height = 8;
  fr.pixels.assign(64, 1);
  f.frames.push_back(fr);
  std::vector<uint8_t> bytes = gif_encode(f);
  return std::string(bytes.begin(), bytes.end());
}

// Counts image elements whose picture has fully arrived; one that is not loaded, still loading or
// failed does not count.
int pictures_drawn(Document* d) {
  int drawn = 0;
  for (const Element& e : d->elements)
    if (e.kind == EK_IMAGE && e.data.image.image &&
        !(e.data.image.image->flags & (IMAGE_NOT_LOADED | IMAGE_LOADING | IMAGE_FAILED)))
      ++drawn;
  return drawn;
}

TEST(KeptPagePictures, APageShownAgainFetchesItsMissingPictures) {
  test_platform_init();
  ASSERT_TRUE(start_runtime(true));
  std::string site = test_temp_dir() + "site/";
  std::filesystem::create_directories(site);
  std::string page = "<HTML><BODY><H1>Pictures</H1>";
  for (int i = 0; i < 4; ++i) {
    std::ofstream(site + "p" + std::to_string(i) + ".gif", std::ios::binary) << small_gif();
    page += "<IMG SRC=\"p" + std::to_string(i) + ".gif\" WIDTH=8 HEIGHT=8> ";
  }
  std::ofstream(site + "pictures.htm") << page << "</BODY></HTML>";
  std::ofstream(site + "plain.htm") << "<HTML><BODY><P>Somewhere else.</BODY></HTML>";
  NginxServer nginx;
  ASSERT_TRUE(nginx.start(site));
  ASSERT_GE(open_document_window(nginx.url("/plain.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
  BrowserWindow* w = window_list;
  ASSERT_TRUE(run_until([w] { return task_count_window(w) == 0; }));
  // Starts with no cached pictures, so the page has to fetch all four. The page on show has none
  // that this could take away.
  image_cache_free_all();

  // Away again the moment the page itself is there, before any picture.
  navigate(w, nginx.url("/pictures.htm").c_str());
  // Waits for the document alone. Waiting for the task count to reach 0 would let the pictures
  // arrive too.
  ASSERT_TRUE(run_until([w] {
    return w->current_document && w->current_document->url.find("pictures.htm") != std::string::npos &&
           w->current_document->complete;
  }));
  // Used after the window has moved on, which relies on the window keeping the document; the
  // pointer comparison below confirms that the same object came back.
  Document* kept = w->current_document;
  navigate(w, nginx.url("/plain.htm").c_str());
  ASSERT_TRUE(run_until([w] { return task_count_window(w) == 0; }));
  // With all four already drawn, the final count would prove nothing about fetching the missing
  // ones.
  ASSERT_LT(pictures_drawn(kept), 4) << "the pictures arrived before the page was left";

  navigate(w, nginx.url("/pictures.htm").c_str());
  ASSERT_EQ(w->current_document, kept) << "the page came from the window's memory";
  ASSERT_TRUE(run_until([w] { return task_count_window(w) == 0; }));
  EXPECT_EQ(pictures_drawn(kept), 4);
  while (window_list) close_document_window(window_list);
  platform_pump();
}

}  // namespace
