#pragma once
// The engine of the line-at-a-time protocols (FTP, SMTP, NNTP, Gopher):
// open a control connection (or take the one the window kept), send one
// command line, and read one complete reply. Every client of these
// protocols goes through the two steps below, so time-outs, the Esc key
// (the Task being killed) and a dropped connection are handled here once
// and come back as the same negative results.
//
// Use:
//   1. Push line_open_step with a LineOpen: it looks the host up, reuses
//      the window's kept Connection when it is of the wanted kind, to the
//      same host and port, made for the same login and still alive
//      (LINE_REUSED), and otherwise connects (LINE_OPENED).
//   2. Make an input chain for the socket (net_buffer_new) and keep it for
//      the whole conversation: bytes that arrive after one reply stay in it
//      for the next.
//   3. Push line_exchange_step with a LineExchange for each command; its
//      result is the reply's code (0 when the reply line has no number) or
//      a negative LINE_ result. A LineExchange without a command only reads
//      (a greeting, the reply that ends a transfer, an NNTP text body).
//   4. After a good exchange, line_keep_connection hands the socket to the
//      window's Connection so the next load can skip connecting and login.
//      After a negative result the conversation is out of step: close it
//      (close_connection when the Connection holds it).
//
// Reply styles:
//   LINE_CODED   FTP and SMTP: "123-text" opens a multi-line reply that the
//                first line starting "123 " (same code, then a blank) closes;
//                a line with any other fourth character is a whole reply.
//   LINE_SINGLE  one line is the reply (an NNTP status line).
//   LINE_DOTTED  lines up to one that is just "." (NNTP text), each with a
//                leading ".." given back as "."; the result is 0.
// CR is dropped wherever it stands, LF ends a line. Only the first
// line_limit characters of a line are kept; the rest of a longer line is
// read and dropped, so a peer that sends a 1 MB line costs no more memory
// than a short one. A coded or single reply longer than max_bytes in all
// ends with LINE_TOO_LONG (a peer cannot keep a load busy for ever with an
// endless multi-line reply); a dotted body has no such cap, its handler
// decides (returning false stops it with LINE_STOPPED).
//
// Time-outs: a read that waits longer than the read time-out of the socket
// layer (Socket_Connect_Timeout) gives LINE_TIMED_OUT; connects time out as
// connect_step does.
#include <cstdint>
#include <string>
#include <string_view>

#include "load/net_buffer.h"
#include "load/request.h"
#include "net/connection.h"
#include "platform/socket.h"

struct BrowserWindow;
struct Stream;

// Characters of a reply line kept (the rest of the line is dropped).
constexpr size_t LINE_BUFFER_SIZE = 256;
// Bytes a coded or single reply may have in all.
constexpr int32_t LINE_REPLY_MAX = 4 * 1024 * 1024;

enum LineReplyStyle : int32_t {
  LINE_CODED = 0,
  LINE_SINGLE = 1,
  LINE_DOTTED = 2,
};

// Results of both steps; every negative one is a failure.
constexpr int32_t LINE_OPENED = 0;     // line_open_step: connected anew
constexpr int32_t LINE_REUSED = 1;     // line_open_step: the window's Connection is taken
constexpr int32_t LINE_FAILED = -1;    // no address, no connection, or no memory / wait slot
constexpr int32_t LINE_CLOSED = -2;    // the peer dropped the connection (or sending failed)
constexpr int32_t LINE_TIMED_OUT = -3; // nothing arrived within the read time-out
constexpr int32_t LINE_ABORTED = -4;   // the Task was killed (Esc, the window closing)
constexpr int32_t LINE_TOO_LONG = -5;  // a reply beyond max_bytes
constexpr int32_t LINE_STOPPED = -6;   // the line handler asked to stop

// Called with every line of a reply as it is read (without its line end,
// cut at line_limit); the text is only valid during the call. False stops
// the exchange with LINE_STOPPED.
using LineHandler = bool (*)(void* context, std::string_view line);

// Frame data of line_exchange_step.
struct LineExchange {
  NetBuffer* chain = nullptr;  // the conversation's input chain; its socket is written to
  std::string command;         // sent whole first when not empty (with its CR LF)
  LineReplyStyle style = LINE_CODED;
  int32_t* result = nullptr;          // the reply code, or a negative LINE_ result
  std::string* last_line = nullptr;   // may be absent: receives the reply's last line
  LineHandler on_line = nullptr;      // may be absent
  void* context = nullptr;
  size_t line_limit = LINE_BUFFER_SIZE;
  int32_t max_bytes = LINE_REPLY_MAX;
  // Kept by the step.
  int32_t open_code = -1;  // code of an open multi-line reply
  int32_t step_result = 0;
  bool timed_out = false;
  int64_t bytes = 0;
  std::string line;
};
int32_t line_exchange_step(BrowserWindow* window, int32_t state, void** data);

