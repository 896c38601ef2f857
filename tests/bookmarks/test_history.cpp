// The global history: the order of visits, the file it is kept in (read
// back through the real load path), its window, and what a kill leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bookmarks/history.h"
#include "bookmarks/list_window.h"
#include "core/browser_window.h"
#include "core/keyed_table.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/url.h"
#include "load/mime_viewer.h"
#include "html/document.h"
#include "nav/load_manager.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "resources/dialogs_bookmarks.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/golden.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/platform_env.h"

namespace {

constexpr time_t DAY = 86400;
// A fixed moment, so that ages worked out from it do not depend on the clock of the machine.
constexpr time_t NOW = 1700000000;

std::string title_of(const std::string& url) {
  const char* title = nullptr;
  int at = keyed_table_find(global_history, url.c_str(), &title);
  return at >= 0 && title ? title : "<none>";
}

// Index 0 is the oldest visit and the last index the newest, the reverse of what the saved file
// and the history window show.
std::vector<std::string> urls_in_order() {
  std::vector<std::string> out;
  for (int i = 0; i < history_count(); ++i) out.push_back(keyed_table_key(global_history, i));
  return out;
}

// Reads a history file through the load path, as start-up does.
void load_file(const std::string& path) {
  // Emptying the table first proves that what is found later came from the file. Loading finishes
  // in the loop, so the helper drives it until history_loading drops. A failed ASSERT leaves only
  // this helper; the calling test goes on.
  history_free();
  ASSERT_TRUE(history_load(path));
  ASSERT_TRUE(net_run_until([] { return !history_loading; }, 20000));
}

// global_history is one table for the whole process, so it is emptied before and after each test;
// otherwise visits from one test would change the order and counts in the next.
class History : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    mime_table_init();
  }
  void SetUp() override { history_free(); }
  void TearDown() override { history_free(); }
};

// The second visit to a takes it from index 0 and puts it behind b, which leaves two entries and
// not three.
TEST_F(History, VisitsMoveToTheEndAndTitlesAreTidied) {
  history_add("http://h/a", "  Page A", NOW);
  history_add("http://h/b", "", NOW);
  history_add("http://h/a", "Page A", NOW);
  EXPECT_EQ(urls_in_order(), (std::vector<std::string>{"http://h/b", "http://h/a"}));
  EXPECT_EQ(title_of("http://h/a"), "Page A");
  EXPECT_EQ(title_of("http://h/b"), "http://h/b") << "an empty title is the address";
  history_add("ftp://user:secret@h/file", "", NOW);
  // The lookup uses the address without ":secret", so this also shows that the password is gone
  // from the key and not just from the title.
  EXPECT_EQ(title_of("ftp://user@h/file"), "ftp://user@h/file") << "a password is never kept";
  std::string file = history_file_text(-1, NOW);
  EXPECT_LT(file.find("http://h/a"), file.find("http://h/b")) << "the file lists the latest visit first";
  // rfind with position 0 can match only at the very start, so this tests how the file begins.
  EXPECT_EQ(file.rfind("<title>Global History</title>\n\n<h1>Global History Page</h1>\n", 0), 0u) << file;
}

// Age counts in whole days. The second visit is 867,600 seconds old, a little over 10 days, and a
// limit of 10 still keeps it; the third, 954,000 seconds, is in its twelfth day and needs 11. A
// limit of 0 keeps nothing, not even a visit made now, and -1 sets no limit.
TEST_F(History, TheAgeTestKeepsWholeDays) {
  history_add("http://h/today", "t", NOW);
  history_add("http://h/ten", "t", NOW - 10 * DAY - 3600);
  history_add("http://h/eleven", "t", NOW - 11 * DAY - 3600);
  struct Case {
    int days;
    bool today, ten, eleven;
  } cases[] = {{0, false, false, false}, {10, true, true, false}, {11, true, true, true}, {-1, true, true, true}};
  for (const Case& c : cases) {
    std::string file = history_file_text(c.days, NOW);
    EXPECT_EQ(file.find("/today") != std::string::npos, c.today) << c.days;
    EXPECT_EQ(file.find("/ten\"") != std::string::npos, c.ten) << c.days;
    EXPECT_EQ(file.find("/eleven") != std::string::npos, c.eleven) << c.days;
  }
}

