#include "net/line_protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/task.h"
#include "core/url.h"
#include "load/atom.h"
#include "load/mime_types.h"
#include "load/convert.h"
#include "load/net_to_text.h"
#include "load/protocol.h"
#include "load/pump.h"
#include "load/stream.h"
#include "net/connect.h"
#include "net/lookup.h"
#include "net/socket_api.h"
#include "net/wait_table.h"
#include "resources/strings.h"

namespace {

enum : int32_t { EXCHANGE_SENT = 1, EXCHANGE_FILLED = 2 };
// Reads without waiting that one step of an exchange may make.
constexpr int LINE_READS_PER_STEP = 4;
enum : int32_t { OPEN_LOOKED_UP = 1, OPEN_CONNECTED = 2 };

int32_t finish(LineExchange* x, int32_t result) {
  *x->result = result;
  return STEP_DONE;
}

// Adds a run of a line's bytes, without CRs, up to the kept length.
void keep_bytes(LineExchange* x, const char* p, size_t n) {
  const char* end = p + n;
  while (p < end && x->line.size() < x->line_limit) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
    const char* stop = cr ? cr : end;
    x->line.append(p, std::min(size_t(stop - p), x->line_limit - x->line.size()));
    p = cr ? cr + 1 : end;
  }
}

// One whole line has been read: true when it ends the exchange (the result
// is then stored).
bool line_done(LineExchange* x, std::string_view line) {
  if (x->style == LINE_DOTTED) {
    if (line == ".") {
      *x->result = 0;
      return true;
    }
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    if (x->on_line && !x->on_line(x->context, line)) {
      *x->result = LINE_STOPPED;
      return true;
    }
    return false;
  }
  if (x->on_line && !x->on_line(x->context, line)) {
    *x->result = LINE_STOPPED;
    return true;
  }
  int32_t code = line_reply_code(line);
  if (x->style == LINE_CODED) {
    char fourth = line.size() > 3 ? line[3] : '\0';
    if (x->open_code < 0) {
      if (fourth == '-') x->open_code = code;
    } else if (code == x->open_code && fourth == ' ') {
      x->open_code = -1;
    }
    if (x->open_code >= 0) return false;
  }
  if (x->last_line) x->last_line->assign(line);
  *x->result = code;
  return true;
}

// Reads the lines already in the chain; true when the exchange has ended.
bool take_lines(LineExchange* x) {
  NetBuffer* b = x->chain;
  for (;;) {
    if (b->read >= b->end) {
      if (net_buffer_shift(b) < 0) return false;
      continue;
    }
    const char* start = b->data + b->read;
    size_t available = size_t(b->end - b->read);
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', available));
    size_t run = lf ? size_t(lf - start) : available;
    size_t used = run + (lf ? 1 : 0);
    b->read += int32_t(used);
    x->bytes += int64_t(used);
    if (x->style != LINE_DOTTED && x->max_bytes > 0 && x->bytes > x->max_bytes) {
      *x->result = LINE_TOO_LONG;
      return true;
    }
    // A whole line in the block, with a CR at most at its end (as nearly
    // every line comes), is handed on where it lies: a long reply is
    // copied once less.
    size_t text = run > 0 && start[run - 1] == '\r' ? run - 1 : run;
    if (lf && x->line.empty() && !std::memchr(start, '\r', text)) {
      if (line_done(x, std::string_view(start, std::min(text, x->line_limit)))) return true;
      continue;
    }
    keep_bytes(x, start, run);
    if (!lf) continue;
    if (line_done(x, x->line)) return true;
    x->line.clear();
  }
}

int32_t read_on(LineExchange* x) {
  // While bytes are there, a long reply (a menu, a group's headers) is read
  // on within this step, many blocks at a time, as the pump reads a body:
  // a step and a wait for every 4 KB would cost more than the lines do.
  for (int round = 0;; ++round) {
    if (take_lines(x)) return STEP_DONE;
    if (round == LINE_READS_PER_STEP) break;
    int32_t got = net_fill_now(x->chain, FILL_MANY_BLOCKS);
    if (got == NET_WOULD_BLOCK) break;
    if (got <= 0) return finish(x, LINE_CLOSED);
  }
  auto* fill = new FillBlockRequest;
  fill->block = x->chain;
  fill->result = &x->step_result;
  fill->more_blocks = FILL_MANY_BLOCKS;
  fill->timed_out = &x->timed_out;
  x->step_result = -1;
  x->timed_out = false;
  task_push(fill_block_step, fill);
  return EXCHANGE_FILLED;
}

}  // namespace

