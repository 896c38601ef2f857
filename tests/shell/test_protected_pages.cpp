// A password-protected site in a real document window with the shipped
// Basic module on: the password is asked for once, the pages and pictures
// after it come in without asking, and the next person is asked again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/task.h"
#include "load/cache/disk_cache.h"
#include "ext/security_modules.h"
#include "html/document.h"
#include "media/image_entry.h"
#include "nav/load_manager.h"
#include "platform/dialog.h"
#include "platform/loop.h"
#include "platform/profile.h"
#include "resources/dialogs_security.h"
#include "shell/document_window.h"
#include "shell/idle_reset.h"
#include "shell/startup.h"
#include "support/gif_writer.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

// The server and its folder are created once for the suite and shared by its tests, so the access
// log keeps growing from one test to the next.
NginxServer* nginx = nullptr;
std::string* site = nullptr;
int password_dialogs = 0;

// The temporary stream closes at the end of the statement, so the bytes are on disk when this
// returns.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Answers each password prompt with the one valid account and counts it. The count is how the
// tests learn whether somebody was asked.
void type_password(Window dialog, int id) {
  if (id != DLG_PASSWORD) return;
  ++password_dialogs;
  dialog_set_item_text(dialog, PASSWORD_USER_ID, "user");
  dialog_set_item_text(dialog, PASSWORD_SECRET_ID, "secret");
  dialog_click_item(dialog, ID_OK);
}

// Serves one open page and one protected folder from a real nginx. Each test loads the Basic
// module again and starts without windows, while the runtime and the server last for the whole
// suite.
class ProtectedPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    site = new std::string(test_temp_dir() + "site/");
    std::filesystem::create_directories(*site + "staff");
    GifFile gif;
    gif.global_table = {{0, 0, 0}, {0, 200, 0}};
    GifFrame frame;
    frame.width = frame.height = 8;
    // 8 by 8 pixels make 64, all set to entry 1 of the colour table.
    frame.pixels.assign(64, 1);
    gif.frames.push_back(frame);
    std::vector<uint8_t> bytes = gif_encode(gif);
    for (const char* name : {"a.gif", "b.gif", "c.gif"})
      write_file(*site + "staff/" + name, std::string(bytes.begin(), bytes.end()));
    write_file(*site + "staff/first.htm",
               "<TITLE>First</TITLE><IMG SRC=\"a.gif\" WIDTH=8 HEIGHT=8> <IMG SRC=\"b.gif\" WIDTH=8 HEIGHT=8>");
    write_file(*site + "staff/second.htm", "<TITLE>Second</TITLE><IMG SRC=\"c.gif\" WIDTH=8 HEIGHT=8>");
    write_file(*site + "htpasswd", "user:{PLAIN}secret\n");
    write_file(*site + "home.htm", "<TITLE>Home</TITLE>Welcome");
    nginx = new NginxServer;
    // Only /staff/ asks for a password. The home page outside it loads freely, which the tests
    // need after a reset.
    ASSERT_TRUE(nginx->start(*site, "location /staff/ { auth_basic \"Staff\"; auth_basic_user_file " + *site +
                                        "htpasswd; }\n"));
  }
  static void TearDownTestSuite() {
    delete nginx;
    delete site;
    nginx = nullptr;
    site = nullptr;
  }
  void SetUp() override {
    saved_ = prefs;
    saved_ini_ = ini_path;
    ini_path = *site + "Tarvo.ini";
    // The module is found through the ini file, so the file must be written and the cached profile
    // dropped before the modules are loaded.
    write_file(ini_path, "[SecurityProtocols]\nBasic=basic_auth_load,basic_auth.so\n");
    profile_forget_cache();
    load_security_modules();
    ASSERT_EQ(security_module_count(), 1u) << take_errors_text();
    platform_set_modal_dialog_hook(type_password);
    password_dialogs = 0;
  }
  void TearDown() override {
    while (window_list) close_document_window(window_list);
    // The order matters: windows are closed and their remaining messages handled while the module
    // and the changed preferences are still in place, and only then are those taken back.
    platform_pump();
    platform_set_modal_dialog_hook(nullptr);
    unload_security_modules();
    ini_path = saved_ini_;
    profile_forget_cache();
    prefs = saved_;
  }
  static std::string take_errors_text() { return pending_error_text(); }
  // Counts as idle once the window has no tasks left, which covers the pictures as well as the
  // page. Running out of time fails the test without stopping it.
  static void wait_idle(BrowserWindow* w) { EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; })); }
  // The statuses nginx answered the path with, in order ("401 200").
  static std::string statuses_of(const std::string& path) {
    std::string out;
    // The whole request line has to match, so "/staff/second.htm" does not pick up
    // "/staff/second.htm?next".
    for (const NginxServer::LogLine& l : nginx->log())
      if (l.request == "GET " + path + " HTTP/1.0") out += (out.empty() ? "" : " ") + std::to_string(l.status);
    return out;
  }
  // Follows the document's element chain by index until NO_ELEMENT. A picture counts only if it
  // has an image that is neither failed nor still waiting to be loaded, so a refused GIF lowers
  // the number.
  static int pictures_shown(BrowserWindow* w) {
    int shown = 0;
    const Document* d = w->current_document;
    for (int32_t i = d->first(); i != NO_ELEMENT; i = d->elements[size_t(i)].next) {
      const Element& e = d->elements[size_t(i)];
      if (e.kind == EK_IMAGE && e.data.image.image && !(e.data.image.image->flags & (IMAGE_FAILED | IMAGE_NOT_LOADED)))
        ++shown;
    }
    return shown;
  }
  Prefs saved_;
  std::string saved_ini_;
};