// Frame data of line_open_step.
struct LineOpen {
  std::string host;  // "host" or "host:port"
  uint16_t port = 0;  // network order: the protocol's port; the host text may name another
  int16_t kind = CONNECTION_NONE;  // the kind of kept Connection that may be reused
  // What the connection was logged in with; a kept Connection is reused
  // only for the same text, so one visitor's login never serves another's
  // address. Held in memory only, never shown.
  std::string login;
  int status_text = 0;  // string number shown while connecting; 0: none
  int32_t* result = nullptr;        // LINE_OPENED, LINE_REUSED or negative
  SocketHandle* socket = nullptr;   // receives the socket (the Connection's when reused)
  uint32_t* peer = nullptr;         // receives the address that answered (network order)
  uint16_t* peer_port = nullptr;    // may be absent: receives the port used (network order)
  // Kept by the step.
  AddressList list;
  int32_t step_result = 0;
  bool status_pushed = false;
};
int32_t line_open_step(BrowserWindow* window, int32_t state, void** data);

// Stores an open conversation in the window's Connection (closing what it
// held before unless it is the same socket). Nothing without a window, nor
// while another load's exchange is using the Connection (line_connection_holds
// then tells the caller the socket is still its own to close).
void line_keep_connection(BrowserWindow* window, int16_t kind, SocketHandle socket, uint32_t peer, uint16_t port,
                          const std::string& login);
// True when `socket` is what the window's Connection holds.
bool line_connection_holds(BrowserWindow* window, SocketHandle socket);

// The decimal number a reply line starts with (0 when none; at most nine
// digits are read).
int32_t line_reply_code(std::string_view line);
// True when a text holds CR, LF or NUL: such a text cannot go into a
// command line without changing what is sent.
bool line_unsafe_text(const std::string& text);
// Unescapes a part of an address that is to go into a command line; false
// when the result would hold CR, LF or NUL (an escaped NUL included, at
// which plain unescaping would silently cut the text).
bool line_text_from_url(std::string& text);
// True when `host_and_port` names no port, or a port from 1 to 65535 in
// digits only (the look-up takes "host:seventy" as the standard port).
bool line_port_valid(std::string_view host_and_port);
// True for a port of 1 to 65535 in one to five digits.
bool line_port_number_valid(std::string_view digits);
// Starts a page the client writes itself (a listing, a menu, an article)
// as HTML through the format conversion; none when no converter takes it.
Stream* line_page_begin(BrowserWindow* window, Request* request);
// A page a line client writes itself as the reply arrives (a menu, a
// phone-book reply, a group list, a group page, an article): its HTML is
// gathered and handed on a piece at a time, so a long reply reaches the
// page in pieces rather than a line at a time, and the page is ended,
// or given up, once.
constexpr size_t LINE_PAGE_PIECE = 64 * 1024;
struct LinePage {
  Stream* stream = nullptr;
  std::string piece;    // written, not yet handed on
  bool failed = false;  // the conversion refused a piece
  LinePage() = default;
  LinePage(const LinePage&) = delete;
  LinePage& operator=(const LinePage&) = delete;
  ~LinePage();  // a page never finished is given up (LOAD_ABORT)
  // Starts the page (line_page_begin); false when no converter takes it.
  bool begin(BrowserWindow* window, Request* request);
  // Adds HTML, handing the gathered text on once a piece is full; false
  // once the conversion has refused a piece.
  bool add(const std::string& html);
  // For a writer that appended to `piece` itself: hands the piece on once
  // it is full, as add does.
  bool added();
  bool flush();
  // Ends the page when `result` is LOAD_DONE and all of it was handed on,
  // gives it up otherwise. The load's result: LOAD_FAILED for a page that
  // could not be finished.
  int32_t finish(int32_t result);
};
// Closes a socket of a line client (when open) and marks it closed.
void line_close_socket(SocketHandle& socket);
// Shows a client's status text: pushed the first time (`shown` set), then
// replaced, so one pop at the end of the load takes it away.
void line_show_status(BrowserWindow* window, bool& shown, int id);