TEST_F(History, TheFileReadsBackTheSameAndCannotBeInjected) {
  std::string dir = test_temp_dir();
  std::string path = dir + "globhist.htm";
  history_add("http://h/one?a=1&b=\"2\"", "One <b>bold</b> & \"quoted\"", NOW - 5);
  history_add("http://h/two", "Two", NOW);
  ASSERT_EQ(history_save(path, -1), 0);
  std::string written = read_test_file(path);
  EXPECT_EQ(written.find("<b>"), std::string::npos) << "markup in a title is written as text";
  load_file(path);
  // The file lists the newest visit first but the table keeps it last, so loading has to turn the
  // order round again.
  EXPECT_EQ(urls_in_order(), (std::vector<std::string>{"http://h/one?a=1&b=\"2\"", "http://h/two"}));
  EXPECT_EQ(title_of("http://h/one?a=1&b=\"2\""), "One <b>bold</b> & \"quoted\"");
  EXPECT_EQ(uint32_t(keyed_table_data(global_history, 1)), uint32_t(NOW));
  ASSERT_EQ(history_save(path, -1), 0);
  // Comparing whole files catches what single lookups may miss, such as an escape applied twice or
  // an order flipped on each save.
  EXPECT_EQ(read_test_file(path), written) << "read and written again, the file is the same";
}

TEST_F(History, TitlesAreWrittenInLatin1AndReadBackWhole) {
  std::string path = test_temp_dir() + "globhist.htm";
  const std::string latin = "Caf\xc3\xa9 \xe2\x80\x94 na\xc3\xafve";  // all in Windows Latin-1
  // In memory titles are UTF-8. The first letter here, bytes ce 9a, is code point 922 and has no
  // Latin-1 byte, so it is written as &#922;, while the accented e of the same title goes out as
  // the single byte e9.
  const std::string greek = "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 & caf\xc3\xa9";
  history_add("http://h/latin", latin.c_str(), NOW - 5);
  history_add("http://h/greek", greek.c_str(), NOW);
  ASSERT_EQ(history_save(path, -1), 0);
  std::string written = read_test_file(path);
  // The dash becomes byte 97, which is a dash only in the Windows code page; in ISO 8859-1 it is a
  // control code. Reading has to use the same code page.
  EXPECT_NE(written.find(">Caf\xe9 \x97 na\xefve<"), std::string::npos) << "the bytes of today's files";
  EXPECT_NE(written.find(">&#922;&#945;&#955;&#951;&#956;&#941;&#961;&#945; &amp; caf\xe9<"), std::string::npos);
  load_file(path);
  EXPECT_EQ(title_of("http://h/latin"), latin);
  EXPECT_EQ(title_of("http://h/greek"), greek);
}

TEST_F(History, RelativeLinksResolveAgainstTheFile) {
  std::string dir = test_temp_dir();
  // The unnamed stream is destroyed at the end of the statement, so the file is complete before it
  // is loaded. The second link has no name attribute and must still load.
  std::ofstream(dir + "h.htm") << "<a href=\"sub/page.html\" name=\"7\">Rel</a><p>\n<a href=\"http://x/\">\t</a>\n";
  load_file(dir + "h.htm");
  EXPECT_EQ(title_of(path_to_url(dir + "sub/page.html")), "Rel");
  // A title of nothing but a tab counts as empty, so the address takes its place.
  EXPECT_EQ(title_of("http://x/"), "http://x/");
}

