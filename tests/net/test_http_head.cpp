// Building requests and reading answer heads, without a network.
#include <gtest/gtest.h>

#include <cstring>

#include "core/prefs.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/http.h"
#include "net/netio.h"
#include "net/proxy_hooks.h"
#include "core/browser_window.h"
#include "support/net_env.h"

namespace {

// A chain holding `text` cut into blocks of `block` bytes.
NetBuffer* chain_of(const std::string& text, size_t block = NET_BLOCK_SIZE) {
  NetBuffer* first = net_buffer_new(-1);
  NetBuffer* b = first;
  size_t pos = 0;
  // The body runs at least once, so empty text still gives one block, with no bytes in it. A new
  // block is linked only while text remains, so the chain has no empty tail: 8 bytes in blocks of
  // 3 become 3, 3 and 2. The block size must fit a buffer's data area.
  do {
    size_t n = std::min(block, text.size() - pos);
    std::memcpy(b->data, text.data() + pos, n);
    b->end = int32_t(n);
    pos += n;
    if (pos < text.size()) {
      b->next = net_buffer_new(-1);
      b = b->next;
    }
  } while (pos < text.size());
  // The caller owns the chain and frees it from its first block.
  return first;
}

class HttpHead : public ::testing::Test {
 protected:
  // Tests change the global preferences freely; the whole set is copied here and restored
  // afterwards.
  void SetUp() override { saved_ = prefs; }
  void TearDown() override { prefs = saved_; }
  // Builds a request with a single converter for text/html, the type the expected Accept lines
  // name. The caller owns both the request and its target.
  Request* request_for(const char* url, uint32_t proxy = 0) {
    Request* r = request_new();
    r->target = target_url_new(url);
    r->target->via_proxy = proxy;
    Converter c;
    c.input_type = intern_atom("text/html");
    c.output_format = r->output_format;
    c.construct = net_capture_converter;
    request_add_converter(r, c);
    return r;
  }
  // Consumes the request: the target is freed first, while the request still leads to it, and
  // neither may be used afterwards. Text that could not be made comes back as an empty string.
  std::string sent(Request* r) {
    auto block = build_http_request(r);
    EXPECT_TRUE(block);
    auto text = serialize_http_request(block.get());
    target_url_free(r->target);
    request_free(r);
    return text ? *text : "";
  }
  Prefs saved_;
};

TEST_F(HttpHead, PlainGetIsSentAsWritten) {
  EXPECT_EQ(sent(request_for("http://h/p?q")),
            "GET /p?q HTTP/1.0\r\nAccept: text/html\r\nUser-Agent: The Tarvo/2.1000 Win32 Brevin/6\r\n"
            "Connection: Keep-Alive\r\n\r\n");
}

TEST_F(HttpHead, RequestLineVariants) {
  prefs.http_proxy = "http://proxy:3128/";
  prefs.gopher_proxy = "http://gproxy:3128/";
  struct Case {
    const char* url;
    uint32_t proxy;
    bool reload;
    const char* first_line;
    bool keep_alive;
    bool pragma;
  } cases[] = {
      {"http://h/a b/c d.html", 0, false, "GET /a%20b/c%20d.html HTTP/1.0", true, false},
      {"http://h/x", 0, true, "GET /x HTTP/1.0", true, false},
      {"http://h/x", PROXY_HTTP, false, "GET http://h/x HTTP/1.0", false, false},
      {"http://h/x", PROXY_HTTP, true, "GET http://h/x HTTP/1.0", false, true},
      {"gopher://g/1", PROXY_GOPHER, false, "GET gopher://g/1 HTTP/1.0", true, false},
      {"http://h/a\r\nX: y", 0, false, "GET /a%0D%0AX:%20y HTTP/1.0", true, false},
  };
  for (const Case& c : cases) {
    Request* r = request_for(c.url, c.proxy);
    if (c.reload) r->flags |= REQ_RELOAD;
    std::string text = sent(r);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), c.first_line) << c.url;
    EXPECT_EQ(text.find("Connection: Keep-Alive\r\n") != std::string::npos, c.keep_alive) << c.url;
    EXPECT_EQ(text.find("Pragma: no-cache\r\n") != std::string::npos, c.pragma) << c.url;
    // A line break inside an address must be escaped; sent raw, it would start a header field of
    // its own.
    EXPECT_EQ(text.find("\r\nX: y"), std::string::npos) << c.url;
  }
}

TEST_F(HttpHead, SettingsAddAndRemoveFields) {
  prefs.accept_language = "fi";
  // Takes the Connection field out of the head, while the language and referer add theirs.
  prefs.disable_keepalive = true;
  Request* r = request_for("http://h/");
  r->referer = "http://h/from";
  EXPECT_EQ(sent(r),
            "GET / HTTP/1.0\r\nAccept: text/html\r\nUser-Agent: The Tarvo/2.1000 Win32 Brevin/6\r\n"
            "Accept-Language: fi\r\nReferer: http://h/from\r\n\r\n");
}

