/*
 * Performs one HTTP/1.0 load as a chain of states dispatched by http_load_step. Control runs from
 * building the request and passing it to preprocess_request, through host lookup, connecting, an
 * optional proxy tunnel and secure handshake, to sending, reading the head and streaming the body
 * into a converter, or serving the copy in the disk cache instead. Work that may wait is pushed as
 * a callee that leaves its outcome in the HttpLoad, mostly in step_result, for the state named by
 * the return value; states that need no waiting call the next one directly. The socket and chain
 * belong to the HttpLoad or, while held_by_connection is set, to the window's kept Connection, and
 * every release goes by that flag. The functions for headers, dates and status codes keep no state
 * of the load.
 */
#include "net/http.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "load/cache/disk_cache.h"
#include "load/convert.h"
#include "load/mime_types.h"
#include "load/net_to_text.h"
#include "load/protocol.h"
#include "net/proxy_hooks.h"
#include "net/secure_connection.h"
#include "net/socket_api.h"
#include "core/url.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "core/runtime.h"

namespace {

// Limits how often state_connected tries again when Windows Sockets reports that it has no buffer
// space.
constexpr int MAX_CONNECT_ATTEMPTS = 32;
// Reads of up to 64 KB one body step may make while data is there.
constexpr int BODY_READS_PER_STEP = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes that would end a header line or the request line early never go
// out as they are: an address or referer from a page cannot add fields.
std::string escape_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // As unsigned values, bytes from 0x80 up stay out of the control range and pass unchanged.
  for (unsigned char c : text) {
    if (c == ' ') {
      out += "%20";
    } else if (c < 0x20 || c == 0x7F) {
      // Room for three characters such as "%0D" and the closing NUL.
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// For header values, where blanks are legal and must stay. Only the characters that could end the
// field are removed, so a value with a line break in it continues on the same line.
std::string strip_line_breaks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

// Writes parameters depth first, each after its own separator and a blank. after_something tells
// whether text already precedes on the line; if not, the first parameter gets neither. The value
// "text/html" with the parameter ";", "q", "0.500" gives "text/html; q=0.500".
void write_params(std::string& out, const std::vector<HeaderParam>& params, bool after_something) {
  for (const HeaderParam& p : params) {
    if (after_something) {
      if (p.separator) out += *p.separator;
      out += ' ';
    }
    if (p.name) out += *p.name;
    if (p.name && p.value) out += '=';
    if (p.value) out += *p.value;
    after_something = true;
    write_params(out, p.sub, true);
  }
}

}  // namespace

bool is_secure_address(const std::string& address) { return str_starts_with_nocase(address, "https:"); }

// The reference points into the fields vector, so it holds only until the next add.
HeaderField& HeaderBlock::add(const std::string& name, const std::optional<std::string>& value) {
  fields.push_back(HeaderField{name, value, {}});
  return fields.back();
}

// Null only when the request or its target is missing. A proxy gets the full address in the
// request line, a server just the path with its query, or "/" when the address has none.
std::unique_ptr<HeaderBlock> build_http_request(Request* request) {
  if (!request || !request->target) return nullptr;
  auto block = std::make_unique<HeaderBlock>();
  uint32_t kind = request->target->via_proxy;
  block->proxied = kind != PROXY_DIRECT;
  if (request->method == METHOD_POST) block->body = request->post_data;
  std::string address = escape_controls(request->target->address);
  block->uri = block->proxied ? address : url_parse(address, "", URL_PATH | URL_PUNCT);
  if (block->uri.empty()) block->uri = "/";
  block->method = request->method == METHOD_NONE ? "GET" : method_name(request->method);
  block->version = "HTTP/1.0";
  // For the proxy kinds in this range the host comes from the proxy setting, otherwise from the
  // address. connect_preparation applies the same rule when it picks the host to look up, so the
  // two must change together.
  std::string host_of = (kind >= PROXY_HTTP && kind <= PROXY_FTP) ? proxy_setting(kind) : request->target->address;
  block->connect_host = url_parse(host_of, "", URL_HOST);

  for (const Converter& c : request->converters) {
    // Only converters that lead to the output this load wants are offered to the server.
    if (c.output_format != request->output_format) continue;
    HeaderField& f = block->add("Accept", std::string(atom_text(c.input_type)));
    // HTTP takes a missing q as 1, so it is written only when it differs, for example as
    // "q=0.500".
    if (c.quality != 1.0f) {
      HeaderParam q;
      q.separator = ";";
      q.name = "q";
      q.value = str_format("%.3f", double(c.quality));
      f.params.push_back(q);
    }
  }
  block->add("User-Agent", std::string(user_agent));
  if (!prefs.accept_language.empty()) block->add("Accept-Language", strip_line_breaks(prefs.accept_language));
  if (!prefs.disable_keepalive && kind != PROXY_HTTP) block->add("Connection", std::string("Keep-Alive"));
  // What a secure page links to is nobody's business on a plain connection.
  if (!request->referer.empty() && !(is_secure_address(request->referer) && !is_secure_address(request->target->address)))
    block->add("Referer", strip_line_breaks(request->referer));
  // A proxy could answer a reload from its own copy; this asks it to go to the server.
  if (block->proxied && (request->flags & REQ_RELOAD)) block->add("Pragma", std::string("no-cache"));
  if (request->method == METHOD_POST) {
    block->add("Content-type", strip_line_breaks(atom_text(request->content_type)));
    // Written as 0 when there is no body, so the server does not wait for one.
    block->add("Content-length", str_format("%ld", long(block->body ? block->body->size() : 0)));
  }
  return block;
}

// Writes the request line, the fields in the order they were added, an empty line and the body.
// Nothing comes back for a null block, which state_connected treats as a failed load.
std::optional<std::string> serialize_http_request(const HeaderBlock* block) {
  if (!block) return std::nullopt;
  std::string out;
  out.reserve(8192 + (block->body ? block->body->size() : 0));
  out += block->method + " " + block->uri + " " + block->version + "\r\n";
  for (const HeaderField& f : block->fields) {
    out += f.name + ": ";
    if (f.value) out += *f.value;
    write_params(out, f.params, f.value.has_value());
    out += "\r\n";
  }
  out += "\r\n";
  // The CR LF after the body is not counted in Content-length, which holds the size of the body
  // alone.
  if (block->body) out += *block->body + "\r\n";
  return out;
}

// Peeks at up to 20 unread bytes, across block borders, and takes the line off the chain only when
// it begins with "HTTP/" and a number follows the version. Otherwise the chain stays untouched, so
// state_head can show an answer without a head from its first byte.
std::optional<std::string> read_status_line(NetBuffer* chain) {
  if (!chain) return std::nullopt;
  // 20 characters and a NUL; the zero fill ends the text for sscanf.
  char first[21] = {};
  int n = 0;
  for (const NetBuffer* b = chain; b && n < 20; b = b->next)
    for (int32_t i = b->read; i < b->end && n < 20; ++i) first[n++] = b->data[i];
  if (!str_starts_with_nocase(std::string_view(first, size_t(n)), "HTTP/")) return std::nullopt;
  char version[21];
  int code;
  if (sscanf(first, "%20s%d", version, &code) != 2) return std::nullopt;
  std::string line;
  if (!net_read_line(chain, false, line)) return std::nullopt;
  return line;
}

// Gives 0 when no number follows the version. An empty line, as in a load that got no status line,
// also gives 0 and so never equals 200 in response_cacheable.
long status_code_of(const std::string& status_line) {
  char version[21];
  long code = 0;
  if (sscanf(status_line.c_str(), "%20s%ld", version, &code) != 2) return 0;
  return code;
}

// Reads through the empty line that ends the head, which leaves the chain at the first byte of the
// body. Lines without a colon, a name or a value are skipped. Repeated names are all kept, and
// find_header returns the first. A null chain gives an empty block, not null.
std::unique_ptr<HeaderBlock> read_response_headers(NetBuffer* chain) {
  auto block = std::make_unique<HeaderBlock>();
  std::string line;
  while (chain && net_read_line(chain, true, line) && !line.empty()) {
    // Only the first colon separates, so "Date: 10:20" keeps "10:20" as its value.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = trim_space(std::string_view(line).substr(0, colon));
    std::string value = trim_space(std::string_view(line).substr(colon + 1));
    // Leading blanks too: trim_space only cuts the end of a copy.
    size_t a = name.find_first_not_of(" \t");
    name = a == std::string::npos ? "" : name.substr(a);
    a = value.find_first_not_of(" \t");
    value = a == std::string::npos ? "" : value.substr(a);
    if (!name.empty() && !value.empty()) block->add(name, value);
  }
  return block;
}

// Names compare without regard to case, as HTTP requires. A null block is allowed, which
// start_body relies on for answers without a head. The pointer goes into the fields vector and is
// lost when a field is added.
HeaderField* find_header(HeaderBlock* block, const char* name) {
  if (!block || !name) return nullptr;
  for (HeaderField& f : block->fields)
    if (str_equal_nocase(f.name, name)) return &f;
  return nullptr;
}

// Splits "text/html; charset=utf-8" into the value "text/html" and a parameter with separator ";",
// name "charset" and value "utf-8". The separator is stored with the parameter that follows it,
// which is where write_params puts it back. The given field is not changed.
HeaderField parse_header_params(const HeaderField& field) {
  HeaderField out;
  out.name = field.name;
  const std::string text = field.value ? *field.value : std::string();
  size_t n = text.size(), p = 0;
  auto skip_blanks = [&] {
    while (p < n && is_blank(text[p])) ++p;
  };
  auto trim_end = [](std::string s) {
    while (!s.empty() && is_blank(s.back())) s.pop_back();
    return s;
  };
  skip_blanks();
  size_t start = p;
  while (p < n && text[p] != ',' && text[p] != ';' && !is_blank(text[p]) && text[p] != '=') ++p;
  std::optional<std::string> separator;
  // With "max-age=5" the first word turns out to be a parameter name, so scanning goes back to its
  // start and out.value stays unset.
  if (p < n && text[p] == '=') {
    p = start;  // no value: the whole text is parameters
  } else {
    out.value = text.substr(start, p - start);
    if (p < n && (text[p] == ',' || text[p] == ';')) separator = std::string(1, text[p++]);
  }
  while (p < n) {
    skip_blanks();
    if (p >= n) break;
    // Reached when a blank stands before the separator, as in "text/html ; q=1", or when two
    // separators follow each other. The last one counts, and no empty parameter is made.
    if (text[p] == ',' || text[p] == ';') {
      separator = std::string(1, text[p++]);
      continue;
    }
    HeaderParam param;
    param.separator = separator;
    separator.reset();
    size_t name_start = p;
    while (p < n && text[p] != '=' && text[p] != ',' && text[p] != ';') ++p;
    param.name = trim_end(text.substr(name_start, p - name_start));
    if (p < n && text[p] == '=') {
      ++p;
      skip_blanks();
      if (p < n && text[p] == '"') {
        // Quoted text may hold "," or ";", so only the next quote ends it. Without a closing quote
        // the rest of the text is the value.
        size_t close = text.find('"', p + 1);
        if (close == std::string::npos) close = n;
        param.value = text.substr(p + 1, close - p - 1);
        p = close < n ? close + 1 : n;
        skip_blanks();
      } else {
        size_t value_start = p;
        while (p < n && text[p] != ',' && text[p] != ';') ++p;
        param.value = trim_end(text.substr(value_start, p - value_start));
      }
    }
    if (p < n && (text[p] == ',' || text[p] == ';')) separator = std::string(1, text[p++]);
    out.params.push_back(param);
  }
  return out;
}

namespace {

// A cursor over a NUL-terminated text. Nothing resets failed, and at the end p stays on the NUL,
// so several skips can run in a row with one check after them.
struct DateScanner {
  const char* p;
  bool failed = false;
  template <typename Pred>
  void skip_to(Pred pred) {
    while (*p && !pred(*p)) ++p;
    if (!*p) failed = true;
  }
  // Consumes the whole run of digits but counts only the first nine, which keeps the value below
  // 1,000,000,000 and within a 32-bit long. Without a digit at p it returns 0 and does not move.
  long number() {
    long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (digits++ < 9) v = v * 10 + (*p - '0');
      ++p;
    }
    return v;
  }
  // Returns 0 to 11, as tm_mon wants it. Three letters decide, so "Nov" and "November" both give
  // 10; p moves past those three only, and the callers skip the rest. strnlen keeps the comparison
  // from running past the end of a short text.
  int month() {
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
      if (str_starts_with_nocase(std::string_view(p, strnlen(p, 3)), names[i])) {
        p += 3;
        return i;
      }
    failed = true;
    return -1;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' '; }

}  // namespace

// Reads the date forms HTTP allows: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37
// GMT" and "Sun Nov  6 08:49:37 1994". Returns 0 for a missing or unreadable date, which callers
// treat as no date.
time_t parse_http_date(const char* text) {
  if (!text) return 0;
  DateScanner s{text};
  struct tm t {};
  long year = 0;
  s.skip_to(is_digit);
  if (s.failed) return 0;
  t.tm_mday = int(s.number());
  const char* after_day = s.p;
  while (*s.p && !is_letter(*s.p)) ++s.p;
  // Stops at the first part that is missing and leaves s.failed set, which the caller must check
  // afterwards.
  auto read_clock = [&] {
    s.skip_to(is_digit);
    if (s.failed) return;
    t.tm_hour = int(s.number());
    s.skip_to([](char c) { return c == ':'; });
    s.skip_to(is_digit);
    if (s.failed) return;
    t.tm_min = int(s.number());
    s.skip_to([](char c) { return c == ':'; });
    s.skip_to(is_digit);
    if (s.failed) return;
    t.tm_sec = int(s.number());
  };
  if (*s.p) {
    t.tm_mon = s.month();
    if (s.failed) return 0;
    s.skip_to(is_digit);
    if (s.failed) return 0;
    year = s.number();
    s.skip_to(is_space);
    if (s.failed) return 0;
    read_clock();
    if (s.failed) return 0;
  } else {
    (void)after_day;
    // Starts over: the first blank ends the weekday, and the next letter begins the month.
    s.p = text;
    s.skip_to(is_space);
    s.skip_to(is_letter);
    if (s.failed) return 0;
    t.tm_mon = s.month();
    if (s.failed) return 0;
    s.skip_to(is_digit);
    if (s.failed) return 0;
    t.tm_mday = int(s.number());
    s.skip_to(is_space);
    if (s.failed) return 0;
    read_clock();
    if (s.failed) return 0;
    s.skip_to(is_space);
    s.skip_to(is_digit);
    if (s.failed) return 0;
    year = s.number();
  }
  // tm_year counts from 1900, so 94 and 1994 both become 94.
  t.tm_year = year < 100 ? int(year) : int(year - 1900);
  t.tm_isdst = 0;
  time_t result = mktime(&t);
  // mktime returns -1 for a time it cannot represent; callers know only 0 as no date.
  return result == time_t(-1) ? 0 : result;
}

// Returns STATUS_SHOW_BODY when the answer's body is to be shown, LOAD_DONE when a message to the
// user has taken its place, or a LOAD_ code that state_head acts on. A 404 gives the first with
// prefs.show_server_errors set and the second without it. moved may be null and is only ever set
// to true.
int32_t classify_status(BrowserWindow* window, long code, const std::string& address, bool* moved) {
  bool show = prefs.show_server_errors;
  const char* url = address.c_str();
  auto message = [&](int id) -> int32_t {
    if (show) return STATUS_SHOW_BODY;
    report_error(window, id, url);
    return LOAD_DONE;
  };
  if (code >= 200 && code < 300) return code == 204 ? message(TXT_NO_CONTENT) : STATUS_SHOW_BODY;
  if (code >= 300 && code < 400) {
    if (moved) *moved = true;
    return LOAD_MOVED;
  }
  if (code == 400) return message(TXT_INVALID_REQUEST);
  if (code == 401) return LOAD_UNAUTHORIZED;
  if (code == 402) return LOAD_PAYMENT_REQUIRED;
  if (code == 403) return message(TXT_FORBIDDEN);
  if (code == 404) return message(TXT_SERVER_NOT_FOUND);
  if (code >= 500 && code < 600) return message(TXT_SERVER_PROBLEM);
  return message(TXT_UNEXPECTED_RESPONSE);
}

// Copies the head into the Request. keep_alive and content_type are set on each call, while other
// values stay as they were when their field is absent. Location is applied before the type is
// guessed from the name, so the guesses use the target as it stands after the rewrite.
void apply_response_headers(Request* request, HeaderBlock* response) {
  if (!request || !response) return;
  HeaderField* f = find_header(response, "Connection");
  request->keep_alive = f && f->value && str_equal_nocase(*f->value, "Keep-Alive");
  Atom type = NO_ATOM;
  if ((f = find_header(response, "Content-Type")) != nullptr) {
    HeaderField parsed = parse_header_params(*f);
    if (parsed.value) type = intern_atom(str_lower_ascii(*parsed.value));
    // The default charset stands in until a charset parameter is found; charset_given tells the
    // two cases apart.
    request->charset = intern_atom(prefs.default_charset.empty() ? "iso-8859-1" : prefs.default_charset);
    request->charset_given = false;
    for (const HeaderParam& p : parsed.params) {
      if (!p.name || !p.value) continue;
      if (str_equal_nocase(*p.name, "charset")) {
        request->charset = intern_atom(*p.value);
        request->charset_given = true;
      }
      else if (str_equal_nocase(*p.name, "boundary")) request->boundary = intern_atom(*p.value);
    }
  }
  if ((f = find_header(response, "Content-Length")) != nullptr && f->value) {
    long length = std::strtol(f->value->c_str(), nullptr, 10);
    // 0 stands for an unknown length, and text without a number, negative values and values above
    // INT32_MAX all end there. A genuine "0" does too, which is why start_body looks at the field
    // again.
    request->expected_length = length > 0 && length <= INT32_MAX ? int32_t(length) : 0;
  }
  if ((f = find_header(response, "Last-Modified")) != nullptr && f->value)
    request->last_modified = int32_t(parse_http_date(f->value->c_str()));
  if ((f = find_header(response, "Expires")) != nullptr && f->value)
    request->expires = int32_t(parse_http_date(f->value->c_str()));
  if ((f = find_header(response, "Content-Transfer-Encoding")) != nullptr && f->value)
    request->encoding = intern_atom(str_lower_ascii(*f->value));
  if ((f = find_header(response, "Location")) != nullptr && f->value && request->target) {
    // A relative Location is taken relative to the address that moved.
    std::string where = url_parse(*f->value, request->target->address, URL_ALL);
    target_url_rewrite(request->target, (where.empty() ? *f->value : where).c_str());
  }
  Atom plain = intern_atom(TYPE_PLAIN), octet = intern_atom(TYPE_OCTET_STREAM);
  // Through a proxy, plain text and octet stream count as vague answers. The name in the address
  // may replace them, but only with a type that is neither of the two.
  if (request->target && request->target->via_proxy != PROXY_DIRECT && (type == plain || type == octet)) {
    TypeAndEncoding by_name = type_from_name(request->target->address.c_str());
    if (by_name.type != plain && by_name.type != octet && by_name.type != NO_ATOM) {
      type = by_name.type;
      request->encoding = by_name.encoding;
    }
  }
  if (type == NO_ATOM && request->target) {
    TypeAndEncoding by_name = type_from_name(request->target->address.c_str());
    type = by_name.type;
    if (by_name.encoding != NO_ATOM) request->encoding = by_name.encoding;
  }
  request->content_type = type;
}

// Used when the answer has no status line, so the name in the address is the main clue. If that
// gives only octet stream and the first bytes have no high bit set, the answer is taken for HTML.
// The block is only looked at, so no byte is lost to the body.
Atom type_without_head(Request* request, const NetBuffer* first_block) {
  TypeAndEncoding by_name = type_from_name(request && request->target ? request->target->address.c_str() : "");
  if (by_name.type == intern_atom(TYPE_OCTET_STREAM) && !has_high_bit_bytes(first_block))
    return intern_atom(TYPE_HTML);
  if (request && by_name.encoding != NO_ATOM) request->encoding = by_name.encoding;
  return by_name.type;
}

bool window_holds_http_connection(BrowserWindow* window) {
  return window && window->connection && window->connection->kind == CONNECTION_HTTP;
}

// ---- the load ----

namespace {

// A returned value names the state to run once the pushed callee has ended. HTTP_CONNECT, for
// example, is returned while the lookup runs and means that its result is in.
enum : int32_t {
  HTTP_CONNECT = 1,
  HTTP_CONNECTED = 2,
  HTTP_SENT = 3,
  HTTP_HEAD = 4,
  HTTP_BODY = 6,
  HTTP_AUTH_STEP = 8,
  HTTP_MODAL_DONE = 12,
  HTTP_SECURED = 14,
  HTTP_FROM_CACHE = 16,
  HTTP_TUNNEL_ASKED = 18,
  HTTP_TUNNEL_OPEN = 20,
};

// open_status counts the texts pushed and not yet popped, so that finish can take down what
// remains.
void push_status(HttpLoad* h, int id) {
  if (!h->window) return;
  progress_push(h->window, -1, load_text(id));
  ++h->open_status;
}

// Does nothing when no text is open, which is the case for a load without a window.
void pop_status(HttpLoad* h) {
  if (h->open_status <= 0) return;
  if (h->window) progress_pop(h->window);
  --h->open_status;
}

Connection* connection_of(HttpLoad* h) { return h->window ? h->window->connection : nullptr; }

// Lets go of the exchange's socket and chain: closed and freed unless the
// window's Connection holds them, and the Connection itself is closed when
// what is left on the wire would confuse the next answer.
void release_exchange(HttpLoad* h) {
  Connection* c = connection_of(h);
  if (h->held_by_connection) {
    // The Connection may have been given another socket in the meantime; then it is no longer this
    // load's to close or to free for others.
    if (c && c->socket == h->socket) {
      // body_complete has to be settled before this call: only a connection whose answer was read
      // to its end can carry the next request.
      if (h->body_complete) c->in_use = false;
      else close_connection(c);
    }
  } else {
    if (h->socket != INVALID_SOCKET_HANDLE) {
      // Comes before closesocket, as the system may hand out the same handle again as soon as it
      // is closed.
      forget_socket(h->socket);
      socket_api.closesocket(h->socket);
    }
    net_buffer_free(h->chain);
  }
  // Reset so that a restart after a 401 can run the connecting states from the beginning; tunneled
  // is reset by connect_preparation.
  h->socket = INVALID_SOCKET_HANDLE;
  h->chain = nullptr;
  h->held_by_connection = false;
  h->reused = false;
  h->secured = false;
}

int32_t finish(HttpLoad* h, LoadFrame* frame, int32_t result) {
  *frame->result = result;
  release_exchange(h);
  while (h->open_status > 0) pop_status(h);
  if (frame->request) frame->request->expected_length = 0;
  return STEP_DONE;
}

// A failure of the network itself, which the page may retry later.
int32_t network_failure(HttpLoad* h, LoadFrame* frame, int32_t result) {
  if (frame->request) frame->request->flags |= REQ_NETWORK_FAILED;
  return finish(h, frame, result);
}

// The module's repeat with the user runs as a callee; its answer lands in
// the load's modal slots before `next` runs.
int32_t push_modal(HttpLoad* h, SpmModalStep* modal, int32_t next) {
  // The slots are emptied before the modal step gets pointers to them: a preset failure covers a
  // step that stores nothing, and an earlier replacement would otherwise leak.
  h->modal_verdict = SPM_STEP_FAILED;
  delete h->modal_replacement;
  h->modal_replacement = nullptr;
  modal->verdict_out = &h->modal_verdict;
  modal->replacement_out = &h->modal_replacement;
  task_push(step_run_task_dialog, modal, spm_modal_step_release);
  return next;
}

// Works out whom to connect to and pushes the lookup. Runs again for a restart after
// authentication, so it resets what depends on the target. host is the name looked up, secure_host
// the server's name for the handshake, and tunnel_target the server a proxy is asked to reach.
int32_t connect_preparation(HttpLoad* h, LoadFrame* frame) {
  Request* r = frame->request;
  if (h->verdict == SPM_ENVELOPE) {
    std::string text = format_message(TXT_SPM_ENVELOPE, h->verdict_module.c_str(), nullptr) + format_message(TXT_SPM_ENVELOPE_UNSUPPORTED, app_name, nullptr) +
                       load_text(TXT_SPM_ENVELOPE_ABORTED);
    report_error(h->window, TXT_JOIN, text.c_str(), "");
    return finish(h, frame, LOAD_BAD_REQUEST);
  }
  r->expected_length = 0;
  if (!r->target || r->target->address.empty()) return finish(h, frame, LOAD_BAD_REQUEST);
  uint32_t kind = r->target->via_proxy;
  h->secure = is_secure_address(r->target->address);
  // The scheme rule gives a secure address no proxy kind (its proxy is a
  // tunnel, below); one that has a kind all the same is refused rather
  // than sent to a proxy in the clear.
  if (h->secure && kind != PROXY_DIRECT) {
    report_error(h->window, TXT_SECURE_FAILED, url_parse(r->target->address, "", URL_HOST).c_str());
    return finish(h, frame, LOAD_FAILED);
  }
  h->port = socket_api.htons(h->secure ? 443 : 80);
  std::string host_of = (kind >= PROXY_HTTP && kind <= PROXY_FTP) ? proxy_setting(kind) : r->target->address;
  h->host = url_parse(host_of, "", URL_HOST);
  // Cuts off a port: "h:8443" gives "h". Without a colon find returns npos and the whole name is
  // taken.
  h->secure_host = h->host.substr(0, h->host.find(':'));
  h->tunnel_target.clear();
  h->tunneled = false;
  std::string tunnel = h->secure ? secure_tunnel_proxy(r->target->address) : std::string();
  if (!tunnel.empty()) {
    // The proxy only passes bytes on: the certificate is still the server's.
    h->tunnel_target = h->host.find(':') == std::string::npos ? h->host + ":443" : h->host;
    // Overwrites host, so tunnel_target has to be built first: a host "h" has become "h:443"
    // there.
    h->host = url_parse(tunnel, "", URL_HOST);
    h->port = socket_api.htons(80);
  }
  auto* lookup = new LookupRequest;
  lookup->list = &h->list;
  lookup->port = &h->port;
  lookup->host = h->host;
  lookup->result = &h->step_result;
  // Preset to failure before the push, so a callee that ends without storing a result is not taken
  // for a success.
  h->step_result = -1;
  task_push(lookup_host_step, lookup);
  return HTTP_CONNECT;
}

int32_t state_connected(HttpLoad* h, LoadFrame* frame);

// Takes the window's kept connection when it fits, otherwise pushes a new connect. Also called
// again by the retry paths, which rely on the address list of the first lookup still being in
// h->list.
int32_t state_connect(HttpLoad* h, LoadFrame* frame) {
  if (h->step_result < 0) return network_failure(h, frame, LOAD_FAILED);
  push_status(h, TXT_CONNECTING_HTTP);
  Connection* c = connection_of(h);
  if (c && c->in_use) c = nullptr;  // another load's answer is on it: use a socket of our own
  // A kept tunnel may lead to another port of the same server name.
  if (c && !h->tunnel_target.empty()) {
    close_connection(c);
    c = nullptr;
  }
  // The peer must be among the addresses just found, port and security must agree, and the
  // connection must still be alive. A secure one must also have been made for the same name;
  // otherwise two names sharing an address would share a connection whose handshake was done for
  // only one of them.
  if (c && c->kind == CONNECTION_HTTP && address_in_list(c->peer, &h->list) && c->port == h->port &&
      c->secure == h->secure && (!h->secure || str_equal_nocase(c->host, h->secure_host)) &&
      connection_alive(c->socket) == 0) {
    // Claimed at once, so that another load in this window opens a socket of its own.
    c->in_use = true;
    h->socket = c->socket;
    if (!c->chain) c->chain = net_buffer_new(c->socket);
    h->chain = c->chain;
    if (h->chain) {
      // Whatever an earlier answer left unread is not part of this one.
      net_buffer_free(h->chain->next);
      h->chain->next = nullptr;
      // The first block is emptied rather than freed, because the Connection and this load both
      // point to it.
      h->chain->read = h->chain->end = 0;
    }
    h->answered = c->peer;
    h->held_by_connection = true;
    h->reused = true;
    h->step_result = 0;
    return state_connected(h, frame);
  }
  // An idle connection that does not fit is closed here, which lets start_body store the new one
  // in its place.
  if (c) close_connection(c);
  ++h->connect_attempts;
  auto* connect = new ConnectRequest;
  connect->socket = &h->socket;
  connect->list = &h->list;
  connect->port = h->port;
  connect->result = &h->step_result;
  connect->answered = &h->answered;
  h->step_result = -1;
  task_push(connect_step, connect);
  return HTTP_CONNECTED;
}

// The hub of the connecting phase, entered after the connect, after the tunnel opens, after the
// handshake and directly for a reused connection. The flags tunneled, secured and reused show what
// is already done, which gives the order tunnel, handshake, request. A reused connection has the
// first two behind it.
int32_t state_connected(HttpLoad* h, LoadFrame* frame) {
  pop_status(h);
  if (h->step_result < 0) {
    // No connection was made, so release_exchange must find no socket to close.
    h->socket = INVALID_SOCKET_HANDLE;
    if (socket_api.WSAGetLastError() == WSAENOBUFS && h->connect_attempts < MAX_CONNECT_ATTEMPTS) {
      h->step_result = 0;
      return state_connect(h, frame);
    }
    return network_failure(h, frame, socket_error_result());
  }
  push_status(h, TXT_CONNECTING_HTTP);
  if (!h->tunnel_target.empty() && !h->reused && !h->tunneled) {
    // This goes to the proxy ahead of the handshake and names only the server to be reached; the
    // real request is sent once the connection is secured.
    h->request_text = "CONNECT " + h->tunnel_target + " HTTP/1.0\r\nHost: " + h->tunnel_target +
                      "\r\nUser-Agent: " + user_agent + "\r\n\r\n";
    push_send_all(h->socket, h->request_text, &h->step_result);
    return HTTP_TUNNEL_ASKED;
  }
  if (h->secure && !h->reused && !h->secured) {
    auto* secure = new SecureRequest;
    secure->socket = h->socket;
    secure->host = h->secure_host;
    secure->result = &h->step_result;
    h->step_result = -1;
    task_push(secure_connection_step, secure);
    return HTTP_SECURED;
  }
  // request_block may have been replaced since it was built, so the form data is put in again.
  if (frame->request->method == METHOD_POST) h->request_block->body = frame->request->post_data;
  std::optional<std::string> text = serialize_http_request(h->request_block.get());
  if (!text) return finish(h, frame, LOAD_FAILED);
  h->request_text = std::move(*text);
  push_send_all(h->socket, h->request_text, &h->step_result);
  return HTTP_SENT;
}

// Reads a response head from the socket (on the chain already begun, if
// any) and goes on in `next`.
int32_t read_head_then(HttpLoad* h, LoadFrame* frame, int32_t next) {
  // A reused connection brings its chain along; a new one gets it here.
  if (!h->chain) {
    h->chain = net_buffer_new(h->socket);
    if (!h->chain) {
      report_error(h->window, TXT_NO_MEMORY_TASK);
      return finish(h, frame, LOAD_NO_MEMORY);
    }
  }
  auto* head = new HeadRequest;
  head->first = h->chain;
  head->result = &h->step_result;
  h->step_result = -1;
  task_push(read_head_step, head);
  return next;
}

// The tunnel request went out: read the proxy's answer.
int32_t state_tunnel_asked(HttpLoad* h, LoadFrame* frame) {
  if (h->step_result < 0) return network_failure(h, frame, socket_error_result());
  return read_head_then(h, frame, HTTP_TUNNEL_OPEN);
}

// Only a 2xx with nothing after its head opens the tunnel; anything else
// from the proxy is no answer of the server's, and nothing is sent.
int32_t state_tunnel_open(HttpLoad* h, LoadFrame* frame) {
  // A read error with nothing received gives no status line. One after some bytes still has its
  // head parsed, but the test of step_result below refuses it.
  std::optional<std::string> status =
      h->step_result < 0 && h->chain->unread() == 0 ? std::nullopt : read_status_line(h->chain);
  long code = status ? status_code_of(*status) : 0;
  // The fields are read only to get past them, so that unread() below counts just the bytes after
  // the head.
  if (status) read_response_headers(h->chain);
  bool open = status && h->step_result >= 0 && code >= 200 && code < 300 && h->chain->unread() == 0;
  // Bytes exchanged with the proxy must not run into the server's answer; read_head_then begins a
  // new chain.
  net_buffer_free(h->chain);
  h->chain = nullptr;
  if (!open) {
    report_error(h->window, TXT_SECURE_FAILED, h->secure_host.c_str());
    return finish(h, frame, LOAD_FAILED);
  }
  h->tunneled = true;
  h->step_result = 0;
  return state_connected(h, frame);
}

// The handshake has ended: its failure was reported by the step.
int32_t state_secured(HttpLoad* h, LoadFrame* frame) {
  if (h->step_result < 0) return finish(h, frame, LOAD_FAILED);
  h->secured = true;
  h->step_result = 0;
  return state_connected(h, frame);
}

// A kept connection that the server dropped just as it was reused: make
// a new one and send again, without bothering the user.
bool retry_on_fresh_connection(HttpLoad* h) {
  // Only a reused connection gets a second chance. Clearing reused below makes sure it happens
  // once: a failure on the new connection is reported.
  if (!h->reused) return false;
  Connection* c = connection_of(h);
  if (c && c->socket == h->socket) close_connection(c);
  // Socket and chain belonged to the Connection, so the load only forgets its pointers and frees
  // nothing.
  h->socket = INVALID_SOCKET_HANDLE;
  h->chain = nullptr;
  h->held_by_connection = false;
  h->reused = false;
  h->secured = false;
  h->tunneled = false;
  h->step_result = 0;
  return true;
}

int32_t state_sent(HttpLoad* h, LoadFrame* frame) {
  pop_status(h);
  if (h->step_result < 0) {
    if (retry_on_fresh_connection(h)) return state_connect(h, frame);
    return network_failure(h, frame, socket_error_result());
  }
  return read_head_then(h, frame, HTTP_HEAD);
}

int32_t start_body(HttpLoad* h, LoadFrame* frame, Atom type);

// A 401 or 402 after its module answered: the request again, or the
// answer's body as the document.
int32_t authentication_done(HttpLoad* h, LoadFrame* frame, int32_t decision, HeaderBlock* replacement) {
  if (decision == AUTH_RESTART) {
    // The block takes ownership; without a replacement the earlier request is sent again.
    if (replacement) h->request_block.reset(replacement);
    // The body of this answer has not been read. False makes release_exchange close a kept
    // connection, so that those bytes cannot be taken for the next answer.
    h->body_complete = false;
    release_exchange(h);
    h->response_block.reset();
    return connect_preparation(h, frame);
  }
  delete replacement;
  apply_response_headers(frame->request, h->response_block.get());
  return start_body(h, frame, frame->request->content_type);
}

// The order of the tests matters: a time-out, then an empty answer, which a reused connection may
// try again, then a head that is too long. What remains is parsed, and an answer without a status
// line is shown as a document.
int32_t state_head(HttpLoad* h, LoadFrame* frame) {
  Request* r = frame->request;
  // A head that trickles in slower than it may is no answer, whatever part arrived.
  if (h->step_result == HEAD_TIMED_OUT) return finish(h, frame, LOAD_FAILED);
  if (h->chain->unread() == 0 && h->step_result <= 0) {
    if (retry_on_fresh_connection(h)) return state_connect(h, frame);
    return network_failure(h, frame, LOAD_FAILED);
  }
  if (h->step_result == HEAD_TOO_LONG) {
    report_error(h->window, TXT_UNEXPECTED_RESPONSE, r->target->first_address.c_str());
    return finish(h, frame, LOAD_FAILED);
  }
  std::optional<std::string> status = read_status_line(h->chain);
  if (!status) return start_body(h, frame, type_without_head(r, h->chain));
  h->status_line = *status;
  long code = status_code_of(h->status_line);
  h->status_class = classify_status(h->window, code, r->target->first_address, &h->moved);
  if (h->status_class == STATUS_SHOW_BODY) {
    if (r->method == METHOD_HEAD) {
      // The status line is the part of a head its asker needs most.
      r->dde_reply = h->status_line + "\r\n";
      r->dde_reply.append(h->chain->data + h->chain->read, size_t(h->chain->unread()));
      // An answer to HEAD has no body, so a kept connection is ready for the next request.
      h->body_complete = true;
      return finish(h, frame, LOAD_DONE);
    }
    h->response_block = read_response_headers(h->chain);
    check_answer(h->window, r, h->request_block.get(), h->response_block.get());
    apply_response_headers(r, h->response_block.get());
    return start_body(h, frame, r->content_type);
  }
  if (h->status_class == LOAD_MOVED) {
    h->response_block = read_response_headers(h->chain);
    apply_response_headers(r, h->response_block.get());
    // The body of a redirect is not read; body_complete is still false, so a kept connection is
    // closed. The target was already rewritten by apply_response_headers.
    return finish(h, frame, LOAD_MOVED);
  }
  if (h->status_class == LOAD_UNAUTHORIZED || h->status_class == LOAD_PAYMENT_REQUIRED) {
    h->response_block = read_response_headers(h->chain);
    HeaderBlock* replacement = nullptr;
    SpmModalStep* modal = nullptr;
    int32_t decision = authenticate(h->window, r, code, &h->auth_rounds, h->request_block.get(),
                                    h->response_block.get(), &replacement, &modal);
    if (decision == AUTH_MODAL) return push_modal(h, modal, HTTP_AUTH_STEP);
    return authentication_done(h, frame, decision, replacement);
  }
  return finish(h, frame, h->status_class);
}

// After the module's repeat with the user.
int32_t state_auth_step(HttpLoad* h, LoadFrame* frame) {
  // Taken out of the slot, because authentication_done now owns it and the destructor would free
  // it a second time.
  HeaderBlock* replacement = h->modal_replacement;
  h->modal_replacement = nullptr;
  int32_t decision = authentication_verdict(h->modal_verdict, &replacement);
  return authentication_done(h, frame, decision, replacement);
}

int32_t state_body(HttpLoad* h, LoadFrame* frame);

// The Last-Modified time of this response (0: none or unreadable); a
// value left from an earlier load of the same Request does not count.
uint32_t response_last_modified(HttpLoad* h) {
  HeaderField* f = h->response_block ? find_header(h->response_block.get(), "Last-Modified") : nullptr;
  if (!f || !f->value) return 0;
  time_t t = parse_http_date(f->value->c_str());
  // The cache keeps this time in 32 unsigned bits; a value outside that range counts as none
  // instead of being cut off.
  return t > 0 && t <= time_t(UINT32_MAX) ? uint32_t(t) : 0;
}

// Only a whole document fetched by GET is a copy of what its address
// names: not the answer to a form, not an error page shown as a page.
// A page fetched with a password is never kept on disk: the terminal's
// cache serves everyone who comes after, without asking the server, and
// the next person would read it without the password.
bool sent_with_password(HttpLoad* h) {
  return h->request_block && find_header(h->request_block.get(), "Authorization");
}

// An answer without a status line has the code 0 and so is not cached.
bool response_cacheable(HttpLoad* h, Request* r) {
  return cache_enabled() && (r->method == METHOD_NONE || r->method == METHOD_GET) &&
         status_code_of(h->status_line) == 200 && !sent_with_password(h);
}

// The copy on disk is as new as the server's: the disk cache serves it on
// this Task in place of the body, which is never read.
int32_t serve_from_cache(HttpLoad* h, LoadFrame* frame) {
  // The body is still on the wire, so a kept connection has to be closed and not reused.
  h->body_complete = false;
  release_exchange(h);
  while (h->open_status > 0) pop_status(h);
  // The callee gets a LoadFrame of its own but writes to the same result, so HTTP_FROM_CACHE has
  // nothing left to do but end.
  task_push(dcache_step, new LoadFrame(frame->request, frame->result));
  return HTTP_FROM_CACHE;
}

// Checks the cache, builds the stream, offers the connection for keeping and starts reading. The
// stream grows from the inside out: the text wrapper goes around the converter and the cache
// writer around both, so the writer gets the bytes before any text conversion.
int32_t start_body(HttpLoad* h, LoadFrame* frame, Atom type) {
  Request* r = frame->request;
  r->content_type = type;
  const bool cacheable = response_cacheable(h, r);
  const uint32_t last_modified = cacheable ? response_last_modified(h) : 0;
  const std::string address = r->target ? r->target->address : std::string();
  if (cacheable && last_modified && !(r->flags & REQ_RELOAD)) {
    if (CacheEntry* e = cache_lookup(address); e && e->main) {
      // A stored copy with the same time as the answer is current. An older one is removed before
      // the new document is stored under the same address.
      if (e->last_modified >= last_modified) {
        e->verified = true;
        cache_touch(e);
        return serve_from_cache(h, frame);
      }
      cache_remove(address);
    }
  }
  h->stream = choose_converter(h->window, type, r);
  if (!h->stream) return finish(h, frame, LOAD_FAILED);
  if (!(r->flags & REQ_RAW) && (wildcard_match("text/*", atom_text(type)) || encoding_is_text(r->encoding))) {
    Stream* wrapped = wrap_net_to_text(h->stream);
    if (!wrapped) {
      stream_abort(h->stream, 0);
      h->stream = nullptr;
      return finish(h, frame, LOAD_NO_MEMORY);
    }
    h->stream = wrapped;
  }
  set_receive_status(h->window, h->stream, r);
  if (cacheable && last_modified) {
    if (CacheEntry* e = cache_new_entry(address, type, uint32_t(std::max<int32_t>(r->expected_length, 0)))) {
      e->last_modified = last_modified;
      e->expires = r->expires > 0 ? uint32_t(r->expires) : 0;
      cache_touch(e);
      // Without a writer the page is still shown, only not kept.
      if (Stream* writer = cache_writer_new(h->stream, e, address)) h->stream = writer;
    }
  } else if (cacheable || sent_with_password(h)) {
    // Nothing will be stored this time, so an earlier copy under this address must not remain and
    // pass for the current one.
    cache_remove(address);
  }
  h->receiving = true;
  h->bytes_received = 0;
  // A length of 0 is known, not unknown: the body is complete before it
  // starts, and waiting for the server to close would hang on a kept
  // connection.
  HeaderField* length = find_header(h->response_block.get(), "Content-Length");
  // There must be a zero and nothing but zeros, blanks and tabs: "0" and "00" count as empty, "10"
  // does not.
  h->empty_body = length && length->value && length->value->find('0') != std::string::npos &&
                  length->value->find_first_not_of("0 \t") == std::string::npos;
  // The socket is handed to the window's Connection only if the server agreed to keep it open and
  // that Connection is idle; one of another kind is closed first. For a reused connection
  // held_by_connection is already set and nothing changes.
  Connection* c = r->keep_alive ? window_connection(h->window) : nullptr;
  if (c && c->kind != CONNECTION_HTTP && !c->in_use && !h->held_by_connection) {
    close_connection(c);
    c->in_use = true;
    c->kind = CONNECTION_HTTP;
    c->peer = h->answered;
    c->socket = h->socket;
    c->chain = h->chain;
    c->port = h->port;
    c->secure = h->secure;
    c->host = h->secure ? h->secure_host : std::string();
    h->held_by_connection = true;
  }
  // In state_body 0 means the end of the data and a negative value a failure, so 1 lets it begin.
  h->step_result = 1;
  if (stream_push_prepare(h->stream, r, &h->step_result)) return HTTP_BODY;
  return state_body(h, frame);
}

// complete is true when the body certainly ended, by reaching its length or by having length 0.
// Otherwise the server closed the connection, which is the normal end when no length was given.
// With 5000 bytes announced and 3000 received the stream is aborted.
int32_t end_body(HttpLoad* h, LoadFrame* frame, bool complete) {
  Request* r = frame->request;
  // A known length that was not reached is a broken transfer, not a page.
  if (!complete && r->expected_length > 0 && h->bytes_received < r->expected_length) {
    stream_abort(h->stream, 0);
    h->stream = nullptr;
    return network_failure(h, frame, LOAD_FAILED);
  }
  h->body_complete = complete;
  stream_end(h->stream);
  h->stream = nullptr;
  return finish(h, frame, LOAD_DONE);
}

// Each pass hands on the unread bytes of the front block, tests for the end, then moves to the
// next block or reads more without waiting. Entered again after stream preparation, after a fill,
// or after giving the message loop a turn.
int32_t state_body(HttpLoad* h, LoadFrame* frame) {
  Request* r = frame->request;
  if (h->step_result < 0) {
    stream_abort(h->stream, 0);
    h->stream = nullptr;
    return network_failure(h, frame, LOAD_FAILED);
  }
  if (h->step_result == 0 || h->empty_body) return end_body(h, frame, h->empty_body);
  // While data keeps coming, one step reads and hands on several large
  // pieces instead of going round the message loop for every block.
  for (int round = 0;; ++round) {
    NetBuffer* b = h->chain;
    int32_t n = b->unread();
    if (n > 0) {
      h->bytes_received += n;
      if (r->expected_length > 0 && h->window)
        progress_advance(h->window, int(std::min<int64_t>(h->bytes_received, INT32_MAX)));
      // Marks the bytes as used before they are handed on, so their start is counted back from end
      // by n below.
      b->read = b->end;
      // The stream wants no more (a page at its size limit, a file that
      // cannot be written): it ends with what it has.
      if (stream_put_block(h->stream, b->data + b->end - n, n) == 0) {
        h->body_complete = false;
        stream_end(h->stream);
        h->stream = nullptr;
        return finish(h, frame, LOAD_DONE);
      }
    }
    // Tested before any further read: on a kept connection the server sends nothing after the last
    // byte, and a read would wait for the time-out.
    if (r->expected_length > 0 && h->bytes_received >= r->expected_length) return end_body(h, frame, true);
    if (b->next) {
      h->chain = b->next;
      b->next = nullptr;
      Connection* c = connection_of(h);
      // The Connection shares this chain; if its pointer did not move along, it would refer to the
      // block deleted below.
      if (h->held_by_connection && c && c->chain == b) c->chain = h->chain;
      delete b;
      continue;
    }
    // round also counts passes that only moved to the next block, so a long chain reaches the
    // limit with fewer reads.
    if (round < BODY_READS_PER_STEP) {
      int32_t got = net_fill_now(b, FILL_MANY_BLOCKS);
      if (got > 0) continue;
      if (got == 0) return end_body(h, frame, false);
      if (got != NET_WOULD_BLOCK) {
        stream_abort(h->stream, 0);
        h->stream = nullptr;
        return network_failure(h, frame, LOAD_FAILED);
      }
    } else {
      // Give the message loop a turn; the next step goes on reading.
      h->step_result = 1;
      return HTTP_BODY;
    }
    // Nothing has arrived yet: fill_block_step waits for the socket, and its result brings
    // state_body back.
    auto* fill = new FillBlockRequest;
    fill->block = b;
    fill->result = &h->step_result;
    fill->more_blocks = FILL_MANY_BLOCKS;
    h->step_result = -1;
    task_push(fill_block_step, fill);
    return HTTP_BODY;
  }
}

}  // namespace

// For a load dropped midway. After finish the stream is null and socket and chain are cleared, so
// nothing is released twice; what the window's Connection holds is left to it.
HttpLoad::~HttpLoad() {
  delete modal_replacement;
  if (stream) stream_abort(stream, LOAD_ABORT);
  stream = nullptr;
  if (!held_by_connection) {
    if (socket != INVALID_SOCKET_HANDLE) {
      forget_socket(socket);
      socket_api.closesocket(socket);
    }
    net_buffer_free(chain);
  }
}

// A start replaces work left in the frame, so a repeated load begins with fresh fields. The states
// return either the next state or STEP_DONE once the result is stored.
int32_t http_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  if (state == STEP_START) {
    delete frame->work;
    frame->work = new HttpLoad;
  }
  auto* h = static_cast<HttpLoad*>(frame->work);
  // Without a start before it, an abort finds no work and so nothing to release.
  if (!h) {
    *frame->result = LOAD_FAILED;
    return STEP_DONE;
  }
  h->window = window;
  switch (state) {
    case STEP_START: {
      h->request_block = build_http_request(frame->request);
      if (!h->request_block) return finish(h, frame, LOAD_BAD_REQUEST);
      announce_request(window, frame->request, h->request_block.get());
      HeaderBlock* replacement = nullptr;
      SpmModalStep* modal = nullptr;
      h->verdict = preprocess_request(window, frame->request, h->request_block.get(), &replacement, &h->verdict_module,
                                      &modal);
      if (h->verdict == SPM_NEEDS_DIALOG) return push_modal(h, modal, HTTP_MODAL_DONE);
      // The replacement belongs to this load now: the request block takes it on SPM_REPLACED, and
      // otherwise it is freed. A verdict of SPM_ENVELOPE is turned down in connect_preparation.
      if (h->verdict == SPM_REPLACED && replacement) h->request_block.reset(replacement);
      else delete replacement;
      return connect_preparation(h, frame);
    }
    case HTTP_MODAL_DONE: {
      HeaderBlock* replacement = h->modal_replacement;
      h->modal_replacement = nullptr;
      h->verdict = preprocess_verdict(h->modal_verdict, &replacement);
      if (h->verdict == SPM_REPLACED && replacement) h->request_block.reset(replacement);
      else delete replacement;
      return connect_preparation(h, frame);
    }
    case HTTP_AUTH_STEP:
      return state_auth_step(h, frame);
    case HTTP_CONNECT:
      return state_connect(h, frame);
    case HTTP_CONNECTED:
      return state_connected(h, frame);
    case HTTP_SECURED:
      return state_secured(h, frame);
    case HTTP_TUNNEL_ASKED:
      return state_tunnel_asked(h, frame);
    case HTTP_TUNNEL_OPEN:
      return state_tunnel_open(h, frame);
    case HTTP_SENT:
      return state_sent(h, frame);
    case HTTP_HEAD:
      return state_head(h, frame);
    case HTTP_BODY:
      return state_body(h, frame);
    case HTTP_FROM_CACHE:
      return STEP_DONE;
    case STEP_ABORT:
    default: {
      if (h->stream) stream_abort(h->stream, LOAD_ABORT);
      h->stream = nullptr;
      Connection* c = connection_of(h);
      // Only our own exchange's connection: another load may be reading
      // from the window's kept one.
      if (c && c->kind == CONNECTION_HTTP && h->held_by_connection && c->socket == h->socket) {
        // close_connection releases them.
        h->held_by_connection = false;
        // Cleared along with the flag, so that release_exchange, called by finish, does not free
        // them again.
        h->socket = INVALID_SOCKET_HANDLE;
        h->chain = nullptr;
        close_connection(c);
      }
      return finish(h, frame, LOAD_FAILED);
    }
  }
}