TEST_F(History, HostileFilesLoadWhatTheyCanAndAreNotDamaged) {
  std::string dir = test_temp_dir();
  // 100,000 entries and a title of 1 MB.
  {
    // The inner block closes the stream, so everything is on disk before the load starts.
    std::ofstream f(dir + "big.htm");
    f << "<a href=\"http://h/long\" name=\"1\">" << std::string(1 << 20, 'x') << "</a>\n";
    for (int i = 0; i < 100000; ++i) f << "<a href=\"http://h/" << i << "\" name=\"" << i << "\">t" << i << "</a><p>\n";
    f << "<a href=\"http://h/\x01\x02ctl\" name=\"5\">control</a>";
  }
  load_file(dir + "big.htm");
  // One long title, 100,000 numbered links and one control entry make 100,002, all with different
  // addresses.
  EXPECT_EQ(history_count(), 100002);
  // The title of 1,048,576 characters is cut to 512.
  EXPECT_EQ(title_of("http://h/long").size(), 512u);
  // Not HTML at all.
  std::string junk;
  // 131 is odd, so each run of 256 bytes holds every byte value once, zero included. The test asks
  // only that loading such a file comes to an end.
  for (int i = 0; i < 200000; ++i) junk += char((i * 131) & 0xFF);
  std::ofstream(dir + "junk.htm", std::ios::binary) << junk;
  load_file(dir + "junk.htm");
  // A folder in the file's place, and a read-only file: both stay as they are.
  ASSERT_EQ(mkdir((dir + "folder.htm").c_str(), 0700), 0);
  // Loading a folder must also start and finish without an error; only saving over it reports
  // failure, as -1.
  load_file(dir + "folder.htm");
  history_add("http://h/new", "n", NOW);
  EXPECT_EQ(history_save(dir + "folder.htm", -1), -1);
  EXPECT_TRUE(directory_exists(dir + "folder.htm"));
  std::ofstream(dir + "ro.htm") << "kept";
  chmod((dir + "ro.htm").c_str(), 0444);
  EXPECT_EQ(history_save(dir + "ro.htm", -1), -1);
  // Checks the content as well as the result, since a save that emptied the file before failing
  // would also return -1.
  EXPECT_EQ(read_test_file(dir + "ro.htm"), "kept");
}

// ------------------------------------------------------------ in the browser

NginxServer* nginx = nullptr;

// The dialog hook is a plain function and carries no data, so the target path reaches it through
// this variable, which must be set before the dialog opens.
std::string exported_path;
void answer_export(FileDialog* dialog) {
  file_dialog_set_name(dialog, exported_path);
  file_dialog_press_save(dialog);
}

// The runtime and the web server start once for the suite, while each test closes its own windows.
// The history is not emptied between these tests, so a test that needs an exact count has to clear
// it first.
class HistoryWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    ASSERT_TRUE(start_runtime(true));
    nginx = new NginxServer;
    ASSERT_TRUE(nginx->start(TARVO_SOURCE_DIR "/tests/shell/site"));
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  void TearDown() override {
    list_windows_close();
    while (window_list) close_document_window(window_list);
    // Messages still waiting are delivered first, because they may ask the program to quit, as
    // closing the last document window does. Clearing the request afterwards keeps it from ending
    // the next test's loop.
    platform_pump();
    platform_reset_quit();
    platform_set_file_dialog_hook(nullptr);
  }
  // The new window is taken from the head of window_list. EXPECT is used because ASSERT cannot
  // appear in a function that returns a value.
  BrowserWindow* open(const std::string& path) {
    EXPECT_GE(open_document_window(nginx->url(path).c_str(), nullptr, 0, 0, 0, nullptr, nullptr), 0);
    BrowserWindow* w = window_list;
    EXPECT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
    return w;
  }
  // The spaces around the path match it whole within the request line, so "/index.htm" does not
  // also count "/index.htm?again".
  size_t requests_for(const std::string& path) {
    size_t n = 0;
    for (const auto& line : nginx->log())
      if (line.request.find(" " + path + " ") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(HistoryWindow, ListsVisitsNewestFirstGoesToOneAndExports) {
  BrowserWindow* w = open("/index.htm");
  ASSERT_TRUE(w->current_document);
  ASSERT_EQ(navigate(w, nginx->url("/page2.htm").c_str()), 0);
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0; }));
  history_window_open();
  Window dlg = history_window();
  ASSERT_NE(dlg, NO_WINDOW);
  ASSERT_GE(dialog_list_count(dlg, LIST_WINDOW_LIST_ID), 2);
  EXPECT_EQ(dialog_list_text(dlg, LIST_WINDOW_LIST_ID, 0), w->current_document->title) << "the last visit first";
  // A visit the window does not keep in memory is fetched again.
  history_add(nginx->url("/index.htm?again"), "Again", time(nullptr));
  ASSERT_EQ(dialog_list_text(dlg, LIST_WINDOW_LIST_ID, 0), "Again") << "the open list follows the history";
  dialog_list_select(dlg, LIST_WINDOW_LIST_ID, 0);
  // Counted before the click, so that only a request made by the button can satisfy the wait.
  size_t before = requests_for("/index.htm?again");
  dialog_click_item(dlg, LIST_WINDOW_GO_TO_ID);
  // Both conditions are needed: no task may exist yet right after the click, so zero tasks alone
  // could pass at once, and the request alone would end the wait before the page is in place.
  ASSERT_TRUE(pump_until([&] { return requests_for("/index.htm?again") > before && task_count_window(w) == 0; }));
  EXPECT_NE(w->current_document->url.find("/index.htm?again"), std::string::npos);

  exported_path = test_temp_dir() + "exported.htm";
  platform_set_file_dialog_hook(answer_export);
  dialog_click_item(dlg, LIST_WINDOW_EXPORT_ID);
  // Exporting also shows the written file in the window, so the wait ends on its address and not
  // just on idle tasks.
  ASSERT_TRUE(pump_until([w] { return task_count_window(w) == 0 && w->current_document &&
                                      w->current_document->url.find("exported.htm") != std::string::npos; }));
  EXPECT_NE(read_test_file(exported_path).find("/page2.htm"), std::string::npos);
}