TEST_F(HttpHead, LongHeadsGrowInsteadOfFailing) {
  Request* r = request_for("http://h/");
  r->referer = "http://h/" + std::string(20000, 'r');
  std::string text = sent(r);
  EXPECT_GT(text.size(), 20000u);
  // The closing blank line is the last thing written, so finding it shows that nothing was cut off
  // the end.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST_F(HttpHead, StatusLineAndFields) {
  // Blocks of 7 bytes make nearly every line run across a block border.
  NetBuffer* chain = chain_of(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Long: one\r\n\ttwo\r\nno colon here\r\n"
      "Empty:\r\nSpaced  :  value  \r\n\r\nbody",
      7);
  // The order matters, because each reader consumes its part of the chain: first the status line,
  // then the fields up to the blank line, and what remains is the body.
  auto status = read_status_line(chain);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "HTTP/1.0 200 OK");
  EXPECT_EQ(status_code_of(*status), 200);
  auto head = read_response_headers(chain);
  // Five fields go in and three come out: the line without a colon and the field without a value
  // are dropped. The indented line continues X-Long and keeps its tab.
  ASSERT_EQ(head->fields.size(), 3u);
  EXPECT_EQ(head->fields[0].name, "Content-Type");
  EXPECT_EQ(*head->fields[1].value, "one\ttwo");
  EXPECT_EQ(head->fields[2].name, "Spaced");
  EXPECT_EQ(*head->fields[2].value, "value");
  // Names match without regard to case, and the result points into the block itself, so it is
  // valid only as long as the block.
  EXPECT_EQ(find_header(head.get(), "content-type"), &head->fields[0]);
  EXPECT_EQ(find_header(head.get(), "Missing"), nullptr);
  std::string rest;
  EXPECT_TRUE(net_read_line(chain, false, rest));
  EXPECT_EQ(rest, "body");
  net_buffer_free(chain);
}

TEST_F(HttpHead, NoStatusLineConsumesNothing) {
  for (const char* text : {"<HTML>hello</HTML>", "HTTP/1.0 OK\r\n\r\n", "HTT"}) {
    NetBuffer* chain = chain_of(text);
    EXPECT_FALSE(read_status_line(chain)) << text;
    // With nothing consumed, the caller can still read the same bytes as a body that came without
    // a head.
    EXPECT_EQ(chain->read, 0) << text;
    net_buffer_free(chain);
  }
}

TEST_F(HttpHead, Parameters) {
  HeaderField f{"Content-Type", std::string("Text/HTML; Charset=\"ISO-8859-1\""), {}};
  HeaderField p = parse_header_params(f);
  EXPECT_EQ(*p.value, "Text/HTML");
  ASSERT_EQ(p.params.size(), 1u);
  EXPECT_EQ(*p.params[0].separator, ";");
  EXPECT_EQ(*p.params[0].name, "Charset");
  EXPECT_EQ(*p.params[0].value, "ISO-8859-1");

  // The first item has an '=', so it is a parameter and the field has no value of its own. The
  // comma inside the quotes doesn't split, and a bare "x" has a name but no value.
  HeaderField g{"X", std::string("realm=\"a, b\" , stale=false;x"), {}};
  HeaderField q = parse_header_params(g);
  EXPECT_FALSE(q.value);
  ASSERT_EQ(q.params.size(), 3u);
  EXPECT_EQ(*q.params[0].name, "realm");
  EXPECT_EQ(*q.params[0].value, "a, b");
  EXPECT_FALSE(q.params[0].separator);
  EXPECT_EQ(*q.params[1].separator, ",");
  EXPECT_EQ(*q.params[1].value, "false");
  EXPECT_EQ(*q.params[2].separator, ";");
  EXPECT_EQ(*q.params[2].name, "x");
  EXPECT_FALSE(q.params[2].value);
}

TEST_F(HttpHead, DatesInAllThreeForms) {
  time_t a = parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT");
  // Zero is the result for a date that can't be read, so a good date must differ from it.
  EXPECT_NE(a, 0);
  // The two-digit year 94 must be taken as 1994 to give the same time.
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), a);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), a);
  struct tm t {};
  time_t copy = a;
  localtime_r(&copy, &t);
  EXPECT_EQ(t.tm_min, 49);
  EXPECT_EQ(t.tm_mday, 6);
  for (const char* bad : {"Sun, 06 Foo 1994 08:49:37 GMT", "", "no digits", "Sun, 06 Nov", "06 Nov 1994 08"})
    EXPECT_EQ(parse_http_date(bad), 0) << bad;
}

