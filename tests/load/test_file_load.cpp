/*
 * Runs file: addresses through the load registry and checks the bytes, type, local path and result
 * code that come back. The fixture's load() starts a load_request task with a capture stream as
 * its sink and runs the tasks until none is left. It replaces the previous request, target and
 * output, so a test must look at one load's results before it starts the next. Separate tests
 * cover address-to-path conversion and listing markup on their own, and the last ones go through
 * navigate() to a viewer or a parsed document.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "shell/wiring.h"
#include "core/errors.h"
#include "core/task.h"
#include "html/document.h"
#include "load/file/file_load.h"
#include "load/file/listing.h"
#include "load/load_hooks.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "load/protocol.h"
#include "core/browser_window.h"
#include "support/capture_stream.h"
#include "support/platform_env.h"

namespace {

// Doesn't create folders, so a test must make a subfolder before it writes into it. An existing
// file is overwritten.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Owns the window, the last request and its target. All three must outlive the tasks that use
// them.
class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    mime_table_init();
    load_hooks = wired_load_hooks();
    dir = test_temp_dir();
    window = browser_window_new(WINDOW_KIND_DOCUMENT);
  }
  // The load is cancelled and its tasks are run out first, because they may still use the window,
  // the request and the target freed below.
  void TearDown() override {
    task_cancel_window(window);
    run_all_tasks(1000);
    close_errors_dialog(window);
    browser_window_free(window);
    delete request;
    target_url_free(target);
  }

  // Loads `address` through the registry into a capture Stream that takes
  // any type as it comes.
  int32_t load(const std::string& address, uint32_t flags = 0, const std::string& referer = {}) {
    delete request;
    target_url_free(target);
    out = CaptureResult{};
    target = target_url_new(address.c_str());
    request = new Request;
    request->output_format = intern_atom(FORMAT_ANY);
    request->target = target;
    request->flags = flags;
    request->referer = referer;
    request->sink = capture_stream_new(&out);
    result = 0;
    // The task writes its result code through the pointer, so `result` is a member that stays in
    // place even if a test ends while the task is still waiting.
    task_start(load_request, new LoadFrame(request, &result), window);
    EXPECT_TRUE(run_all_tasks());
    // A load that was moved or failed early may leave its sink neither ended nor aborted, so it is
    // closed here.
    if (!out.ended && !out.aborted) stream_abort(request->sink, 0);  // never used
    return result;
  }

  // The name goes in as it stands; a test that needs escapes writes them itself, such as
  // "A%20B.htm" for "A B.htm".
  std::string url_of(const std::string& name) { return "file://" + dir + "/" + name; }

  std::string dir;
  BrowserWindow* window = nullptr;
  Request* request = nullptr;
  TargetUrl* target = nullptr;
  // The capture stream holds its address, so load() clears it by assignment and doesn't make a new
  // one.
  CaptureResult out;
  int32_t result = 0;
};

TEST(LocalPaths, FromAddresses) {
  struct Case {
    const char* address;
    const char* path;
  } cases[] = {
      {"file:///C|/DIR/A%20B.HTM", "C:/DIR/A B.HTM"},
      {"file:///dir/x.htm", "/dir/x.htm"},
      {"file:///home/user/pages/", "/home/user/pages"},
      {"file:///C|/", "C:/"},
      {"file:///", "/"},
      {"file:///a/%3Cb%3E%22x%22%26.htm", "/a/<b>\"x\"&.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_to_local_path(c.address), c.path) << c.address;
}

TEST(Listing, HeaderAndEntries) {
  EXPECT_EQ(listing_header("/home/user/dir", true), "");
  EXPECT_EQ(listing_header("ftp://h/pub/my%20dir", false),
            "<TITLE>my dir directory</TITLE>\n<H1>my dir</H1>\n<A NAME=\"\" HREF=\"my%20dir/..\">Up to pub</A>\n");
  EXPECT_EQ(listing_header("ftp://h/top", false),
            "<TITLE>top directory</TITLE>\n<H1>top</H1>\n<A NAME=\"\" HREF=\"top/..\">Up to /</A>\n");
  EXPECT_EQ(listing_header("ftp://h/", false), "<TITLE>Top Level Directory</TITLE>\n<H1>Top Level</H1>\n");
  EXPECT_EQ(listing_entry("file:///d", "a b+c"), "<A HREF=\"file:///d/a%20b+c\">a b+c</A>\n");
  // One name is escaped in two ways: with percent codes inside the address and with entities in
  // the text shown.
  EXPECT_EQ(listing_entry("file:///d", "<i>&\""),
            "<A HREF=\"file:///d/%3Ci%3E%26%22\">&lt;i&gt;&amp;&quot;</A>\n");
}

TEST(Listing, EscapingFindsEverySpecialCharacterInLongTexts) {
  // Plain runs are looked at many bytes at a time: specials at each place
  // of texts short and long, and at their very ends, are all found.
  const std::string plain(40, 'a');
  const std::pair<const char*, const char*> specials[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}};
  // `at` runs up to and including `length`, so the special character is also tried as the very
  // first and the very last one.
  for (size_t length = 0; length <= plain.size(); ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (const auto& [special, entity] : specials) {
        std::string before = plain.substr(0, at), after = plain.substr(at, length - at);
        EXPECT_EQ(html_escape(before + special + after), before + entity + after) << length << " " << at;
      }
    }
  }
  // Each quote becomes the six characters of "&quot;", so 33 of them grow to 198.
  EXPECT_EQ(html_escape(std::string(33, '"')).size(), 33u * 6);
  // The lengths 3 and 6 are given because a C string would end at the NUL. A NUL must neither stop
  // the search for the "<" behind it nor get lost.
  EXPECT_EQ(html_escape(std::string("a\0<", 3) + plain), std::string("a\0&lt;", 6) + plain);
}

TEST_F(LocalFiles, BinaryFileArrivesExactlyWithItsSize) {
  std::string bytes;
  // 7 and 256 share no factor, so every byte value comes up in each 256 steps, NUL, CR and LF
  // among them. A change to line ends or a stop at NUL would show.
  for (int i = 0; i < 10000; ++i) bytes.push_back(char(i * 7));
  write_file(dir + "/data.bin", bytes);
  EXPECT_EQ(load(url_of("data.bin")), LOAD_DONE);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.bytes, bytes);
  EXPECT_EQ(request->expected_length, 10000);
  EXPECT_EQ(request->local_path, dir + "/data.bin");
  EXPECT_STREQ(atom_text(request->content_type), "application/octet-stream");
  EXPECT_EQ(window->progress, nullptr);
}

TEST_F(LocalFiles, EscapedNameOpensAndTextGetsItsLineEnds) {
  write_file(dir + "/A B.htm", "<p>x\r\ny\n");
  EXPECT_EQ(load(url_of("A%20B.htm")), LOAD_DONE);
  EXPECT_EQ(out.bytes, "<p>x\ny\n");
  EXPECT_STREQ(atom_text(request->content_type), "text/html");
  // This is the size on disk, 8 bytes, although only 7 are delivered once the CR is gone.
  EXPECT_EQ(request->expected_length, 8);
  // Raw requests get the bytes as they are.
  EXPECT_EQ(load(url_of("A%20B.htm"), REQ_RAW), LOAD_DONE);
  EXPECT_EQ(out.bytes, "<p>x\r\ny\n");
}

TEST_F(LocalFiles, TrailingSlashAndHostsMove) {
  // No "sub" exists here: the slash is taken off before any file is looked for. A moved load
  // delivers nothing itself but leaves the new address in the target. In the same way a file:
  // address with a host becomes an ftp: one.
  EXPECT_EQ(load(url_of("sub/")), LOAD_MOVED);
  EXPECT_EQ(target->address, url_of("sub"));
  EXPECT_EQ(load("file://h/pub/x.txt"), LOAD_MOVED);
  EXPECT_EQ(target->address, "ftp://h/pub/x.txt");
  EXPECT_EQ(load("file:///"), LOAD_DONE);  // the root is listed, not moved
}

TEST_F(LocalFiles, MissingFileIsReported) {
  EXPECT_EQ(load(url_of("nothing-here.htm")), LOAD_NOT_FOUND);
  EXPECT_TRUE(request->local_path.empty());
  EXPECT_NE(window->errors_text.find("'" + url_of("nothing-here.htm") + "' could not be found."), std::string::npos)
      << window->errors_text;
}

TEST_F(LocalFiles, DirectoryListingIsSortedEscapedAndOpens) {
  mkdir((dir + "/list").c_str(), 0700);
  const std::string odd = "<b>\"x\"&.htm";
  for (const char* n : {"b.txt", "A.txt", "c"}) write_file(dir + "/list/" + n, "x");
  write_file(dir + "/list/" + odd, "<p>odd");
  EXPECT_EQ(load(url_of("list")), LOAD_DONE);
  EXPECT_STREQ(atom_text(request->content_type), "text/html");
  const std::string& page = out.bytes;
  size_t p_odd = page.find("&lt;b&gt;&quot;x&quot;&amp;.htm</A>");
  size_t p_a = page.find(">A.txt</A>");
  size_t p_b = page.find(">b.txt</A>");
  size_t p_c = page.find(">c</A>");
  ASSERT_NE(p_odd, std::string::npos) << page;
  ASSERT_NE(p_a, std::string::npos) << page;
  // The order follows the character codes: "<" is 60, "A" is 65 and "b" is 98.
  EXPECT_LT(p_odd, p_a);
  EXPECT_LT(p_a, p_b);
  EXPECT_LT(p_b, p_c);
  EXPECT_EQ(page.find(">.</A>"), std::string::npos);
  EXPECT_EQ(page.find(">..</A>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos) << "a name must never become markup";
  std::string href = url_of("list") + "/%3Cb%3E%22x%22%26.htm";
  EXPECT_NE(page.find("HREF=\"" + href + "\""), std::string::npos) << page;
  // The link opens the file.
  EXPECT_EQ(load(href), LOAD_DONE);
  EXPECT_EQ(out.bytes, "<p>odd");
}

TEST_F(LocalFiles, ExecutableLinks) {
  mkdir((dir + "/bin").c_str(), 0700);
  write_file(dir + "/bin/Run.exe", "MZ");
  chmod((dir + "/bin/Run.exe").c_str(), 0700);
  // Copied into a string because the pointer from getenv may no longer hold after setenv.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // PATH holds just this folder, so the bare name Run.exe can only be found there.
  setenv("PATH", (dir + "/bin").c_str(), 1);
  // Only links inside local pages run programs.
  const std::string page = "file:///index.htm";
  EXPECT_EQ(load("file:///Run.exe -x", 0, page), LOAD_DONE);
  EXPECT_EQ(request->local_path, "Run.exe -x");  // the case stays as written
  EXPECT_EQ(out.bytes, "MZ");
  // The same address without a page behind it is taken as a plain file name and not found, and
  // from a web page it is refused outright.
  EXPECT_EQ(load("file:///Run.exe -x"), LOAD_NOT_FOUND);
  EXPECT_EQ(load("file:///Run.exe -x", 0, "http://h/index.htm"), LOAD_REFUSED);
  setenv("PATH", old_path.c_str(), 1);

  write_file(dir + "/bin/TOOL.EXE", "MZ2");
  // With the folder in the address PATH isn't needed. What follows the space stays in local_path
  // as arguments, while the file itself is found without them.
  EXPECT_EQ(load(url_of("bin/TOOL.EXE /q"), 0, page), LOAD_DONE);
  EXPECT_EQ(request->local_path, dir + "/bin/TOOL.EXE /q");
  EXPECT_EQ(out.bytes, "MZ2");
  // The name goes on after ".EXE", so this isn't TOOL.EXE with arguments.
  EXPECT_EQ(load(url_of("bin/TOOL.EXEC"), 0, page), LOAD_NOT_FOUND);
}

TEST_F(LocalFiles, PipesAndSmuggledNulsAreNotOpened) {
  // Opening a pipe for reading normally waits until someone writes to it, which would hang the
  // whole program here.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(load(url_of("pipe")), LOAD_NOT_FOUND);  // and it did not block
  // The file exists on purpose. If the decoded name were cut at the NUL, "secret" would open and
  // the load would succeed.
  write_file(dir + "/secret", "s");
  EXPECT_EQ(load(url_of("secret%00.html")), LOAD_NOT_FOUND);
}

TEST_F(LocalFiles, ForcedTypeIsUsedOnce) {
  write_file(dir + "/page.dat", "plain");
  load_state(window)->forced_type = intern_atom("image/gif");
  EXPECT_EQ(load(url_of("page.dat")), LOAD_DONE);
  EXPECT_STREQ(atom_text(request->content_type), "image/gif");
  // The load has used up the forced type, so the next one goes by the file's ending again.
  EXPECT_EQ(load_state(window)->forced_type, NO_ATOM);
  EXPECT_EQ(load(url_of("page.dat")), LOAD_DONE);
  EXPECT_STREQ(atom_text(request->content_type), "application/octet-stream");
}

TEST_F(LocalFiles, KillingTheLoadAbortsTheStream) {
  write_file(dir + "/big.bin", std::string(200000, 'z'));
  // load() would run to the end, so the request is built here by hand. It goes into the fixture's
  // members, so TearDown frees it.
  target = target_url_new(url_of("big.bin").c_str());
  request = new Request;
  request->output_format = intern_atom(FORMAT_ANY);
  request->target = target;
  request->sink = capture_stream_new(&out);
  task_start(load_request, new LoadFrame(request, &result), window);
  // Five steps are enough to deliver some bytes but not all 200000, so the cancel strikes in the
  // middle of the file.
  for (int i = 0; i < 5; ++i) task_run_one_step();
  EXPECT_FALSE(out.bytes.empty());
  task_cancel_window(window);
  // The cancelled task needs to run once more before the abort reaches the stream.
  run_all_tasks(1000);
  EXPECT_TRUE(out.aborted);
  EXPECT_EQ(out.abort_code, LOAD_ABORT);
  EXPECT_LT(out.bytes.size(), 200000u);
}

TEST_F(LocalFiles, NavigateShowsAFileThroughTheViewerTable) {
  // A window whose "text/plain" is shown by a capture viewer sees the
  // file's bytes through the whole navigation road.
  static CaptureResult shown;
  shown = CaptureResult{};
  define_viewer("text/plain", "Plain", ".txt", "8bit", nullptr,
                [](BrowserWindow*, Request*, void*, Atom, Atom, Stream*) { return capture_stream_new(&shown); }, nullptr);
  write_file(dir + "/note.txt", "line1\nline2\n");
  EXPECT_EQ(navigate(window, url_of("note.txt").c_str()), 0);
  ASSERT_TRUE(run_all_tasks());
  EXPECT_TRUE(shown.ended);
  EXPECT_EQ(shown.bytes, "line1\nline2\n");
  EXPECT_EQ(window->last_content_type, "text/plain");
  EXPECT_EQ(window->progress, nullptr);
  EXPECT_TRUE(window->errors_text.empty()) << window->errors_text;
}

TEST_F(LocalFiles, HtmlFileBecomesTheWindowsDocument) {
  write_file(dir + "/start.htm", "<TITLE>Start page</TITLE><H1>Welcome</H1><P>Hello <A HREF=\"x.htm\">x</A>\n");
  ASSERT_EQ(navigate(window, url_of("start.htm").c_str()), 0);
  ASSERT_TRUE(run_all_tasks());
  Document* doc = window->current_document;
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->url, url_of("start.htm"));
  EXPECT_EQ(doc->title, "Start page");
  EXPECT_EQ(doc->complete, 1);
  EXPECT_GT(doc->count(), 0);
  EXPECT_EQ(window->last_content_type, "text/html");
  EXPECT_TRUE(window->errors_text.empty()) << window->errors_text;

  // A folder listing is a page too, with one link per entry.
  mkdir((dir + "/shown").c_str(), 0700);
  write_file(dir + "/shown/<b>\"x\"&.htm", "<p>odd");
  // The address has no slash at the end; with one, the load would be moved first.
  ASSERT_EQ(navigate(window, url_of("shown").c_str()), 0);
  ASSERT_TRUE(run_all_tasks());
  // Fetched again because the second navigation gives the window another document.
  doc = window->current_document;
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->url, url_of("shown"));
  bool link = false;
  std::string text;
  for (const Element& e : doc->elements) {
    // Elements store their link and text as offset and length in the document's pool; a negative
    // offset means there is no link.
    if (e.href >= 0 && doc->pool.copy_out(e.href, e.href_length) == url_of("shown") + "/%3Cb%3E%22x%22%26.htm")
      link = true;
    // Text is joined over all elements, because one name may be split between several. The name
    // shows up here with its real "<b>" again, as characters and not as a tag.
    if (e.kind == EK_TEXT) text += doc->pool.copy_out(e.text, e.text_length);
  }
  EXPECT_TRUE(link);
  EXPECT_NE(text.find("<b>\"x\"&.htm"), std::string::npos) << text;
}

}  // namespace
