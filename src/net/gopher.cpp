/*
 * Turns a gopher address into one command line, sends it and shows the reply, as a state machine
 * driven by gopher_load_step. The first state parses the address into a GopherAsk and either
 * writes a search page at once, without connecting, or pushes the step that opens the socket. Each
 * pushed step leaves its outcome in GopherLoad::step_result, which the next state reads before
 * going on. Menus and phone-book replies are converted line by line through take_line into the
 * LinePage; other items are pumped from the socket to a converter. Once a GopherLoad exists, the
 * states end through finish, which releases the connection and sets the frame's result.
 */
#include "net/gopher.h"

#include <cstring>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/url.h"
#include "load/file/listing.h"
#include "load/mime_types.h"
#include "load/protocol.h"
#include "load/pump.h"
#include "load/stream.h"
#include "net/connect.h"
#include "net/line_protocol.h"
#include "net/socket_api.h"
#include "net/wait_table.h"
#include "resources/strings.h"

namespace {

// Each value names what has just ended when the step is entered again. GOPHER_LINES_READ and
// GOPHER_SENT are alternatives chosen by item type, and only GOPHER_SENT leads on to
// GOPHER_RECEIVED.
enum : int32_t { GOPHER_OPENED = 1, GOPHER_LINES_READ = 2, GOPHER_SENT = 3, GOPHER_RECEIVED = 4 };

// Bytes from 0x80 up fall outside these ranges and get escaped. So does "%": a selector holding
// "%41" is written as "%2541" and unescapes to the same text.
bool safe_gopher_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
         c == '-' || c == '_' || c == '$';
}

// Copies runs of allowed characters whole and writes any other byte as "%" and two hex digits, so
// "a b" gives "a%20b". The output can hold no quote, "<" or "&", which is why callers put it into
// an HREF without html_escape_into.
void escape_selector_to(std::string& out, std::string_view selector) {
  static const char hex[] = "0123456789abcdef";
  size_t at = 0;
  while (at < selector.size()) {
    size_t run = at;
    while (run < selector.size() && safe_gopher_char(static_cast<unsigned char>(selector[run]))) ++run;
    out.append(selector.data() + at, run - at);
    // A run that reaches the end leaves no byte to escape; selector[run] would lie past the view.
    if (run == selector.size()) break;
    unsigned char c = static_cast<unsigned char>(selector[run]);
    char escaped[3] = {'%', hex[c >> 4], hex[c & 15]};
    out.append(escaped, 3);
    at = run + 1;
  }
}

// Ends a link whose HREF text has been written: the name as its title
// and as what is shown.
void link_end_to(std::string& out, std::string_view name) {
  // The first quote closes the HREF value, so the caller must have left that attribute open.
  out += "\" TITLE=\"";
  html_escape_into(out, name);
  out += "\">";
  html_escape_into(out, name);
  out += "</A>\n";
}

// The fallback of gopher_menu_line_to for lines that must not become links. The text is escaped
// here, so callers pass it raw.
void text_item_to(std::string& out, std::string_view text) {
  out += "<LI>";
  html_escape_into(out, text);
  out += '\n';
}

}  // namespace

// Pushed steps hold pointers to step_result, socket, peer and port, so this object has to outlive
// them.
struct GopherLoad : LoadFrame::Work {
  BrowserWindow* window = nullptr;
  std::string host;
  GopherAsk ask;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  uint32_t peer = 0;
  uint16_t port = 0;  // network order
  NetBuffer* chain = nullptr;
  LinePage page;
  CsoPage cso;
  int32_t step_result = 0;
  bool status_shown = false;
  ~GopherLoad() override {
    net_buffer_free(chain);
    line_close_socket(socket);
  }
};