TEST_F(ProtectedPages, ThePasswordIsAskedOnceForPagesAndPictures) {
  ASSERT_GE(open_document_window(nginx->url("/staff/first.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
  BrowserWindow* w = window_list;
  wait_idle(w);
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "First");
  EXPECT_EQ(pictures_shown(w), 2);
  navigate(w, nginx->url("/staff/second.htm").c_str());
  wait_idle(w);
  ASSERT_NE(w->current_document, nullptr);
  EXPECT_EQ(w->current_document->title, "Second");
  EXPECT_EQ(pictures_shown(w), 1);
  EXPECT_EQ(password_dialogs, 1);
  // Six requests are expected: first.htm twice because of the 401, then a.gif, b.gif, second.htm
  // and c.gif once each.
  nginx->log(6);
  EXPECT_EQ(statuses_of("/staff/first.htm"), "401 200");
  // A single 200 shows that the password went along with the first request, without a refused
  // attempt before it.
  for (const char* path : {"/staff/a.gif", "/staff/b.gif", "/staff/second.htm", "/staff/c.gif"})
    EXPECT_EQ(statuses_of(path), "200") << path;
  EXPECT_EQ(errors_dialog_text(w), "");

  // The terminal is readied for the next person, who has to type it again.
  prefs.home_page = nginx->url("/home.htm");
  // The reset reuses the same window, so `w` stays valid, and it has to make the browser forget
  // the password.
  ASSERT_TRUE(idle_reset_now());
  wait_idle(w);
  EXPECT_EQ(w->current_document->title, "Home");
  // The query gives this visit a request line of its own, so its statuses are not mixed with those
  // of the earlier visit to the page.
  navigate(w, nginx->url("/staff/second.htm?next").c_str());
  wait_idle(w);
  EXPECT_EQ(w->current_document->title, "Second");
  EXPECT_EQ(password_dialogs, 2);
  nginx->requests_for("GET /staff/second.htm?next HTTP/1.0", 2);
  EXPECT_EQ(statuses_of("/staff/second.htm?next"), "401 200");
}

TEST_F(ProtectedPages, PagesReadWithThePasswordAreNotKeptOnDisk) {
  // The terminal's disk cache serves whoever comes next without asking.
  prefs.enable_disk_cache = true;
  prefs.cache_directory = test_temp_dir();
  prefs.cache_verify_policy = VERIFY_NEVER;
  prefs.cache_size_kb = 2048;
  // The cache reads its settings when it starts, so it is stopped and then started again after the
  // preferences have changed.
  cache_shutdown();  // the program's start-up ran it switched off
  cache_init();
  ASSERT_TRUE(cache_enabled());
  ASSERT_GE(open_document_window(nginx->url("/home.htm").c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
  BrowserWindow* w = window_list;
  wait_idle(w);
  navigate(w, nginx->url("/staff/first.htm").c_str());
  wait_idle(w);
  EXPECT_EQ(w->current_document->title, "First");
  EXPECT_EQ(password_dialogs, 1);
  // The open page must be in the cache, otherwise the missing protected pages would prove nothing.
  EXPECT_TRUE(cache_has(nginx->url("/home.htm")));
  for (const char* path : {"/staff/first.htm", "/staff/a.gif", "/staff/b.gif"})
    EXPECT_FALSE(cache_has(nginx->url(path))) << path;

  prefs.home_page = nginx->url("/home.htm");
  ASSERT_TRUE(idle_reset_now());
  wait_idle(w);
  navigate(w, nginx->url("/staff/first.htm").c_str());
  wait_idle(w);
  EXPECT_EQ(password_dialogs, 2);
  // Four requests are two visits of 401 and then 200. A copy kept from the first visit would have
  // shortened the second.
  nginx->requests_for("GET /staff/first.htm HTTP/1.0", 4);
  EXPECT_EQ(statuses_of("/staff/first.htm"), "401 200 401 200");
  // The cache is stopped while its preferences still hold, before TearDown restores the saved
  // ones.
  cache_shutdown();
}

}  // namespace
