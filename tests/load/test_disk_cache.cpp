// The disk cache against a real nginx on loopback: which loads reach the
// server (its access log) under each verification policy, reloads, pages
// without a date, eviction, the index read back after a restart or a
// kill -9, read-only caches, and index files nobody should trust.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/cache/disk_cache.h"
#include "load/load_hooks.h"
#include "load/mime_viewer.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "shell/wiring.h"
#include "support/capture_stream.h"
#include "support/net_env.h"
#include "support/nginx.h"
#include "support/platform_env.h"
#include "support/script_server.h"

namespace {

namespace fs = std::filesystem;

// Makes missing parent folders first, so tests can name files in folders that don't exist yet. An
// existing file is replaced, not appended to.
void write_file(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A file that doesn't exist reads as an empty string, so the waits on the index can start before
// the cache has written one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets a file's time, which nginx sends as Last-Modified.
void set_mtime(const std::string& path, time_t when) {
  // Access time and modification time are both set to the same second.
  struct utimbuf t{when, when};
  utime(path.c_str(), &t);
}

// Lists just the names that begin with "gtr", so the index and other files in the folder don't
// count as copies. The folder must exist: directory_iterator throws if it doesn't.
std::vector<std::string> cache_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("gtr", 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

// What one load gave its window. It is copied out of the window and its request, because load()
// frees the window before it returns.
struct Shown {
  std::string bytes;
  bool from_cache = false;
  bool ended = false;
};

// One nginx and its page folder serve the whole suite, while the cache folder, the settings and
// the ini path are set again for each test. Pages that a test adds under root_ stay there for the
// tests after it.
class DiskCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_test_init();
    root_ = new std::string(test_temp_dir());
    write_file(*root_ + "page.html", "<P>the page</P>");
    for (const char* name : {"a.html", "b.html", "c.html"})
      write_file(*root_ + name, "<P>" + std::string(393, name[0]) + "</P>");
    write_file(*root_ + "nolm/page.html", "<P>no date</P>");
    write_file(*root_ + "big.html", "<P>" + std::string(300000, 'x') + "</P>");
    server_ = new NginxServer;
    // An empty value in add_header makes nginx leave out Last-Modified, so pages under /nolm/
    // arrive without a date.
    ASSERT_TRUE(server_->start(*root_, "location /nolm/ { add_header Last-Modified \"\"; }\n"))
        << "nginx did not start";
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  // Settings and ini path are saved before they are pointed at temporary places, so that TearDown
  // can put them back for the tests that follow.
  void SetUp() override {
    mime_table_init();
    load_hooks = wired_load_hooks();
    saved_prefs_ = prefs;
    saved_ini_ = ini_path;
    dir_ = test_temp_dir() + "cache/";
    ini_path = test_temp_dir() + "Tarvo.ini";
    // The test program's own start-up ran the cache with it switched off.
    cache_shutdown();
  }
  // The cache goes down while this test's settings still stand; the saved ones come back only
  // afterwards.
  void TearDown() override {
    cache_shutdown();
    prefs = saved_prefs_;
    ini_path = saved_ini_;
  }
  // Sets the settings these tests depend on before cache_init() runs. Clearing on exit is switched
  // off because restart() needs the files and the index to outlast cache_shutdown(). A size of
  // 2048 KB holds all the test pages with room to spare; only the eviction test asks for less.
  void start_cache(int policy, int size_kb = 2048) {
    prefs.enable_disk_cache = true;
    prefs.cache_directory = dir_;
    prefs.cache_verify_policy = policy;
    prefs.cache_size_kb = size_kb;
    prefs.cache_clear_on_exit = false;
    cache_init();
  }
  // A new run of the program with the same settings.
  void restart() {
    cache_shutdown();
    cache_init();
  }
  // Every load in a window of its own, so the window's memory of pages
  // never answers in the cache's place.
  Shown load(const std::string& url, bool reload = false) {
    BrowserWindow* w = browser_window_new(WINDOW_KIND_DOCUMENT);
    CaptureResult shown;
    // The converter is added to this window's own request template and takes any type meant for
    // display, so the page's bytes land in `shown` whatever the server calls them.
    request_add_converter(load_state(w)->get_template,
                          {intern_atom(FORMAT_ANY), intern_atom(FORMAT_PRESENT), capture_converter, &shown, 2.0f});
    EXPECT_EQ(navigate(w, url.c_str(), NavigateOptions{.reload = reload}), 0);
    EXPECT_TRUE(net_run_until_no_tasks(15000));
    // The flags are read while the window still exists, after the tasks have run out.
    // REQ_FROM_CACHE is what tells a copy from disk apart from a fetched page, since the bytes can
    // be the same.
    Shown out{shown.bytes, (load_state(w)->get_template->flags & REQ_FROM_CACHE) != 0, shown.ended};
    // The converter holds a pointer to the local `shown`, so leftover tasks are cancelled and
    // given time to finish before this function returns. Errors are taken and their dialog closed
    // so that a failed load leaves nothing behind.
    task_cancel_window(w);
    net_run_until_no_tasks(2000);
    take_errors(w);
    close_errors_dialog(w);
    browser_window_free(w);
    return out;
  }
  // Requests of `path` in nginx's log, once it has logged `expected` (or
  // a little while has passed).
  int requests(const std::string& path, int expected) {
    // Counts over everything log() returns, not just since the last call, so a test with several
    // rounds must subtract what it saw before.
    auto count = [&] {
      int n = 0;
      // The whole request line must match, so "/page.html" doesn't also count "/nolm/page.html".
      for (const auto& line : server_->log())
        if (line.request == "GET " + path + " HTTP/1.0") ++n;
      return n;
    };
    // nginx writes its log line after answering, so the page can be here before the line is.
    // `expected` only says when to stop waiting; the real count is returned, so a request too many
    // still shows. With 0 the wait is met at once.
    net_run_until([&] { return count() >= expected; }, 3000);
    return count();
  }

  static NginxServer* server_;
  static std::string* root_;
  // Ends with a slash, so file names are joined to it directly.
  std::string dir_;
  Prefs saved_prefs_;
  std::string saved_ini_;
};

NginxServer* DiskCache::server_ = nullptr;
std::string* DiskCache::root_ = nullptr;

// Each row: the policy, then per run of the program the loads made and the
// requests nginx has seen in all after that run, and which loads of the
// last run came from the disk.
struct PolicyCase {
  int policy;
  std::vector<int> loads_per_run;
  std::vector<int> requests_after_run;
  std::vector<bool> last_run_from_cache;
};

TEST_F(DiskCache, VerifyPoliciesDecideWhichLoadsAskTheServer) {
  // In the second run, VERIFY_ONCE_PER_SESSION asks the server on one of its two loads, taking the
  // total from 1 to 2, while VERIFY_ALWAYS asks on both, from 3 to 5. Even so, all loads of the
  // last run count as coming from disk: the page hasn't changed, so asking doesn't mean fetching
  // it again.
  const PolicyCase cases[] = {
      {VERIFY_NEVER, {2, 2}, {1, 1}, {true, true}},
      {VERIFY_ONCE_PER_SESSION, {2, 2}, {1, 2}, {true, true}},
      {VERIFY_ALWAYS, {3, 2}, {3, 5}, {true, true}},
  };
  // The server's log goes on from one policy to the next, so each case counts from here. After the
  // first case this is 1, and the second case then waits for 1 + 1 = 2 and later 1 + 2 = 3 lines.
  int seen = 0;
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.policy));
    dir_ = test_temp_dir() + "cache/";
    start_cache(c.policy);
    const std::string path = "/page.html";
    std::vector<bool> from_cache;
    for (size_t run = 0; run < c.loads_per_run.size(); ++run) {
      if (run > 0) restart();
      // Only the last run's answers survive the loop, which is what last_run_from_cache is
      // compared with.
      from_cache.clear();
      for (int i = 0; i < c.loads_per_run[run]; ++i) {
        Shown s = load(server_->url(path));
        EXPECT_EQ(s.bytes, "<P>the page</P>");
        EXPECT_TRUE(s.ended);
        from_cache.push_back(s.from_cache);
      }
      EXPECT_EQ(requests(path, seen + c.requests_after_run[run]) - seen, c.requests_after_run[run]) << "run " << run;
    }
    EXPECT_EQ(from_cache, c.last_run_from_cache);
    seen = requests(path, 0);
    cache_shutdown();
  }
}

