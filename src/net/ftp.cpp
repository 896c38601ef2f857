#include "net/ftp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/url.h"
#include "load/convert.h"
#include "load/file/listing.h"
#include "load/mime_types.h"
#include "load/net_to_text.h"
#include "load/protocol.h"
#include "load/pump.h"
#include "load/stream.h"
#include "net/connect.h"
#include "net/line_protocol.h"
#include "net/socket_api.h"
#include "net/wait_table.h"
#include "resources/strings.h"

namespace {

// The anonymous password: the guest name and "@"; the kiosk's own host
// name is left out, it is nobody's business.
constexpr const char* ANONYMOUS_PASSWORD = "Guestid@";
// Listing entries written to the page per step, so a huge directory does
// not hold the window up.
constexpr size_t LISTING_ENTRIES_PER_STEP = 512;
// All names of one listing together, in bytes.
constexpr size_t LISTING_BYTES_MAX = 32 * 1024 * 1024;

enum : int32_t { LISTING_READ = 1, LISTING_WRITE = 2 };


FtpLoad* work_of(LoadFrame* frame, BrowserWindow* window) {
  if (!frame->work) {
    auto* load = new FtpLoad;
    load->window = window;
    frame->work = load;
  }
  return static_cast<FtpLoad*>(frame->work);
}

int32_t send_command(FtpLoad* l, std::string command, int32_t next_state, bool keep_reply = false) {
  auto* c = new FtpCommand;
  c->chain = l->chain;
  c->command = std::move(command);
  c->reply_class = &l->reply_class;
  c->last_line = keep_reply ? &l->reply : nullptr;
  l->reply_class = -1;
  task_push(ftp_command_step, c);
  return next_state;
}

std::string login_of(const FtpLoad* l) { return l->user.empty() ? std::string() : l->user + '\n' + l->password; }

// Every end of a load: the status text, the data connection, the chain,
// and the control connection unless the window keeps it. A failed load
// drops the kept one too: its conversation may be out of step.
int32_t finish(LoadFrame* frame, FtpLoad* l, int32_t result) {
  if (l->status_shown && l->window) progress_pop(l->window);
  l->status_shown = false;
  line_close_socket(l->data);
  net_buffer_free(l->chain);
  l->chain = nullptr;
  if (line_connection_holds(l->window, l->control)) {
    l->window->connection->in_use = false;
    if (result != LOAD_DONE) close_connection(l->window->connection);
    l->control = INVALID_SOCKET_HANDLE;
  }
  line_close_socket(l->control);
  *frame->result = result;
  return STEP_DONE;
}

int32_t fail(LoadFrame* frame, FtpLoad* l) { return finish(frame, l, LOAD_FAILED); }

int32_t logged_in(FtpLoad* l) {
  line_show_status(l->window, l->status_shown, TXT_FTP_DATA_CONNECTION);
  if (!line_connection_holds(l->window, l->control))
    line_keep_connection(l->window, CONNECTION_FTP, l->control, l->peer, l->port, login_of(l));
  // Other loads of the window leave it alone until this one is done.
  if (line_connection_holds(l->window, l->control)) l->window->connection->in_use = true;
  return send_command(l, "PASV\r\n", FTP_PASV_SENT, true);
}

int32_t start(LoadFrame* frame, BrowserWindow* window) {
  Request* r = frame->request;
  if (!r->target || r->target->address.empty()) {
    *frame->result = LOAD_BAD_REQUEST;
    return STEP_DONE;
  }
  const std::string& address = r->target->address;
  std::string path = url_parse(address.c_str(), "", URL_PATH | URL_PUNCT);
  if (path.size() > 1 && path.back() == '/') {
    std::string moved = address.substr(0, address.rfind('/'));
    target_url_rewrite(r->target, moved.c_str());
    *frame->result = LOAD_MOVED;
    return STEP_DONE;
  }
  FtpLoad* l = work_of(frame, window);
  r->expected_length = 0;
  std::string host_part = url_parse(address.c_str(), "", URL_HOST);
  size_t at = host_part.rfind('@');
  l->host = at == std::string::npos ? host_part : host_part.substr(at + 1);
  if (at != std::string::npos) {
    std::string who = host_part.substr(0, at);
    size_t colon = who.find(':');
    l->user = who.substr(0, colon);
    if (colon != std::string::npos) {
      l->password = who.substr(colon + 1);
      l->has_password = true;
    }
  }
  l->path = path.empty() ? "/" : path;
  // A line end or NUL in what goes into a command would let a link add
  // commands of its own.
  if (!line_text_from_url(l->path) || !line_text_from_url(l->user) || !line_text_from_url(l->password))
    return fail(frame, l);
  // "host:seventy" would otherwise quietly go to the standard port.
  if (!line_port_valid(l->host)) return fail(frame, l);
  l->port = socket_api.htons(FTP_PORT);
  auto* open = new LineOpen;
  open->host = l->host;
  open->port = l->port;
  open->kind = CONNECTION_FTP;
  open->login = login_of(l);
  open->status_text = TXT_CONNECTING_FTP;
  open->result = &l->step_result;
  open->socket = &l->control;
  open->peer = &l->peer;
  open->peer_port = &l->port;
  l->step_result = LINE_FAILED;
  task_push(line_open_step, open);
  return FTP_OPENED;
}

}  // namespace

