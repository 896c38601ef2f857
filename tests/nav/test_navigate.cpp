/*
 * Drives page loading from navigate to the shown document against an in-memory server. Most tests
 * fill `pages`, start a load, run the task queue until it is empty and then inspect the window and
 * the recorded traffic. fake_load_step is registered as a protocol, so a load passes through the
 * program's own choice of converter and text wrapping and ends in FakeBuilder, which only collects
 * text. The records are globals shared by producer, builder and tests, so the fixture clears them
 * before each test. A few tests call the helpers for addresses, keys and session history directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell/wiring.h"
#include "core/errors.h"
#include "core/task.h"
#include "html/document.h"
#include "load/convert.h"
#include "load/load_hooks.h"
#include "nav/load_manager.h"
#include "load/mime_types.h"
#include "load/mime_viewer.h"
#include "load/net_to_text.h"
#include "load/protocol.h"
#include "core/browser_window.h"
#include "support/capture_stream.h"
#include "support/platform_env.h"

namespace {

// What the fake server answers for an address.
struct Canned {
  // The tests fill this struct by position, so the order of the members matters: {"text/html", "",
  // "", true} is a failing page, and a fifth value of true makes it endless.
  std::string type;
  std::string body;
  std::string moved_to;  // non-empty: answer with a move
  bool fail = false;
  bool endless = false;  // keeps sending until the task is killed
  bool cut = false;      // the transfer breaks after the first block
};

// Looked up by the full target address. An address that is missing here fails the same way as one
// with `fail` set.
std::map<std::string, Canned> pages;
// Gets one line per request, so its size shows whether a visit caused traffic.
std::vector<std::string> fetched;  // "METHOD address [body]"
std::vector<std::pair<std::string, std::string>> history;  // global history (address, title)

// State kept between steps, since fake_load_step returns to the task loop after each block. It
// holds `stream` until that is ended or aborted; each such place then sets the pointer to null, or
// the destructor would abort the stream a second time.
struct FakeWork : LoadFrame::Work {
  Stream* stream = nullptr;
  // Read in state 1: a negative value fails the load, 0 ends it without a body, a positive one
  // goes on to the blocks.
  int32_t prepare_result = 0;
  // Offset in page.body of the next byte to send.
  size_t sent = 0;
  // A copy made in state 0, so later steps do not depend on `pages`.
  Canned page;
  // A stream still set here means the load was dropped in mid-transfer. The abort must be passed
  // on, because fb_abort is what frees the builder at the far end.
  ~FakeWork() override {
    if (stream) stream_abort(stream, LOAD_ABORT);
  }
};

// A producer that behaves like a protocol client: chooses the Stream,
// wraps it for text, runs its prepare step and pushes the body in blocks.
int32_t fake_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  // Made on the first call whatever its state, so an abort that comes before state 0 finds a work
  // object with a null stream.
  if (!frame->work) frame->work = new FakeWork;
  auto* w = static_cast<FakeWork*>(frame->work);
  Request* r = frame->request;
  if (state == STEP_ABORT) {
    *frame->result = LOAD_FAILED;
    return STEP_DONE;  // ~FakeWork aborts the stream with LOAD_ABORT
  }
  if (state == 0) {
    std::string address = r->target->address;
    std::string line = std::string(r->method == METHOD_NONE ? "GET" : method_name(r->method)) + " " + address;
    if (r->method == METHOD_POST) line += " " + r->post_data;
    // Recorded before the lookup, so addresses that fail or move are counted too;
    // EndlessMovesGiveUp relies on it.
    fetched.push_back(line);
    auto it = pages.find(address);
    if (it == pages.end() || it->second.fail) {
      *frame->result = LOAD_FAILED;
      return STEP_DONE;
    }
    w->page = it->second;
    if (!w->page.moved_to.empty()) {
      // The move is written into the request's own target. No stream has been chosen yet, so
      // nothing has to be undone before the request is repeated at the new address.
      target_url_rewrite(r->target, w->page.moved_to.c_str());
      *frame->result = LOAD_MOVED;
      return STEP_DONE;
    }
    r->content_type = intern_atom(w->page.type);
    r->expected_length = w->page.endless ? 0 : int32_t(w->page.body.size());
    Stream* s = choose_converter(window, r->content_type, r);
    if (!s) {
      *frame->result = LOAD_NO_CONVERTER;
      return STEP_DONE;
    }
    // An encoding already set on the request wins; the one that belongs to the content type is
    // only a fallback.
    if (r->encoding == NO_ATOM) r->encoding = encoding_of(r->content_type);
    // The wrapper goes around the chosen converter, so blocks pass through it first and CR LF
    // reaches the builder as LF. REQ_RAW or an encoding that is not text leaves the bytes alone.
    if (!(r->flags & REQ_RAW) && encoding_is_text(r->encoding)) s = wrap_net_to_text(s);
    // Keep the outermost stream: ending or aborting it has to pass through the wrapper as well.
    w->stream = s;
    set_receive_status(window, s, r);
    if (stream_push_prepare(s, r, &w->prepare_result)) return 1;
    // There is no prepare step to wait for, so its result is filled in by hand. The initial 0
    // would make state 1 end the stream before any of the body was sent.
    w->prepare_result = 1;
    return 1;
  }
  if (state == 1) {
    if (w->prepare_result < 0) {
      stream_abort(w->stream, 0);
      w->stream = nullptr;
      *frame->result = LOAD_FAILED;
      return STEP_DONE;
    }
    // Zero is not a failure: the receiver wants no body, so the stream is ended normally and the
    // load counts as done.
    if (w->prepare_result == 0) {
      stream_end(w->stream);
      w->stream = nullptr;
      *frame->result = LOAD_DONE;
      return STEP_DONE;
    }
    return 2;
  }
  // One small block per step, like a network client.
  if (w->page.cut && w->sent > 0) {
    // `sent` is above 0 from the second sending step on, so exactly one block of 7 bytes has gone
    // out. A body of 7 bytes or fewer would already be complete and never be cut.
    stream_abort(w->stream, 0);
    w->stream = nullptr;
    *frame->result = LOAD_FAILED;
    return STEP_DONE;
  }
  // Returns to the same state with no end condition, so only a cancelled task stops it. A test
  // that uses such a page must count its steps instead of waiting for an empty queue.
  if (w->page.endless) {
    stream_put_string(w->stream, "more ");
    return 2;
  }
  // A body of 20 bytes goes out as 7, 7 and 6. An empty body gives n = 0, so nothing is put and
  // the stream ends at once.
  size_t n = std::min<size_t>(7, w->page.body.size() - w->sent);
  // A result of 0 means the receiver takes no more, which fails the load instead of ending it.
  if (n > 0 && stream_put_block(w->stream, w->page.body.data() + w->sent, int32_t(n)) == 0) {
    stream_abort(w->stream, 0);
    w->stream = nullptr;
    *frame->result = LOAD_FAILED;
    return STEP_DONE;
  }
  w->sent += n;
  if (w->sent < w->page.body.size()) return 2;
  stream_end(w->stream);
  w->stream = nullptr;
  *frame->result = LOAD_DONE;
  return STEP_DONE;
}

// Global because registration is by pointer: the entry must outlive each test, and TearDown passes
// the same pointer to remove it.
ProtocolEntry fake_entry{"fake", nullptr, fake_load_step};

// Stands in for the HTML builder: makes a Document when the page starts
// and marks it complete at the end.
struct FakeBuilder : Stream {
  BrowserWindow* window = nullptr;
  Document* doc = nullptr;
  std::string* text = nullptr;
};
// Lives outside the builders, which delete themselves on end or abort, so a test can still read
// the text after the load. Several loads in one test append to the same string.
std::string builder_text;
// The block is not zero-terminated, so the length decides. Returning 1 keeps the transfer going; 0
// would be taken as a refusal.
int32_t fb_block(Stream* s, const char* b, int32_t n) {
  static_cast<FakeBuilder*>(s)->text->append(b, size_t(n));
  return 1;
}
int32_t fb_char(Stream* s, int32_t c) {
  char ch = char(c);
  return fb_block(s, &ch, 1);
}
int32_t fb_string(Stream* s, const char* t) { return fb_block(s, t, int32_t(strlen(t))); }
// The window may be gone, or may show another document, by the time the page ends. The alive check
// has to come first, and the document is touched only while it is still the window's current one,
// since otherwise the pointer may be stale.
void fb_end(Stream* s) {
  auto* b = static_cast<FakeBuilder*>(s);
  if (browser_window_alive(b->window) && b->window->current_document == b->doc) b->doc->complete = 1;
  delete b;
}
// Only the builder is freed. The half-received document is left for the load code to deal with,
// which TransferBrokenMidPageBringsThePreviousPageBack checks.
void fb_abort(Stream* s, int32_t) { delete static_cast<FakeBuilder*>(s); }
// The slots are positional and must follow the order of StreamClass. Both fb_end and fb_abort
// delete the stream, so exactly one of them may be called, and nothing after it.
const StreamClass FAKE_BUILDER = {"SGMLParser", "Receiving HTML document: %s", "Receiving HTML document (%s): %s",
                                  nullptr,      fb_end,
                                  fb_abort,     fb_char,
                                  fb_string,    fb_block};
// The document is made while the converter is being chosen, before the first byte arrives. A
// transfer that breaks later therefore has a new document to undo, unlike one that fails before
// this point.
Stream* fake_builder(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  auto* b = new FakeBuilder;
  b->cls = &FAKE_BUILDER;
  b->window = window;
  b->text = &builder_text;
  b->doc = create_document(window, request);
  return b;
}

// The visit time is not kept, so tests compare addresses and titles only.
void record_history(const std::string& address, const std::string& title, time_t) {
  history.emplace_back(address, title);
}

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    mime_table_init();
    define_viewer("text/html", nullptr, nullptr, nullptr, nullptr, fake_builder, nullptr);
    define_viewer("text/plain", "Plain Text", ".txt", "8bit", nullptr, fake_builder, nullptr);
    // Starts from the program's own wiring and replaces single hooks, so all others behave as
    // usual. Tests may replace more of them, because TearDown restores the whole set.
    load_hooks = wired_load_hooks();
    load_hooks.global_history_add = record_history;
    // Answers false and launches nothing, so an address with an unknown scheme starts no outside
    // program during a test.
    load_hooks.launch_url_application = [](const std::string&, BrowserWindow*) { return false; };
    register_protocol(&fake_entry);
    pages.clear();
    fetched.clear();
    history.clear();
    builder_text.clear();
    window = browser_window_new(WINDOW_KIND_DOCUMENT);
  }
  void TearDown() override {
    // The order matters: loads are cancelled and the queue is run while the window and the
    // protocol entry still exist, since the tasks refer to both.
    task_cancel_window(window);
    run_all_tasks(1000);
    close_errors_dialog(window);
    browser_window_free(window);
    unregister_protocol(&fake_entry);
    load_hooks = wired_load_hooks();
  }
  // Returns navigate's own result, taken before the tasks are run, so it does not tell how the
  // transfer ended. It expects the queue to become empty and so does not suit an endless page.
  int go(const char* url, int reload = 0) {
    int r = navigate(window, url, NavigateOptions{.reload = reload != 0});
    EXPECT_TRUE(run_all_tasks());
    return r;
  }
  BrowserWindow* window = nullptr;
};

// The start of the host picks the scheme: "ftp." gives ftp, "gopher." gives gopher, other names
// give http. Blanks around the text are dropped, the case of the path is kept, and the colon of a
// port such as ":8080" must not be mistaken for the end of a scheme.
TEST(TypedAddresses, Completion) {
  struct Case {
    const char* typed;
    const char* address;
  } cases[] = {
      {"  www.example.com:8080/Path  ", "http://www.example.com:8080/Path"},
      {"news:comp.lang.c", "news:comp.lang.c"},
      {"ftp.example.com/pub", "ftp://ftp.example.com/pub"},
      {"gopher.example.com", "gopher://gopher.example.com"},
      {"localhost", "http://localhost"},
      {"file:///tmp/x.htm", "file:///tmp/x.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete_typed_address(c.typed), c.address) << c.typed;

  // Only the scheme is lowered. The host keeps its case, an absent path becomes "/", and a news
  // address gets no slash.
  EXPECT_EQ(canonicalise_url("HTTP://Example.COM"), "http://Example.COM/");
  EXPECT_EQ(canonicalise_url("HTTP://h/Some/Path"), "http://h/Some/Path");
  EXPECT_EQ(canonicalise_url("News:Group"), "news:Group");
  EXPECT_EQ(canonicalise_url("HTTPS://Example.COM"), "https://Example.COM/");
  EXPECT_EQ(document_key("http://h/", 0, ""), "http://h/:GET:0:0x0");
  // The key holds address, method, length of the posted data and a number drawn from the data. For
  // "ab" the length is 2, and 0x61 xor 0x62 gives 0x3; a GET has 0 for both. Forms posted to one
  // address with different data can thus be told apart.
  EXPECT_EQ(document_key("http://h/f", 1, "ab"), "http://h/f:POST:2:0x3");
}

TEST_F(Navigation, DeliversTheExactBytesAndBalancesProgress) {
  pages["fake://h/page.html"] = {"text/html", "<p>Hello\r\nworld</p>\n"};
  EXPECT_EQ(go("fake://h/page.html"), 0);
  // CR LF has become one LF. Both bytes lie inside the second block here, at offsets 8 and 9 of
  // the body.
  EXPECT_EQ(builder_text, "<p>Hello\nworld</p>\n");
  ASSERT_NE(window->current_document, nullptr);
  EXPECT_EQ(window->current_document->url, "fake://h/page.html");
  EXPECT_EQ(window->last_content_type, "text/html");
  // Null shows that the progress display opened for the load was closed again. The tests for
  // moved, failed and stopped loads check the same thing.
  EXPECT_EQ(window->progress, nullptr);
  EXPECT_FALSE(window->loading);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].first, "fake://h/page.html");
  LoadWindowState* st = load_state(window);
  ASSERT_EQ(st->session_history.size(), 1u);
  EXPECT_EQ(st->session_history[0].url, "fake://h/page.html");
}

TEST_F(Navigation, EmptyAndFragmentOnlyAddresses) {
  EXPECT_EQ(navigate(window, ""), -1);
  // No document is shown yet, so a bare fragment has no page to refer to and is refused like the
  // empty address.
  EXPECT_EQ(navigate(window, "#top"), -1);
  EXPECT_NE(window->errors_text.find("No URL was specified."), std::string::npos) << window->errors_text;
  EXPECT_FALSE(task_any());
}

TEST_F(Navigation, SecondVisitUsesTheKeptDocument) {
  pages["fake://h/a.html"] = {"text/html", "<p>a"};
  go("fake://h/a.html");
  Document* first = window->current_document;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(fetched.size(), 1u);
  go("fake://h/a.html");
  EXPECT_EQ(fetched.size(), 1u);  // no traffic
  EXPECT_EQ(window->current_document, first);
  // Shown again: it scrolls to the element it was left at, or to the
  // fragment's anchor (element 0 when the page has no such anchor).
  static std::vector<int32_t> scrolled;
  // A static vector keeps its contents when the test is repeated in one process.
  scrolled.clear();
  // The fixture restores load_hooks but not html_hooks, so this hook has to be put back by hand.
  auto saved_scroll = html_hooks.scroll_to_element;
  html_hooks.scroll_to_element = [](BrowserWindow*, int32_t e) {
    scrolled.push_back(e);
    return true;
  };
  first->scroll_element = 7;
  go("fake://h/a.html");
  go("fake://h/a.html#nowhere");
  html_hooks.scroll_to_element = saved_scroll;
  EXPECT_EQ(scrolled, (std::vector<int32_t>{7, 0}));
  EXPECT_EQ(fetched.size(), 1u);
  // A reload goes to the server although the document is kept. `first` may be gone afterwards, so
  // it is not compared again.
  go("fake://h/a.html", 1);
  EXPECT_EQ(fetched.size(), 2u);
  EXPECT_NE(window->current_document, nullptr);
}

TEST_F(Navigation, GoingBackToTheCachedPreviousPage) {
  pages["fake://h/a.html"] = {"text/html", "<p>a"};
  pages["fake://h/b.html"] = {"text/html", "<p>b"};
  go("fake://h/a.html");
  Document* a = window->current_document;
  // Stands for the user scrolling on page a. Leaving the page has to store the value in the
  // document, as the window's own field is needed for page b.
  window->scroll_y = 120;
  go("fake://h/b.html");
  // 0 means kept but not shown; the shown document has 1.
  EXPECT_EQ(a->in_use, 0);
  EXPECT_EQ(a->saved_scroll_y, 120);
  go("fake://h/a.html");
  EXPECT_EQ(fetched.size(), 2u);
  EXPECT_EQ(window->current_document, a);
  EXPECT_EQ(window->scroll_y, 120);
  LoadWindowState* st = load_state(window);
  // a, b and a again make three entries, even though the last visit came from the cache. Only a
  // repeat of the newest entry is dropped.
  ASSERT_EQ(st->session_history.size(), 3u);
  EXPECT_EQ(st->session_history[0].url, "fake://h/a.html");
}

TEST_F(Navigation, PostAnsweredWithAMoveIsRepeatedAsGet) {
  pages["fake://h/form"] = {"", "", "fake://h/thanks.html"};
  pages["fake://h/thanks.html"] = {"text/html", "<p>thanks"};
  navigate(window, "fake://h/form", NavigateOptions{.is_post = true, .post_data = "a=1&b=2", .referer = "fake://h/page"});
  ASSERT_TRUE(run_all_tasks());
  // One navigate gives two requests. The second carries neither the method nor the data of the
  // first, so the form is not posted twice.
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[0], "POST fake://h/form a=1&b=2");
  EXPECT_EQ(fetched[1], "GET fake://h/thanks.html");
  ASSERT_FALSE(history.empty());
  // The address that moved gets an entry of its own under a fixed title, ahead of the page that is
  // finally shown.
  EXPECT_EQ(history[0].first, "fake://h/form");
  EXPECT_EQ(history[0].second, "Document moved");
  ASSERT_NE(window->current_document, nullptr);
  EXPECT_EQ(window->current_document->url, "fake://h/thanks.html");
  EXPECT_EQ(window->progress, nullptr);
}

TEST_F(Navigation, EndlessMovesGiveUp) {
  pages["fake://h/loop1"] = {"", "", "fake://h/loop2"};
  pages["fake://h/loop2"] = {"", "", "fake://h/loop1"};
  go("fake://h/loop1");
  // Each move costs one request, so loop1, loop2, loop1 and so on add up to exactly the limit.
  EXPECT_EQ(fetched.size(), size_t(NAVIGATION_MOVE_LIMIT));
  EXPECT_FALSE(task_any());
  EXPECT_NE(window->errors_text.find("fake://h/loop1"), std::string::npos);
  EXPECT_EQ(window->progress, nullptr);
}

TEST_F(Navigation, FailureKeepsThePreviousDocumentAndSaysSo) {
  pages["fake://h/ok.html"] = {"text/html", "<p>ok"};
  pages["fake://h/broken"] = {"text/html", "", "", true};
  go("fake://h/ok.html");
  Document* ok = window->current_document;
  go("fake://h/broken#frag");
  // This page fails before a converter is chosen, so no new document has taken the place of the
  // old one. The message names the address without its fragment.
  EXPECT_EQ(window->current_document, ok);
  EXPECT_NE(window->errors_text.find("The attempt to load 'fake://h/broken' failed."), std::string::npos)
      << window->errors_text;
  EXPECT_EQ(window->progress, nullptr);
}

TEST_F(Navigation, TransferBrokenMidPageBringsThePreviousPageBack) {
  pages["fake://h/ok.html"] = {"text/html", "<p>ok"};
  // Must be longer than one block for `cut` to take effect: only the 7 bytes "<p>this" are
  // delivered.
  Canned cut{"text/html", "<p>this page breaks off after its first block"};
  cut.cut = true;
  pages["fake://h/cut.html"] = cut;
  go("fake://h/ok.html");
  Document* ok = window->current_document;
  window->scroll_y = 40;
  go("fake://h/cut.html");
  EXPECT_EQ(window->current_document, ok);
  EXPECT_EQ(window->scroll_y, 40);
  EXPECT_EQ(ok->in_use, 1);
  EXPECT_NE(window->errors_text.find("The attempt to load 'fake://h/cut.html' failed."), std::string::npos);
  // A half-received page left in the cache would be shown on the next visit without a request.
  EXPECT_EQ(find_cached_document(window, document_key("fake://h/cut.html", 0, "")), nullptr);
  EXPECT_EQ(window->progress, nullptr);
}

TEST_F(Navigation, UnknownSchemeIsReportedOnce) {
  go("nosuch://h/x");
  EXPECT_NE(window->errors_text.find("does not support the protocol for accessing 'nosuch://h/x'"),
            std::string::npos)
      << window->errors_text;
  // The unknown scheme has its own message; the general one would report the same failure twice.
  EXPECT_EQ(window->errors_text.find("The attempt to load"), std::string::npos);
}

TEST_F(Navigation, ANewNavigationStopsTheRunningOne) {
  pages["fake://h/endless.html"] = {"text/html", "", "", false, true};
  pages["fake://h/next.html"] = {"text/html", "<p>next"};
  navigate(window, "fake://h/endless.html");
  // Enough steps to get the endless load going, as the `loading` check confirms.
  for (int i = 0; i < 20; ++i) task_run_one_step();
  EXPECT_TRUE(window->loading);
  // The queue can only run empty here if navigate has stopped the endless load first.
  go("fake://h/next.html");
  EXPECT_FALSE(window->loading);
  ASSERT_NE(window->current_document, nullptr);
  EXPECT_EQ(window->current_document->url, "fake://h/next.html");
  EXPECT_EQ(window->progress, nullptr);
}

TEST_F(Navigation, ReloadFetchesTheHistoryItemAgain) {
  pages["fake://h/r.html"] = {"text/html", "<p>r"};
  go("fake://h/r.html");
  reload_current(window);
  ASSERT_TRUE(run_all_tasks());
  EXPECT_EQ(fetched.size(), 2u);
  // A reload shows the same history item again and must not add another.
  EXPECT_EQ(load_state(window)->session_history.size(), 1u);
}

TEST_F(Navigation, DownloadThatMovesStillWritesTheFile) {
  std::string dir = test_temp_dir();
  pages["fake://h/get"] = {"", "", "fake://h/file.bin"};
  // The length is given because the text contains a NUL: 3 + 2 + 1 + 3 = 9 bytes. Without it the
  // string would stop after 5.
  std::string body("bin\r\n\0ary", 9);
  pages["fake://h/file.bin"] = {"application/octet-stream", body};
  download_url(window, "fake://h/get", nullptr, (dir + "/out.bin").c_str());
  ASSERT_TRUE(run_all_tasks());
  std::ifstream in(dir + "/out.bin", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The move itself has no body, so the file must come from the second answer, with CR LF and NUL
  // unchanged.
  EXPECT_EQ(got, body);
  EXPECT_EQ(window->current_document, nullptr);  // the shown page is untouched
  EXPECT_EQ(window->progress, nullptr);
}

TEST_F(Navigation, ProgramDrivenLoadsReportTheirResult) {
  // Static, so that the hook lambdas can reach the vectors without capturing anything.
  static std::vector<std::pair<int32_t, int>> results;
  static std::vector<std::string> echoes;
  results.clear();
  echoes.clear();
  load_hooks.dde_transaction_result = [](BrowserWindow*, int32_t t, int ok) { results.emplace_back(t, ok); };
  load_hooks.dde_url_echo = [](BrowserWindow*, const std::string& a) { echoes.push_back(a); };
  pages["fake://h/ok.html"] = {"text/html", "<p>ok"};
  pages["fake://h/bad"] = {"text/html", "", "", true};
  // A number other than zero marks the load as asked for by another program. It comes back with
  // the result, 1 for a finished load and 0 for a failed one.
  window->dde_transaction = 5;
  go("fake://h/ok.html");
  window->dde_transaction = 6;
  go("fake://h/bad");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], std::make_pair(int32_t(5), 1));
  EXPECT_EQ(results[1], std::make_pair(int32_t(6), 0));
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[1], "fake://h/bad");
  // The requester hears of the failure; the window shows no message.
  EXPECT_EQ(window->errors_text.find("The attempt to load"), std::string::npos);
}

TEST_F(Navigation, HiddenContextWindowLoadsAPageForItsRequester) {
  static std::vector<int> results;
  results.clear();
  load_hooks.dde_transaction_result = [](BrowserWindow*, int32_t, int ok) { results.push_back(ok); };
  pages["fake://h/ctx.html"] = {"text/html", "<p>ctx"};
  // A second window beside the fixture's, which TearDown does not know of, so the test frees it
  // itself.
  BrowserWindow* context = browser_window_new(WINDOW_KIND_CONTEXT);
  context->dde_transaction = 9;
  navigate(context, "fake://h/ctx.html", NavigateOptions{.add_to_history = false});
  ASSERT_TRUE(run_all_tasks());
  ASSERT_NE(context->current_document, nullptr);
  EXPECT_EQ(results, std::vector<int>{1});
  EXPECT_EQ(context->progress, nullptr);
  browser_window_free(context);
}

TEST_F(Navigation, SessionHistoryKeepsDistinctNewestFirst) {
  push_session_history(window, "a", 0, "");
  push_session_history(window, "a", 0, "");
  push_session_history(window, "a", 1, "x=1");
  push_session_history(window, "a", 1, "x=2");
  push_session_history(window, "b", 0, "");
  LoadWindowState* st = load_state(window);
  // The second "a" equals the newest entry and is dropped. The posts differ in their data and both
  // stay, giving b, a with x=2, a with x=1 and the plain a.
  ASSERT_EQ(st->session_history.size(), 4u);
  EXPECT_EQ(st->session_history[0].url, "b");
  EXPECT_EQ(st->session_history[1].post_data, "x=2");
  EXPECT_EQ(st->history_position, 0);
  free_session_history(window);
  EXPECT_TRUE(st->session_history.empty());
}

TEST_F(Navigation, SessionHistoryKeepsTheNewestHundred) {
  // Far more than the limit, so old entries are dropped again and again. p3299 down to p3200 are
  // the 100 that remain.
  for (int i = 0; i < 3300; ++i) push_session_history(window, "p" + std::to_string(i), 0, "");
  LoadWindowState* st = load_state(window);
  ASSERT_EQ(st->session_history.size(), SESSION_HISTORY_LIMIT);
  EXPECT_EQ(st->session_history.front().url, "p3299");
  EXPECT_EQ(st->session_history.back().url, "p3200");
  free_session_history(window);
}

}  // namespace