TEST_F(DiskCache, FirstLoadIsFetchedAndKeptInTheIndex) {
  start_cache(VERIFY_NEVER);
  Shown s = load(server_->url("/page.html"));
  EXPECT_FALSE(s.from_cache);
  Atom type = NO_ATOM;
  uint32_t size = 0;
  std::string path;
  ASSERT_NE(cache_lookup(server_->url("/page.html"), &type, &size, &path), nullptr);
  EXPECT_STREQ(atom_text(type), "text/html");
  // "<P>the page</P>" is 3 + 8 + 4 = 15 bytes.
  EXPECT_EQ(size, 15u);
  EXPECT_EQ(read_file(path), "<P>the page</P>");
  // The folder is open to its owner alone (0700), and the copy can be read and written by its
  // owner alone (0600).
  EXPECT_EQ(fs::status(dir_.substr(0, dir_.size() - 1)).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The cache is still running here, so this also shows that the index is written during a session
  // and not just at shutdown. The write may come a little after the load, hence the wait.
  net_run_until([&] { return read_file(dir_ + MAIN_INDEX_NAME).find("page.html") != std::string::npos; }, 3000);
  std::string index = read_file(dir_ + MAIN_INDEX_NAME);
  // A position of 0 means the index begins with this entry: "F", the address and the size, parted
  // by tabs.
  EXPECT_EQ(index.rfind("F\t" + server_->url("/page.html") + "\t15\t", 0), 0u) << index;
  EXPECT_NE(index.find("\ttext/html\t" + path + "\t"), std::string::npos) << index;
}

// Under VERIFY_NEVER a plain second load would not ask the server, so the second request in the
// log can only come from the reload flag. As the page is unchanged, the copy's path is what shows
// that a new file was written and the old one deleted.
TEST_F(DiskCache, ReloadAsksTheServerAndWritesANewCopy) {
  start_cache(VERIFY_NEVER);
  const std::string url = server_->url("/page.html");
  load(url);
  std::string first;
  cache_lookup(url, nullptr, nullptr, &first);
  Shown again = load(url, true);
  EXPECT_FALSE(again.from_cache);
  EXPECT_EQ(again.bytes, "<P>the page</P>");
  EXPECT_EQ(requests("/page.html", 2), 2);
  std::string second;
  ASSERT_NE(cache_lookup(url, nullptr, nullptr, &second), nullptr);
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(read_file(second), "<P>the page</P>");
}

TEST_F(DiskCache, ANewerPageReplacesTheCopy) {
  start_cache(VERIFY_ALWAYS);
  const std::string file = *root_ + "changing.html";
  write_file(file, "<P>old</P>");
  // Both dates are set by hand, 500 seconds apart. HTTP dates count whole seconds, so two writes
  // in quick succession could otherwise carry the same Last-Modified and look unchanged.
  set_mtime(file, 1000000000);
  const std::string url = server_->url("/changing.html");
  EXPECT_EQ(load(url).bytes, "<P>old</P>");
  write_file(file, "<P>new text</P>");
  set_mtime(file, 1000000500);
  Shown s = load(url);
  EXPECT_FALSE(s.from_cache);
  EXPECT_EQ(s.bytes, "<P>new text</P>");
  CacheEntry* e = cache_lookup(url);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->last_modified, 1000000500u);
  EXPECT_EQ(read_file(e->path), "<P>new text</P>");
}