FtpLoad::~FtpLoad() {
  net_buffer_free(chain);
  line_close_socket(data);
}

int32_t ftp_reply_class(int32_t code) {
  if (code == 421 || code < 100 || code > 599) return -1;
  return code / 100;
}

int32_t ftp_pasv_port(const std::string& reply) {
  std::string digits = reply;
  for (char& c : digits)
    if (c < '0' || c > '9') c = ' ';
  long numbers[7];
  int found = 0;
  const char* p = digits.c_str();
  while (found < 7) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p) break;
    numbers[found++] = n;
    p = end;
  }
  if (found < 7) return -1;
  for (int i = 1; i < 7; ++i)
    if (numbers[i] < 0 || numbers[i] > 255) return -1;
  return int32_t(numbers[5] * 256 + numbers[6]);
}

int32_t ftp_transfer_length(const std::string& reply) {
  size_t paren = reply.rfind('(');
  if (paren == std::string::npos) return 0;
  long long n = std::strtoll(reply.c_str() + paren + 1, nullptr, 10);
  return n > 0 && n <= INT32_MAX ? int32_t(n) : 0;
}

int32_t ftp_command_step(BrowserWindow*, int32_t state, void** data) {
  auto* c = static_cast<FtpCommand*>(*data);
  switch (state) {
    case STEP_START: {
      auto* x = new LineExchange;
      x->chain = c->chain;
      x->command = c->command;
      x->style = LINE_CODED;
      x->result = &c->code;
      x->last_line = c->last_line;
      c->code = LINE_FAILED;
      task_push(line_exchange_step, x);
      return 1;
    }
    case 1:
      *c->reply_class = ftp_reply_class(c->code);
      return STEP_DONE;
    case STEP_ABORT:
    default:
      *c->reply_class = -1;
      return STEP_DONE;
  }
}