// The character after the first "/" is the item type and the rest the selector: "/0/docs/a" gives
// type '0' and "/docs/a". A shorter path keeps type '1' with an empty selector, which asks for the
// server's top menu. True with an empty command is a valid outcome: a search or phone book without
// words.
bool gopher_ask_from_address(const std::string& address, GopherAsk& ask) {
  ask = GopherAsk{};
  std::string path = url_parse(address.c_str(), "", URL_PATH | URL_PUNCT);
  if (path.size() >= 2 && path[0] == '/') {
    ask.type = path[1];
    ask.selector = path.substr(2);
  }
  if (ask.type == '7' || ask.type == '2') {
    // "/7/find?red+car" becomes selector "/find" and words "red car", and the command is the two
    // joined by a tab. For other types a "?" stays part of the selector.
    size_t q = ask.selector.find('?');
    if (q != std::string::npos) {
      ask.words = ask.selector.substr(q + 1);
      ask.selector.resize(q);
      // Done before the unescaping below, so that "%2B" in the address still yields a real plus
      // sign.
      for (char& c : ask.words)
        if (c == '+') c = ' ';
      ask.has_words = !ask.words.empty();
    }
  }
  // Unescapes both texts in place, so it has to stay ahead of the commands built from them.
  if (!line_text_from_url(ask.selector) || !line_text_from_url(ask.words)) return false;
  if (ask.type == '7') {
    if (ask.has_words) ask.command = ask.selector + "\t" + ask.words + "\r\n";
  } else if (ask.type == '2') {
    // A phone book is asked by name only; the selector names nothing.
    if (ask.has_words) ask.command = "query " + ask.words + "\r\n";
  } else {
    ask.command = ask.selector + "\r\n";
  }
  return true;
}

// An encoding left as NO_ATOM makes the GOPHER_SENT state use ENCODING_8BIT. Types not listed, '0'
// among them, are shown as plain text rather than refused.
GopherType gopher_item_type(char type, const std::string& selector) {
  GopherType t;
  switch (type) {
    case '4':
      t.type = intern_atom("application/mac-binhex40");
      t.encoding = intern_atom(ENCODING_8BIT);
      break;
    case '6':
      t.type = intern_atom("application/uuencoded");
      t.encoding = intern_atom(ENCODING_8BIT);
      break;
    case '5':
    case '9': {
      TypeAndEncoding te = type_from_name(selector.c_str());
      t.type = te.type;
      t.encoding = te.encoding;
      break;
    }
    case 'I':
    case 'g':
      t.type = intern_atom("image/gif");
      break;
    case 'h':
      t.type = intern_atom(TYPE_HTML);
      break;
    case 's':
      t.type = intern_atom("audio/basic");
      break;
    default:
      t.type = intern_atom(TYPE_PLAIN);
      break;
  }
  return t;
}

std::string gopher_menu_line(const std::string& line) {
  std::string out;
  gopher_menu_line_to(out, line);
  return out;
}

// Splits a line into its type character and up to four fields: name, selector, host and port. With
// "|" for the tab, "0About|/about|h|70" becomes a link to "//h:70/0/about" shown as "About".
void gopher_menu_line_to(std::string& out, std::string_view line) {
  if (line.size() <= 1) {
    html_escape_into(out, line);
    out += '\n';
    return;
  }
  char type = line[0];
  std::string_view fields[4];
  size_t at = 1;
  int count = 0;
  // count ends as the number of fields found. The break skips the loop's own increment, hence the
  // one before it. Missing fields stay empty views, and text after a fourth tab is left out.
  for (; count < 4; ++count) {
    size_t tab = line.find('\t', at);
    fields[count] = line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
    if (tab == std::string_view::npos) {
      ++count;
      break;
    }
    at = tab + 1;
  }
  std::string_view name = fields[0];
  std::string_view selector = fields[1];
  std::string_view host = fields[2];
  std::string_view port = fields[3];
  // Without tabs the line is not a menu item at all: shown as it came.
  if (count == 1) return text_item_to(out, line);
  // The selector is a complete address here and the host is not looked at, so this test has to
  // come before the one for an empty host.
  if (type == 'w') {
    out += "<LI><A HREF=\"";
    html_escape_into(out, selector);
    return link_end_to(out, name);
  }
  // Information and error lines name no item, whatever host they carry.
  if (type == 'i' || type == '3' || host.empty()) return text_item_to(out, name);
  bool with_port = port != "0";
  if (with_port) {
    // The port is checked as the text after the last colon of
    // "host:port", which can only lie within the port field.
    size_t colon = port.rfind(':');
    if (port.empty() || !line_port_number_valid(colon == std::string_view::npos ? port : port.substr(colon + 1)))
      return text_item_to(out, line);
  }
  out += "<LI>        <A HREF=\"";
  auto host_to = [&] {
    html_escape_into(out, host);
    if (with_port) {
      out += ':';
      html_escape_into(out, port);
    }
  };
  if (type == '8' || type == 'T') {
    // The selector is the login name; escaped so it cannot carry an "@" or
    // "/" of its own into the host part.
    out += type == '8' ? "telnet://" : "tn3270://";
    if (!selector.empty()) {
      escape_selector_to(out, selector);
      out += '@';
    }
    host_to();
    out += '/';
  } else {
    // Without a scheme the link takes that of the page. The type character leads the path, where
    // gopher_ask_from_address reads it back as path[1].
    out += "//";
    host_to();
    out += '/';
    html_escape_into(out, std::string_view(&type, 1));
    escape_selector_to(out, selector);
  }
  link_end_to(out, name);
}