TEST_F(DiskCache, APageWithoutDateRemovesTheOldCopyAndIsNotKept) {
  start_cache(VERIFY_ALWAYS);
  const std::string url = server_->url("/nolm/page.html");
  // A page without a date isn't kept, so loading it can't leave an old copy to remove. The entry
  // is built by hand instead: make it, write its file, give it a date, then commit it under the
  // address.
  CacheEntry* old = cache_new_entry(url, intern_atom("text/html"), 0);
  ASSERT_NE(old, nullptr);
  // Copied now because the load below is expected to remove the entry, after which `old` must not
  // be used.
  std::string old_path = old->path;
  write_file(old_path, "<P>stale</P>");
  old->last_modified = 1;
  cache_commit(old, url);
  ASSERT_NE(cache_lookup(url), nullptr);
  Shown s = load(url);
  EXPECT_EQ(s.bytes, "<P>no date</P>");
  EXPECT_EQ(cache_lookup(url), nullptr);
  EXPECT_FALSE(fs::exists(old_path));
  EXPECT_TRUE(cache_files(dir_).empty());
}

TEST_F(DiskCache, EvictionTakesTheLeastUsedCopyFirst) {
  // With 1 KB, or 1024 bytes, two pages of 400 bytes fit (800) but three don't (1200), so loading
  // c must push one out. By then a has been loaded twice and b once. Page b was loaded after a, so
  // dropping the oldest load would have taken a; the number of uses decides.
  start_cache(VERIFY_NEVER, 1);
  load(server_->url("/a.html"));
  EXPECT_TRUE(load(server_->url("/a.html")).from_cache);
  load(server_->url("/b.html"));
  // The path is noted while b is still in the cache, so the test can check later that the file
  // went along with the entry.
  std::string b_path;
  ASSERT_NE(cache_lookup(server_->url("/b.html"), nullptr, nullptr, &b_path), nullptr);
  load(server_->url("/c.html"));
  EXPECT_NE(cache_lookup(server_->url("/a.html")), nullptr);
  EXPECT_EQ(cache_lookup(server_->url("/b.html")), nullptr);
  EXPECT_NE(cache_lookup(server_->url("/c.html")), nullptr);
  EXPECT_FALSE(fs::exists(b_path));
  EXPECT_EQ(cache_total(), 800u);
}