int32_t ftp_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  if (state == STEP_START) return start(frame, window);
  Request* r = frame->request;
  FtpLoad* l = work_of(frame, window);
  switch (state) {
    case FTP_OPENED:
      if (l->step_result < 0) return fail(frame, l);
      l->chain = net_buffer_new(l->control);
      if (!l->chain) {
        report_error(window, TXT_NO_MEMORY_TASK);
        return fail(frame, l);
      }
      if (l->step_result == LINE_REUSED) return logged_in(l);
      line_show_status(l->window, l->status_shown, TXT_LOGGING_INTO_FTP);
      return send_command(l, "", FTP_GREETED);
    case FTP_GREETED:
      if (l->reply_class != 2) return fail(frame, l);
      return send_command(l, "USER " + (l->user.empty() ? std::string("anonymous") : l->user) + "\r\n",
                          FTP_USER_SENT);
    case FTP_USER_SENT:
      if (l->reply_class == 2) return logged_in(l);
      if (l->reply_class != 3) return fail(frame, l);
      return send_command(l, "PASS " + (l->has_password ? l->password : std::string(ANONYMOUS_PASSWORD)) + "\r\n",
                          FTP_PASS_SENT);
    case FTP_PASS_SENT:
      if (l->reply_class == 2) return logged_in(l);
      if (l->reply_class != 3) return fail(frame, l);
      return send_command(l, "ACCT noaccount\r\n", FTP_ACCT_SENT);
    case FTP_ACCT_SENT:
      if (l->reply_class != 2) return fail(frame, l);
      return logged_in(l);
    case FTP_PASV_SENT: {
      if (l->reply_class < 0) return fail(frame, l);
      int32_t port = l->reply_class == 2 ? ftp_pasv_port(l->reply) : -1;
      if (port < 0) {
        report_error(window, TXT_NO_PASSIVE_FTP);
        return fail(frame, l);
      }
      // Only the port of the reply is used: the data connection goes to
      // the machine the control connection reached, whatever the reply
      // names, so a server cannot point the browser elsewhere.
      // Connected with the connect time-out, so a port that never answers
      // cannot hold the load for ever.
      l->data_list = AddressList{};
      l->data_list.count = 1;
      l->data_list.addresses[0] = l->peer;
      auto* connect = new ConnectRequest;
      connect->socket = &l->data;
      connect->list = &l->data_list;
      connect->port = socket_api.htons(uint16_t(port));
      connect->result = &l->step_result;
      l->step_result = -1;
      task_push(connect_step, connect);
      return FTP_DATA_CONNECTED;
    }
    case FTP_DATA_CONNECTED: {
      if (l->step_result < 0) {
        l->data = INVALID_SOCKET_HANDLE;
        return fail(frame, l);
      }
      line_show_status(l->window, l->status_shown, TXT_SENDING_FTP);
      TypeAndEncoding te = type_from_name(l->path.c_str());
      l->type = te.type;
      r->content_type = te.type;
      r->encoding = te.encoding;
      return send_command(l, std::string("TYPE ") + (encoding_is_text(te.encoding) ? 'A' : 'I') + "\r\n",
                          FTP_TYPE_SENT);
    }
    case FTP_TYPE_SENT:
      if (l->reply_class != 2) return fail(frame, l);
      return send_command(l, "RETR " + l->path + "\r\n", FTP_RETR_SENT, true);
    case FTP_RETR_SENT: {
      if (l->reply_class != 1) return send_command(l, "CWD " + l->path + "\r\n", FTP_CWD_SENT);
      r->expected_length = ftp_transfer_length(l->reply);
      auto* pump = new PumpRequest;
      pump->input_format = l->type;
      pump->socket = l->data;
      pump->source = &socket_pump_source;
      pump->request = r;
      pump->result = &l->step_result;
      l->step_result = -1;
      task_push(pump_to_stream_step, pump);
      return FTP_RECEIVED;
    }
    case FTP_CWD_SENT:
      if (l->reply_class != 2) return fail(frame, l);
      return send_command(l, "NLST\r\n", FTP_NLST_SENT);
    case FTP_NLST_SENT: {
      if (l->reply_class != 1) return fail(frame, l);
      line_show_status(l->window, l->status_shown, TXT_RECEIVING_FTP_LISTING);
      auto* listing = new FtpListing;
      listing->request = r;
      listing->result = &l->step_result;
      listing->data = l->data;
      l->step_result = -1;
      task_push(ftp_listing_step, listing);
      return FTP_RECEIVED;
    }
    case FTP_RECEIVED:
      if (l->step_result < 0) return fail(frame, l);
      // The server ends a transfer with a reply of its own; reading it here
      // keeps the kept connection in step for the next load, and a server
      // that reports the transfer broken makes the load fail.
      line_close_socket(l->data);
      return send_command(l, "", FTP_TRANSFER_ENDED);
    case FTP_TRANSFER_ENDED:
      return finish(frame, l, l->reply_class == 2 ? LOAD_DONE : LOAD_FAILED);
    case STEP_ABORT:
    default:
      return fail(frame, l);
  }
}

// ---- directory listings ----

FtpListing::~FtpListing() {
  net_buffer_free(chain);
  if (stream) stream_abort(stream, LOAD_ABORT);
}

bool ftp_listing_take(FtpListing* listing, const char* bytes, size_t count) {
  std::string& line = listing->line;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0xFF) return true;
    if (c == '\r' || c == '\n') {
      // A name with a NUL can never be asked for; it is left out.
      if (!line.empty() && line.find('\0') == std::string::npos) {
        listing->bytes += line.size();
        listing->names.push_back(line);
      }
      line.clear();
      continue;
    }
    if (line.size() < FTP_LISTING_NAME_MAX) line.push_back(char(c));
  }
  return false;
}

