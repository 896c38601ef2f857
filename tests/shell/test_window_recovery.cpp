// A terminal must never be left stuck: a window whose first page failed
// still has its menu, and a copy left without any window opens one when
// the browser is started again.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/task.h"
#include "html/document.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/menu.h"
#include "platform/profile.h"
#include "platform/session.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/platform_env.h"

namespace {

// The menu hook appends one entry for each menu that opens, so a test can check both how many
// opened and what each held.
std::vector<std::vector<MenuItem>> menus;
// The hook returns this when a menu opens, as if the user had picked that command. It is read at
// that moment, so a test sets it before the menu it is meant for.
int menu_choice = 0;

// An item whose command is zero comes out as "-" whatever its text, so a whole menu with its
// separators compares as one list of strings.
std::vector<std::string> texts(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const MenuItem& m : items) out.push_back(m.command ? m.text : "-");
  return out;
}

// The list can hold windows of other kinds, so the comparison adds 1 for a document window and 0
// for the rest.
int document_windows() {
  int n = 0;
  for (BrowserWindow* w = window_list; w; w = w->next) n += w->kind == WINDOW_KIND_DOCUMENT;
  return n;
}

class WindowRecovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(false));
    platform_set_menu_hook([](const std::vector<MenuItem>& items) {
      menus.push_back(items);
      return menu_choice;
    });
  }
  void SetUp() override {
    dir = test_temp_dir();
    menus.clear();
    menu_choice = 0;
    startup.exit_allowed = true;
  }
  // The log-off command and the shell setting are undone before the windows close, so closing the
  // last one runs under ordinary settings and not those of the test. The pump then delivers what
  // the closing queued, and the quit state is reset last so that the next test starts without it.
  void TearDown() override {
    platform_set_log_off_command({});
    file_delete(platform_config_dir() + "system.ini");
    profile_forget_cache();
    while (window_list) close_document_window(window_list);
    platform_pump();
    platform_reset_quit();
  }
  std::string dir;
};

TEST_F(WindowRecovery, AFailedFirstPageLeavesAMenuWhoseReloadTriesItAgain) {
  std::string page = dir + "later.htm";
  std::string url = "file://" + page;
  ASSERT_GE(open_document_window(url.c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
  BrowserWindow* w = window_list;
  ASSERT_NE(w, nullptr);
  // No Task left means that the load has finished, well or badly. Only then does a null document
  // show a failure and not a load still under way.
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }, 30000));
  ASSERT_EQ(w->current_document, nullptr) << "the page does not exist yet";

  view_popup_menu(w, 10, 10);
  ASSERT_EQ(menus.size(), 1u) << "the menu opens over the failed page";
  EXPECT_EQ(texts(menus[0]), (std::vector<std::string>{"Reload", "-", "&About The Tarvo...", "E&xit"}));

  // The server (here: the file) is back; Reload fetches what failed.
  std::ofstream(page) << "<HTML><BODY>Here now</BODY></HTML>";
  menu_choice = CMD_RELOAD;
  view_popup_menu(w, 10, 10);
  ASSERT_TRUE(pump_until([w] { return w->current_document && w->current_document->complete; }, 30000));
  EXPECT_EQ(w->current_document->url, url);
}

TEST_F(WindowRecovery, ACopyWithoutAWindowOpensItsStartDocumentForTheNextStart) {
  std::string start = "file://" + dir + "start.htm";
  std::ofstream(dir + "start.htm") << "<HTML><BODY>Start</BODY></HTML>";
  startup.start_document = start;
  // The browser is the shell and the log-off is refused: closing the last
  // window leaves the program running without one.
  ASSERT_TRUE(file_write_all(platform_config_dir() + "system.ini", "[boot]\nshell=tarvo\n"));
  // The profile is cached, so the new [boot] section is only certain to be read once the cache is
  // dropped.
  profile_forget_cache();
  // /bin/false exits with status 1, which stands for a session that refuses to end.
  platform_set_log_off_command({"/bin/false"});
  ASSERT_GE(open_document_window(start.c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return window_list && task_count_window(window_list) == 0; }, 30000));
  close_document_window(window_list);
  platform_pump();
  ASSERT_EQ(document_windows(), 0);

  // This process is the running copy; a second start asks it to show itself.
  ASSERT_FALSE(find_running_instance(nullptr));
  std::string config = getenv("XDG_CONFIG_HOME");
  int status = -1;
  // system() blocks until the second copy exits, and that copy needs an answer from this one. It
  // therefore waits on a thread of its own while this thread keeps pumping events. The thread
  // writes status, which is read only after the join.
  std::thread second([&] {
    std::string cmd = "XDG_CONFIG_HOME='" + config + "' QT_QPA_PLATFORM=offscreen timeout 60 '" TARVO_BIN_DIR
                      "/tarvo' -nosplash >/dev/null 2>&1";
    status = system(cmd.c_str());
  });
  // The result is kept and asserted later: a fatal assertion here would return with the thread
  // still joinable, and its destructor would end the whole test program.
  bool opened = pump_until([] { return document_windows() > 0; }, 60000);
  second.join();
  release_instance();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(opened) << "the running copy opened a window";
  BrowserWindow* w = nullptr;
  for (BrowserWindow* b = window_list; b; b = b->next)
    if (b->kind == WINDOW_KIND_DOCUMENT) w = b;
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pump_until([w] { return w->current_document && w->current_document->complete; }, 30000));
  EXPECT_EQ(w->current_document->url, start);
}

}  // namespace