TEST_F(DiskCache, TheIndexIsReadBackAfterARestart) {
  start_cache(VERIFY_NEVER);
  const std::string url = server_->url("/page.html");
  load(url);
  restart();
  ASSERT_NE(cache_lookup(url), nullptr);
  Shown s = load(url);
  EXPECT_TRUE(s.from_cache);
  EXPECT_EQ(s.bytes, "<P>the page</P>");
  // Still one request after two loads: the one after the restart was answered from disk alone.
  EXPECT_EQ(requests("/page.html", 1), 1);
}

TEST_F(DiskCache, ACopyCutShortIsNeverKept) {
  ScriptServer peer;
  ASSERT_TRUE(peer.start_case("cache_cut_short"));
  start_cache(VERIFY_NEVER);
  // What the window shows doesn't matter here, so the result is dropped. The test looks only at
  // what is left behind, which must be neither an index entry nor a partial file.
  load(peer.url("/cut.html"));
  EXPECT_EQ(cache_lookup(peer.url("/cut.html")), nullptr);
  EXPECT_TRUE(cache_files(dir_).empty());
}

TEST_F(DiskCache, AFullDiskStopsOnlyTheCopy) {
  start_cache(VERIFY_NEVER);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error instead, much as it does on a full disk.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, because an unprivileged process can raise that again up to the
  // hard one. 64 KB is far below the 300007 bytes of big.html, so the copy fails partway through.
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  Shown s = load(server_->url("/big.html"));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(s.ended);
  // The window still gets the whole page, 300000 letters and 7 bytes of tags, although its copy
  // was given up.
  EXPECT_EQ(s.bytes.size(), 300007u);
  EXPECT_EQ(cache_lookup(server_->url("/big.html")), nullptr);
  EXPECT_TRUE(cache_files(dir_).empty());
}