std::string ftp_listing_base(const std::string& address) {
  std::string path = url_parse(address.c_str(), "", URL_PATH | URL_PUNCT);
  size_t slash = path.rfind('/');
  // Without a path the links start at the top: "/" and the name (a base
  // of "/" would make "//name", another host).
  if (slash == std::string::npos) return {};
  return path.substr(slash + 1);
}

namespace {

int32_t listing_fill(FtpListing* listing) {
  auto* fill = new FillBlockRequest;
  fill->block = listing->chain;
  fill->result = &listing->step_result;
  fill->more_blocks = FILL_MANY_BLOCKS;
  listing->step_result = -1;
  task_push(fill_block_step, fill);
  return LISTING_READ;
}

int32_t listing_end(FtpListing* listing, int32_t result) {
  if (listing->stream) {
    if (result == LOAD_DONE) stream_end(listing->stream);
    else stream_abort(listing->stream, 0);
  }
  listing->stream = nullptr;
  *listing->result = result;
  return STEP_DONE;
}

bool put_text(FtpListing* listing, const std::string& text) {
  return stream_put_block(listing->stream, text.data(), int32_t(text.size())) != 0;
}

// Sorts the names and starts the page; false when no Stream takes it.
bool begin_page(BrowserWindow* window, FtpListing* listing) {
  std::stable_sort(listing->names.begin(), listing->names.end(), [](const std::string& a, const std::string& b) {
    return compare_nocase(a.c_str(), b.c_str()) < 0;
  });
  Request* r = listing->request;
  Stream* stream = line_page_begin(window, r);
  if (!stream) return false;
  listing->stream = stream;
  // The top of a server may be named without its "/" ("Up to /" leads
  // there); it is still the top level.
  std::string shown = r->target->address;
  if (url_parse(shown.c_str(), "", URL_PATH | URL_PUNCT).empty()) shown += "/";
  return put_text(listing, listing_header(shown, false) + "<DIR>\n");
}

}  // namespace

int32_t ftp_listing_step(BrowserWindow* window, int32_t state, void** data) {
  auto* listing = static_cast<FtpListing*>(*data);
  switch (state) {
    case STEP_START:
      *listing->result = LOAD_FAILED;
      listing->chain = net_buffer_new(listing->data);
      if (!listing->chain) return STEP_DONE;
      return listing_fill(listing);
    case LISTING_READ: {
      int32_t n = listing->step_result;
      if (n < 0) return listing_end(listing, LOAD_FAILED);
      bool ended = n == 0;
      for (NetBuffer* b = listing->chain; b && !ended; b = b->next)
        ended = ftp_listing_take(listing, b->data + b->read, size_t(b->unread()));
      net_buffer_free(listing->chain->next);
      listing->chain->next = nullptr;
      listing->chain->read = listing->chain->end = 0;
      if (!ended) ended = listing->names.size() >= FTP_LISTING_NAMES_MAX || listing->bytes >= LISTING_BYTES_MAX;
      if (!ended) return listing_fill(listing);
      if (!begin_page(window, listing)) return listing_end(listing, listing->stream ? LOAD_FAILED : LOAD_NO_CONVERTER);
      return LISTING_WRITE;
    }
    case LISTING_WRITE: {
      std::string base = ftp_listing_base(listing->request->target->address);
      std::string piece;
      size_t stop = std::min(listing->names.size(), listing->written + LISTING_ENTRIES_PER_STEP);
      for (; listing->written < stop; ++listing->written)
        piece += "<LI>" + listing_entry(base, listing->names[listing->written]);
      if (listing->written == listing->names.size()) piece += "</DIR>\n";
      if (!put_text(listing, piece)) return listing_end(listing, LOAD_FAILED);
      if (listing->written < listing->names.size()) return LISTING_WRITE;
      return listing_end(listing, LOAD_DONE);
    }
    case STEP_ABORT:
    default:
      if (listing->stream) stream_abort(listing->stream, LOAD_ABORT);
      listing->stream = nullptr;
      return listing_end(listing, LOAD_FAILED);
  }
}