// ISINDEX gives the reader a search field; the browser asks for the same address again with the
// text after a "?", which gopher_ask_from_address takes as the words.
std::string gopher_index_page(const std::string& address, char type) {
  std::string title = html_escape(address + " index");
  return "<TITLE>" + title + "</TITLE>\n<H1>" + title + "</H1>\n<ISINDEX>\n" +
         html_escape(load_text(type == '2' ? TXT_CSO_INDEX : TXT_GOPHER_INDEX)) + "\n";
}

// The first character decides: '2' ends the reply silently, '5' ends it with a message, '-'
// carries a value. Headings close and reopen PRE because opened() has begun one.
std::string cso_results_line(CsoPage& page, const std::string& line) {
  if (page.ended || line.empty()) return {};
  switch (line[0]) {
    case '2':
      page.ended = true;
      return {};
    case '5':
      page.ended = true;
      return "</PRE><H2>" + html_escape(line.size() > 4 ? line.substr(4) : std::string()) + "</H2><PRE>";
    case '-': {
      // For "-200:1:name: Ann" the index is '1' and the text "name: Ann". A changed index starts a
      // new entry with a heading. One character is enough to tell neighbours apart: 9 and 10 give
      // '9' and '0'.
      size_t first = line.find(':');
      // npos is passed on as it is, since npos + 1 would wrap to 0 and search from the start.
      size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) return {};
      std::string text = html_escape(line.substr(second + 1));
      char index = second > first + 1 ? line[second - 1] : 0;
      bool fresh = index != page.last_index;
      page.last_index = index;
      if (fresh) return "</PRE><H2>" + text + "</H2><PRE>";
      return text + "\n";
    }
    default:
      return {};
  }
}