TEST_F(DiskCache, AHostileIndexNeverReachesFilesOutsideTheCache) {
  fs::create_directories(dir_);
  // The folder must belong to its owner alone. A folder others may write is turned down, and then
  // the index below would not be read at all and the test would prove nothing.
  fs::permissions(dir_, fs::perms::owner_all);
  const std::string outside = test_temp_dir();
  write_file(outside + "gtr0003.TMP", "hello");
  write_file(dir_ + "gtr0001.TMP", "hello");
  write_file(dir_ + "gtr0002.TMP", "abc");
  write_file(dir_ + "gtr0005.TMP", "hello");
  write_file(dir_ + "gtr0007.TMP", "hello");
  write_file(dir_ + "notes.txt", "hello");
  // The link's own name and place look right for a copy, but the file it leads to lies outside the
  // cache.
  fs::create_symlink(outside + "gtr0003.TMP", dir_ + "gtr0006.TMP");
  // Writes a full entry line of ten fields parted by tabs; only address, size and path differ from
  // case to case.
  auto line = [](const std::string& address, const std::string& size, const std::string& path) {
    return "F\t" + address + "\t" + size + "\t100\t0\t100\ttext/html\t" + path + "\t1\t0\n";
  };
  // Only the first entry and the relative one should be taken: both name a real "gtr" file in the
  // folder with its true size of 5. The others each break one rule, such as 10 claimed for the 3
  // bytes of "abc", 4294967295 as the largest 32-bit number, or 99999999999, which doesn't fit in
  // 32 bits.
  std::string index = line("http://127.0.0.1:9/good", "5", dir_ + "gtr0001.TMP") +
                      line("http://wrong-size/", "10", dir_ + "gtr0002.TMP") +
                      line("http://outside/", "5", outside + "gtr0003.TMP") +
                      line("http://dotdot/", "5", dir_ + "../" + fs::path(outside).parent_path().filename().string() +
                                                      "/gtr0003.TMP") +
                      line("http://relative/", "5", "gtr0005.TMP") +
                      line("http://symlink/", "5", dir_ + "gtr0006.TMP") +
                      line("http://huge/", "4294967295", dir_ + "gtr0007.TMP") +
                      line("http://bigger/", "99999999999", dir_ + "gtr0007.TMP") +
                      line("http://notes/", "5", dir_ + "notes.txt") + line("http://etc/", "5", "/etc/hostname") +
                      "F\thttp://short/\t5\t1\n" + "F\t" + std::string(100000, 'x') + "\t5\n" +
                      line("http://long/" + std::string(5000, 'y'), "5", dir_ + "gtr0007.TMP") +
                      "R\thttp://evil/\t/etc/\n" + "\t\t\t\n" + "garbage line\n";
  write_file(dir_ + MAIN_INDEX_NAME, index);
  start_cache(VERIFY_NEVER);
  EXPECT_NE(cache_lookup("http://127.0.0.1:9/good"), nullptr);
  EXPECT_NE(cache_lookup("http://relative/"), nullptr);
  for (const char* bad : {"http://wrong-size/", "http://outside/", "http://dotdot/", "http://symlink/", "http://huge/",
                          "http://bigger/", "http://notes/", "http://etc/", "http://short/"})
    EXPECT_EQ(cache_lookup(bad), nullptr) << bad;
  // Two entries of 5 bytes each. The entry with the overlong address names an existing file with
  // its right size, so it would make this 15 if it were taken.
  EXPECT_EQ(cache_total(), 10u);
  EXPECT_TRUE(cache_mapped_path("http://evil/passwd").empty());
  EXPECT_EQ(load("http://127.0.0.1:9/good").bytes, "hello");
  // Shutdown deletes "gtr" files in the folder that no entry claims, here gtr0002.TMP and
  // gtr0007.TMP. The checks below show the limits of that: the symbolic link, its target,
  // notes.txt and files elsewhere all stay.
  cache_shutdown();
  EXPECT_FALSE(fs::exists(dir_ + "gtr0002.TMP")) << "a copy of the wrong size goes at exit";
  EXPECT_FALSE(fs::exists(dir_ + "gtr0007.TMP"));
  EXPECT_TRUE(fs::exists(outside + "gtr0003.TMP"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "gtr0006.TMP"));
  EXPECT_TRUE(fs::exists(dir_ + "notes.txt"));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
  std::string written = read_file(dir_ + MAIN_INDEX_NAME);
  EXPECT_NE(written.find("http://127.0.0.1:9/good"), std::string::npos);
  EXPECT_NE(written.find("http://relative/"), std::string::npos);
  EXPECT_EQ(written.find("evil"), std::string::npos);
  // One line for each entry taken, so nothing of the refused lines is written back.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
}