int32_t line_reply_code(std::string_view line) {
  int32_t code = 0;
  for (size_t i = 0; i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9'; ++i)
    code = code * 10 + (line[i] - '0');
  return code;
}

bool line_unsafe_text(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool line_text_from_url(std::string& text) {
  // What unescaping yields when no escape stands for NUL: one byte per
  // plain character and per "%" with what follows it.
  size_t expected = 0;
  for (size_t i = 0; i < text.size(); ++expected) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    i = std::min(text.size(), i + 3);
  }
  if (text.find('\0') != std::string::npos) return false;
  url_unescape(text);
  return text.size() == expected && !line_unsafe_text(text);
}

int32_t line_exchange_step(BrowserWindow*, int32_t state, void** data) {
  auto* x = static_cast<LineExchange*>(*data);
  switch (state) {
    case STEP_START: {
      *x->result = LINE_FAILED;
      x->open_code = -1;
      x->bytes = 0;
      x->line.clear();
      if (!x->chain) return STEP_DONE;
      if (x->command.empty()) return read_on(x);
      push_send_all(x->chain->socket, x->command, &x->step_result);
      return EXCHANGE_SENT;
    }
    case EXCHANGE_SENT:
      if (x->step_result < 0) return finish(x, LINE_CLOSED);
      return read_on(x);
    case EXCHANGE_FILLED:
      if (x->step_result > 0) return read_on(x);
      if (x->step_result == 0) return finish(x, LINE_CLOSED);
      return finish(x, x->timed_out ? LINE_TIMED_OUT : LINE_CLOSED);
    case STEP_ABORT:
    default:
      return finish(x, LINE_ABORTED);
  }
}

int32_t line_open_step(BrowserWindow* window, int32_t state, void** data) {
  auto* o = static_cast<LineOpen*>(*data);
  switch (state) {
    case STEP_START: {
      *o->result = LINE_FAILED;
      if (o->socket) *o->socket = INVALID_SOCKET_HANDLE;
      auto* lookup = new LookupRequest;
      lookup->list = &o->list;
      lookup->port = &o->port;
      lookup->host = o->host;
      lookup->result = &o->step_result;
      o->step_result = -1;
      task_push(lookup_host_step, lookup);
      return OPEN_LOOKED_UP;
    }
    case OPEN_LOOKED_UP: {
      if (o->step_result < 0) return STEP_DONE;
      if (o->peer_port) *o->peer_port = o->port;
      Connection* c = window ? window_connection(window) : nullptr;
      if (c && c->in_use) c = nullptr;  // another load is mid-answer on it
      if (c && o->kind != CONNECTION_NONE) {
        if (c->kind == o->kind && c->port == o->port && c->login == o->login && address_in_list(c->peer, &o->list) &&
            connection_alive(c->socket) == 0) {
          if (o->socket) *o->socket = c->socket;
          if (o->peer) *o->peer = c->peer;
          *o->result = LINE_REUSED;
          return STEP_DONE;
        }
        close_connection(c);
      }
      if (o->status_text && window) {
        progress_push(window, -1, load_text(o->status_text));
        o->status_pushed = true;
      }
      auto* connect = new ConnectRequest;
      connect->socket = o->socket;
      connect->list = &o->list;
      connect->port = o->port;
      connect->result = &o->step_result;
      connect->answered = o->peer;
      o->step_result = -1;
      task_push(connect_step, connect);
      return OPEN_CONNECTED;
    }
    case OPEN_CONNECTED:
      if (o->status_pushed) progress_pop(window);
      o->status_pushed = false;
      *o->result = o->step_result < 0 ? LINE_FAILED : LINE_OPENED;
      return STEP_DONE;
    case STEP_ABORT:
    default:
      if (o->status_pushed) progress_pop(window);
      o->status_pushed = false;
      *o->result = LINE_ABORTED;
      return STEP_DONE;
  }
}

void line_keep_connection(BrowserWindow* window, int16_t kind, SocketHandle socket, uint32_t peer, uint16_t port,
                          const std::string& login) {
  Connection* c = window ? window_connection(window) : nullptr;
  if (!c || (c->in_use && c->socket != socket)) return;
  if (c->socket != socket) close_connection(c);
  c->kind = kind;
  c->peer = peer;
  c->socket = socket;
  c->port = port;
  c->login = login;
}

bool line_connection_holds(BrowserWindow* window, SocketHandle socket) {
  return window && window->connection && socket != INVALID_SOCKET_HANDLE && window->connection->socket == socket;
}

bool line_port_valid(std::string_view host_and_port) {
  size_t colon = host_and_port.rfind(':');
  if (colon == std::string_view::npos) return true;
  return line_port_number_valid(host_and_port.substr(colon + 1));
}

bool line_port_number_valid(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

Stream* line_page_begin(BrowserWindow* window, Request* r) {
  r->content_type = intern_atom(TYPE_HTML);
  r->encoding = intern_atom(ENCODING_8BIT);
  r->expected_length = 0;
  Stream* stream = choose_converter(window, r->content_type, r);
  if (stream && !(r->flags & REQ_RAW) && encoding_is_text(r->encoding)) stream = wrap_net_to_text(stream);
  return stream;
}


LinePage::~LinePage() {
  if (stream) stream_abort(stream, LOAD_ABORT);
}

bool LinePage::begin(BrowserWindow* window, Request* request) {
  stream = line_page_begin(window, request);
  return stream != nullptr;
}

bool LinePage::add(const std::string& html) {
  piece += html;
  return added();
}

bool LinePage::added() { return piece.size() < LINE_PAGE_PIECE ? !failed : flush(); }

bool LinePage::flush() {
  if (!piece.empty() && stream && stream_put_block(stream, piece.data(), int32_t(piece.size())) == 0) failed = true;
  piece.clear();
  return !failed;
}

int32_t LinePage::finish(int32_t result) {
  if (!stream) return result;
  if (result == LOAD_DONE && flush()) {
    stream_end(stream);
  } else {
    stream_abort(stream, 0);
    if (result == LOAD_DONE) result = LOAD_FAILED;
  }
  stream = nullptr;
  piece.clear();
  return result;
}

void line_close_socket(SocketHandle& s) {
  if (s == INVALID_SOCKET_HANDLE) return;
  forget_socket(s);
  socket_api.closesocket(s);
  s = INVALID_SOCKET_HANDLE;
}

void line_show_status(BrowserWindow* window, bool& shown, int id) {
  if (!window) return;
  if (shown) {
    progress_set_text(window, -1, load_text(id));
  } else {
    progress_push(window, -1, load_text(id));
    shown = true;
  }
}