TEST_F(HistoryWindow, DeletingTheOnlyEntryDisablesTheButtons) {
  // Removes visits left by earlier tests, so that deleting one line really empties the list.
  history_free();
  history_add("http://h/only", "Only", NOW);
  history_window_open();
  Window dlg = history_window();
  ASSERT_EQ(dialog_list_count(dlg, LIST_WINDOW_LIST_ID), 1);
  EXPECT_TRUE(dialog_item_enabled(dlg, LIST_WINDOW_GO_TO_ID));
  dialog_click_item(dlg, LIST_WINDOW_DELETE_ID);
  EXPECT_EQ(dialog_list_count(dlg, LIST_WINDOW_LIST_ID), 0);
  EXPECT_FALSE(dialog_item_enabled(dlg, LIST_WINDOW_GO_TO_ID));
  EXPECT_FALSE(dialog_item_enabled(dlg, LIST_WINDOW_DELETE_ID));
  EXPECT_FALSE(dialog_item_enabled(dlg, LIST_WINDOW_EXPORT_ID));
}

// ------------------------------------------------------------ the program

// Starts the real program on `url` with its own configuration folder.
pid_t start_program(const std::string& config, const std::string& url) {
  // The settings are made in the child, so the test's own environment stays unchanged. execl
  // returns only on failure; _exit then ends the child without running the exit handlers it shares
  // with the test program.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(TARVO_BIN_DIR "/tarvo", "tarvo", "-nosplash", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Another process writes the file and gives no sign when it is done, so this looks every 50
// milliseconds. The steady clock keeps the limit right even if the system time is changed.
bool wait_for_text(const std::string& path, const std::string& text, int seconds = 60) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (read_test_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(HistoryFile, AVisitSurvivesAKillAndAnExitKeepsTheOrder) {
  NginxServer server;
  ASSERT_TRUE(server.start(TARVO_SOURCE_DIR "/tests/shell/site"));
  std::string config = test_temp_dir();
  std::string file = config + "tarvo/globhist.htm";
  pid_t pid = start_program(config, server.url("/index.htm"));
  // The first visit of a run is written at once: a kill loses nothing.
  EXPECT_TRUE(wait_for_text(file, "/index.htm"));
  // SIGKILL cannot be caught, so whatever the file holds afterwards was written before it. Waiting
  // for the process makes sure it is gone before the next run uses the same folder.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(read_test_file(file).find("/index.htm"), std::string::npos);

  // The next run visits another page and leaves cleanly: both are kept,
  // the last visit first.
  pid = start_program(config, server.url("/page2.htm"));
  EXPECT_TRUE(wait_for_text(file, "/page2.htm"));
  // SIGTERM can be caught, which gives the program the chance to save on its way out; waitpid
  // holds the test until that is over.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text = read_test_file(file);
  // Has to come before the order check: a missing entry gives npos, the largest value, and the
  // comparison below would then pass.
  ASSERT_NE(text.find("/index.htm"), std::string::npos) << text;
  EXPECT_LT(text.find("/page2.htm"), text.find("/index.htm")) << text;
}

}  // namespace