TEST_F(DiskCache, AFolderOthersMayWriteIsNotUsed) {
  fs::create_directories(dir_);
  // Full permissions for everyone. The cache then reports no main folder, keeps no entry for the
  // loaded page and writes no file into the folder.
  fs::permissions(dir_, fs::perms::all);
  start_cache(VERIFY_NEVER);
  EXPECT_EQ(cache_main_directory(), "");
  load(server_->url("/page.html"));
  EXPECT_EQ(cache_lookup(server_->url("/page.html")), nullptr);
  EXPECT_TRUE(cache_files(dir_).empty());
}

TEST_F(DiskCache, ARelativeFolderIsNeverTakenFromTheWorkingFolder) {
  // start_cache() would put in the absolute dir_, so the settings are made here by hand.
  prefs.cache_directory = "cache-here/";
  prefs.enable_disk_cache = true;
  cache_init();
  EXPECT_EQ(cache_main_directory(), "");
  EXPECT_FALSE(fs::exists("cache-here"));
}

TEST_F(DiskCache, ReadOnlyCachesServeMappedFoldersAndTheirEntries) {
  const std::string ro = test_temp_dir();
  const std::string ro2 = test_temp_dir();
  write_file(ro + "docs/a.htm", "<P>A</P>");
  write_file(ro + "one.htm", "<P>1</P>");
  write_file(ro2 + "two.htm", "<P>2</P>");
  // An "R" line maps every address under a prefix to a folder, while an "F" line describes a
  // single page. The second index is found through its own name in the ini file, and $(ROOT) and
  // $(PLACE) are filled in from the section that carries that cache's name.
  write_file(ro + "ro.ndx", "R\thttp://127.0.0.1:9/docs/\t$(ROOT)docs/\n"
                            "F\thttp://127.0.0.1:9/one.htm\t8\t0\t0\t0\ttext/html\tone.htm\n");
  write_file(ro2 + "second.ndx", "F\thttp://127.0.0.1:9/two.htm\t8\t0\t0\t0\ttext/html\t$(PLACE)two.htm\n");
  write_file(ini_path, "[DiskCaches]\ncd=" + ro + "ro.ndx\nsecond-disc=" + ro2 + "second.ndx\n[cd]\nROOT=" + ro +
                           "\n[second-disc]\nPLACE=" + ro2 + "\n");
  // Even under the strictest policy the three pages are served from these folders.
  start_cache(VERIFY_ALWAYS);
  for (auto [url, body] : {std::pair{"http://127.0.0.1:9/docs/a.htm", "<P>A</P>"}, {"http://127.0.0.1:9/one.htm", "<P>1</P>"},
                           {"http://127.0.0.1:9/two.htm", "<P>2</P>"}}) {
    Shown s = load(url);
    EXPECT_TRUE(s.from_cache) << url;
    EXPECT_EQ(s.bytes, body) << url;
  }
  // A page with a copy gets the file address of that copy; an address without one comes back
  // unchanged, as two lines further down. The ".." address between them starts with the mapped
  // prefix but gets no path, because it would climb out of docs/.
  EXPECT_EQ(cache_local_copy("http://127.0.0.1:9/docs/a.htm"), "file://" + ro + "docs/a.htm");
  EXPECT_EQ(cache_mapped_path("http://127.0.0.1:9/docs/../../etc/passwd"), "");
  EXPECT_EQ(cache_local_copy("http://elsewhere/x"), "http://elsewhere/x");
  // Read-only entries don't count towards the main cache's size, and a page they already hold gets
  // no new entry there.
  EXPECT_EQ(cache_total(), 0u);
  EXPECT_EQ(cache_new_entry("http://127.0.0.1:9/one.htm", intern_atom("text/html"), 0), nullptr);
}