TEST_F(HttpHead, StatusClasses) {
  net_test_init();
  BrowserWindow* w = browser_window_new(WINDOW_KIND_CONTEXT);
  struct Case {
    long code;
    // The expected results with show_server_errors off and on. Most error codes end the load
    // quietly when it is off and return 0 when it is on; 301 and 302 as well as 401 and 402 give
    // the same result either way.
    int32_t quiet, shown;
  } cases[] = {
      {200, 0, 0}, {203, 0, 0}, {204, LOAD_DONE, 0}, {301, LOAD_MOVED, LOAD_MOVED}, {302, LOAD_MOVED, LOAD_MOVED},
      {400, LOAD_DONE, 0}, {401, -401, -401}, {402, -402, -402}, {403, LOAD_DONE, 0}, {404, LOAD_DONE, 0},
      {410, LOAD_DONE, 0}, {100, LOAD_DONE, 0}, {500, LOAD_DONE, 0}, {503, LOAD_DONE, 0}, {600, LOAD_DONE, 0},
      {0, LOAD_DONE, 0},
  };
  for (const Case& c : cases) {
    prefs.show_server_errors = false;
    bool moved = false;
    EXPECT_EQ(classify_status(w, c.code, "http://h/", &moved), c.quiet) << c.code;
    EXPECT_EQ(moved, c.code >= 300 && c.code < 400) << c.code;
    prefs.show_server_errors = true;
    // The moved flag is optional, and null is passed here for every class of code.
    EXPECT_EQ(classify_status(w, c.code, "http://h/", nullptr), c.shown) << c.code;
  }
  browser_window_free(w);
}

TEST_F(HttpHead, ResponseFieldsGoIntoTheRequest) {
  Request* r = request_for("http://h/dir/file.html");
  HeaderBlock head;
  head.add("Connection", std::string("keep-alive"));
  head.add("Content-Type", std::string("Text/HTML; Charset=\"ISO-8859-1\"; boundary=zz"));
  head.add("Content-Length", std::string("1234"));
  head.add("Last-Modified", std::string("Sun, 06 Nov 1994 08:49:37 GMT"));
  // A relative location replaces the last part of the request's address, so "other.html" lands in
  // /dir/.
  head.add("Location", std::string("other.html"));
  apply_response_headers(r, &head);
  EXPECT_TRUE(r->keep_alive);
  // The content type is matched in lower case, while the charset keeps the case it was sent in.
  EXPECT_EQ(r->content_type, intern_atom("text/html"));
  EXPECT_EQ(r->charset, intern_atom("ISO-8859-1"));
  EXPECT_EQ(r->boundary, intern_atom("zz"));
  EXPECT_EQ(r->expected_length, 1234);
  EXPECT_EQ(r->last_modified, int32_t(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT")));
  EXPECT_EQ(r->target->address, "http://h/dir/other.html");

  // A head with neither charset nor Connection: the charset falls back to iso-8859-1 and the
  // connection is not kept.
  HeaderBlock bare;
  prefs.default_charset = "";
  Request* r2 = request_for("http://h/x.html");
  bare.add("Content-Type", std::string("text/plain"));
  apply_response_headers(r2, &bare);
  EXPECT_EQ(r2->charset, intern_atom("iso-8859-1"));
  EXPECT_FALSE(r2->keep_alive);
  for (Request* q : {r, r2}) {
    target_url_free(q->target);
    request_free(q);
  }
}

TEST_F(HttpHead, ReadLineRules) {
  struct Case {
    const char* text;
    // With join set, a following line that starts with a tab is appended, tab included. An empty
    // line is not continued, so the blank line that closes a head stays a line of its own.
    bool join;
    bool ok;
    const char* line;
  } cases[] = {
      {"abc\r\ndef", false, true, "abc"},
      {"abc\ndef", false, true, "abc"},
      {"abc\n\tdef\nx", true, true, "abc\tdef"},
      {"abc\n\tdef\nx", false, true, "abc"},
      {"\n\tx", true, true, ""},
      {"no end", false, true, "no end"},
      {"", false, true, ""},
  };
  for (const Case& c : cases) {
    // Every text is read in blocks of 1, 3 and full size, so that line ends and continuations also
    // fall on block borders.
    for (size_t block : {size_t(1), size_t(3), size_t(NET_BLOCK_SIZE)}) {
      NetBuffer* chain = chain_of(c.text, block);
      std::string line;
      EXPECT_EQ(net_read_line(chain, c.join, line), c.ok) << c.text;
      EXPECT_EQ(line, c.line) << c.text << " in blocks of " << block;
      net_buffer_free(chain);
    }
  }
  // The length of 6 keeps the zero byte in the text; a line holding one is refused.
  NetBuffer* chain = chain_of(std::string("ab\0cd\n", 6));
  std::string line;
  EXPECT_FALSE(net_read_line(chain, false, line));
  net_buffer_free(chain);
}

TEST_F(HttpHead, HighBitSniffing) {
  std::string text(30, 'a');
  // Index 19 is the twentieth byte and the last one that counts. The same kind of byte at index 20
  // must go unnoticed.
  text[19] = char(0x80);
  NetBuffer* chain = chain_of(text);
  EXPECT_TRUE(has_high_bit_bytes(chain));
  chain->data[19] = 'a';
  chain->data[20] = char(0xFF);
  EXPECT_FALSE(has_high_bit_bytes(chain));
  net_buffer_free(chain);
}

}  // namespace