namespace {

GopherLoad* work_of(LoadFrame* frame, BrowserWindow* window) {
  if (!frame->work) {
    auto* load = new GopherLoad;
    load->window = window;
    frame->work = load;
  }
  return static_cast<GopherLoad*>(frame->work);
}

// page.finish may change the result, so the frame gets its return value and not the argument. Also
// runs for loads whose page was never begun, such as a refused address.
int32_t finish(LoadFrame* frame, GopherLoad* l, int32_t result) {
  if (l->status_shown && l->window) progress_pop(l->window);
  l->status_shown = false;
  result = l->page.finish(result);
  net_buffer_free(l->chain);
  l->chain = nullptr;
  line_close_socket(l->socket);
  *frame->result = result;
  return STEP_DONE;
}

bool is_menu(char type) { return type == '1' || type == '7'; }

// Every line of a menu or phone-book reply, as it is read.
bool take_line(void* context, std::string_view line) {
  auto* l = static_cast<GopherLoad*>(context);
  // A 0xFF byte ends the reply, as some old servers mark it.
  size_t end = line.find('\xff');
  bool ended = end != std::string_view::npos;
  if (ended) line = line.substr(0, end);
  bool taken = true;
  if (is_menu(l->ask.type)) {
    // An end mark alone on its line leaves nothing to show; text in front of the mark is still a
    // menu line.
    if (!ended || !line.empty()) {
      gopher_menu_line_to(l->page.piece, line);
      taken = l->page.added();
    }
  } else {
    taken = l->page.add(cso_results_line(l->cso, std::string(line)));
    ended = ended || l->cso.ended;
  }
  // False stops the reading. GOPHER_LINES_READ then uses page.failed to tell a page that refused
  // text from a reply that marked its own end.
  return taken && !ended;
}

int32_t start(LoadFrame* frame, BrowserWindow* window) {
  Request* r = frame->request;
  // No work exists yet, so the result is stored directly and not through finish.
  if (!r->target || r->target->address.empty()) {
    *frame->result = LOAD_BAD_REQUEST;
    return STEP_DONE;
  }
  const std::string& address = r->target->address;
  GopherLoad* l = work_of(frame, window);
  l->host = url_parse(address.c_str(), "", URL_HOST);
  // A line end or NUL in what is sent would let a link add lines of its
  // own; a port outside 1 to 65535 would reach another one.
  if (!gopher_ask_from_address(address, l->ask) || !line_port_valid(l->host)) {
    report_error(window, TXT_INVALID_REQUEST);
    return finish(frame, l, LOAD_BAD_REQUEST);
  }
  if (l->ask.command.empty()) {
    if (!l->page.begin(window, r)) return finish(frame, l, LOAD_NO_CONVERTER);
    l->page.add(gopher_index_page(address, l->ask.type));
    return finish(frame, l, LOAD_DONE);
  }
  // Gopher announces no length ahead of the data, so a value left in the Request must not stand
  // for this reply.
  r->expected_length = 0;
  l->port = socket_api.htons(GOPHER_PORT);
  auto* open = new LineOpen;
  open->host = l->host;
  open->port = l->port;
  open->status_text = TXT_CONNECTING_GOPHER;
  open->result = &l->step_result;
  open->socket = &l->socket;
  open->peer = &l->peer;
  open->peer_port = &l->port;
  // Preset to failure before the push, so a step that ends without storing a result is not taken
  // for a success.
  l->step_result = LINE_FAILED;
  task_push(line_open_step, open);
  return GOPHER_OPENED;
}

int32_t opened(LoadFrame* frame, BrowserWindow* window, GopherLoad* l) {
  Request* r = frame->request;
  if (l->step_result < 0) return finish(frame, l, LOAD_FAILED);
  line_show_status(l->window, l->status_shown, TXT_SENDING_GOPHER);
  char type = l->ask.type;
  if (is_menu(type) || type == '2') {
    l->chain = net_buffer_new(l->socket);
    if (!l->chain) {
      report_error(window, TXT_NO_MEMORY_TASK);
      return finish(frame, l, LOAD_FAILED);
    }
    // Begun before the command goes out, so without a converter nothing is asked of the server.
    if (!l->page.begin(window, r)) return finish(frame, l, LOAD_NO_CONVERTER);
    std::string title = "<TITLE>" + html_escape(r->target->address) + "</TITLE>\n";
    if (is_menu(type))
      l->page.add(title + html_escape(load_text(TXT_GOPHER_MENU)) + "<MENU>\n");
    else
      l->page.add(title + "<H1>" + html_escape(load_text(TXT_CSO_RESULTS)) + "</H1>\n<PRE>");
    auto* x = new LineExchange;
    x->chain = l->chain;
    x->command = l->ask.command;
    x->style = LINE_DOTTED;
    x->result = &l->step_result;
    x->on_line = take_line;
    x->context = l;
    x->line_limit = GOPHER_LINE_MAX;
    l->step_result = LINE_FAILED;
    task_push(line_exchange_step, x);
    return GOPHER_LINES_READ;
  }
  push_send_all(l->socket, l->ask.command, &l->step_result);
  return GOPHER_SENT;
}

}  // namespace

int32_t gopher_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  if (state == STEP_START) return start(frame, window);
  Request* r = frame->request;
  GopherLoad* l = work_of(frame, window);
  switch (state) {
    case GOPHER_OPENED:
      return opened(frame, window, l);
    case GOPHER_LINES_READ: {
      // A server may end a reply by closing the connection as well as
      // with "."; either ends the page. Silence past the time-out, Esc or
      // a page nobody takes fail the load.
      int32_t got = l->step_result;
      bool whole = got == 0 || got == LINE_CLOSED || (got == LINE_STOPPED && !l->page.failed);
      if (!whole) return finish(frame, l, LOAD_FAILED);
      l->page.add(is_menu(l->ask.type) ? "</MENU>\n" : "\n</PRE>\n");
      return finish(frame, l, LOAD_DONE);
    }
    case GOPHER_SENT: {
      if (l->step_result < 0) return finish(frame, l, LOAD_FAILED);
      line_show_status(l->window, l->status_shown, TXT_RECEIVING_GOPHER);
      GopherType t = gopher_item_type(l->ask.type, l->ask.selector);
      r->content_type = t.type;
      r->encoding = t.encoding != NO_ATOM ? t.encoding : intern_atom(ENCODING_8BIT);
      auto* pump = new PumpRequest;
      pump->input_format = t.type;
      pump->socket = l->socket;
      pump->source = &socket_pump_source;
      pump->request = r;
      pump->result = &l->step_result;
      l->step_result = -1;
      task_push(pump_to_stream_step, pump);
      return GOPHER_RECEIVED;
    }
    case GOPHER_RECEIVED:
      return finish(frame, l, l->step_result < 0 ? LOAD_FAILED : LOAD_DONE);
    case STEP_ABORT:
    default:
      return finish(frame, l, LOAD_FAILED);
  }
}