TEST(DiskCacheMounts, RemovableMediaInMountOrder) {
  // Rows in the form of /proc/mounts, where a space in a path is written as \040 and must be
  // turned back. The root disk and proc are left out, the two discs are taken although they lie
  // outside /media, and each path found gets a slash at its end.
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sr0 /mnt/disc iso9660 ro 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/kiosk/USB\\040STICK vfat rw 0 0\n"
      "/dev/sr1 /srv/dvd udf ro 0 0\n"
      "/dev/sdc1 /run/media/op/CARD exfat rw 0 0\n";
  EXPECT_EQ(cache_removable_mounts(mounts), (std::vector<std::string>{"/mnt/disc/", "/media/kiosk/USB STICK/",
                                                                       "/srv/dvd/", "/run/media/op/CARD/"}));
}

TEST_F(DiskCache, ACopyOutlivesAKilledBrowser) {
  const std::string home = test_temp_dir();
  const std::string url = server_->url("/page.html");
  write_file(home + "config/tarvo/Tarvo.ini", "[Main]\nEnable_Disk_Cache=yes\n[MainDiskCache]\nDirectory=" + dir_ +
                                                  "\nVerify_Policy=0\n");
  // XDG_RUNTIME_DIR is meant to be open to its owner only, so the folder is given 0700.
  fs::create_directories(home + "run");
  fs::permissions(home + "run", fs::perms::owner_all);
  // Everything the child needs is made before the fork: this process has
  // threads, so the child may only exec.
  const std::vector<std::string> own = {"XDG_CONFIG_HOME=" + home + "config", "XDG_STATE_HOME=" + home + "state",
                                        "XDG_RUNTIME_DIR=" + home + "run", "QT_QPA_PLATFORM=offscreen"};
  std::vector<std::string> env_text = own;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // Compares names up to and including "=", so a longer name with the same beginning isn't
    // mistaken for one of ours. Inherited variables that we set ourselves are dropped, which keeps
    // each of them from appearing twice.
    for (const std::string& o : own) replaced = replaced || entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  std::vector<char*> env;
  // These pointers reach into env_text, which must not change from here until execve has run.
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string bin = std::string(TARVO_BIN_DIR) + "/tarvo";
  std::string flag = "-nosplash";
  std::string address = url;
  char* argv[] = {bin.data(), flag.data(), address.data(), nullptr};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execve(bin.c_str(), argv, env.data());
    // Reached only if execve fails. _exit leaves without running the test program's exit handlers
    // or flushing its copied buffers a second time.
    _exit(127);
  }
  bool cached = false;
  // Waits up to 300 times 0.1 seconds, about 30 seconds, for the address to show up in the index
  // on disk.
  for (int i = 0; i < 300 && !cached; ++i) {
    cached = read_file(dir_ + MAIN_INDEX_NAME).find(url) != std::string::npos;
    if (!cached) usleep(100000);
  }
  // SIGKILL can't be caught, so the browser gets no chance to tidy up or write anything more. The
  // child is killed and reaped before the assertion, so a failed test doesn't leave it running.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(cached) << "the browser never listed the page in its index";
  // Opens the same folder that the killed browser was given in its ini file.
  start_cache(VERIFY_NEVER);
  ASSERT_NE(cache_lookup(url), nullptr);
  // The browser's own request is already in the log, so the test checks only that this load adds
  // none.
  int before = requests("/page.html", 0);
  Shown s = load(url);
  EXPECT_TRUE(s.from_cache);
  EXPECT_EQ(s.bytes, "<P>the page</P>");
  EXPECT_EQ(requests("/page.html", before), before);
}

}  // namespace
