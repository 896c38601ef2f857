#pragma once
// The HTTP/1.0 client with keep-alive: builds the request, connects through
// the socket layer (reusing the window's kept connection to the same host
// and port), reads the answer's head, turns its status into a load result
// or a message, copies its fields into the Request and pumps the body into
// the Stream the format conversion chooses.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "load/request.h"
#include "net/netio.h"

struct BrowserWindow;

struct HeaderParam {
  std::optional<std::string> separator;  // "," or ";" before it
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::vector<HeaderParam> sub;  // written after it when serialising
};

struct HeaderField {
  std::string name;
  std::optional<std::string> value;
  std::vector<HeaderParam> params;
};

// An HTTP head: the request line parts (empty in a response block) and the
// fields in order.
struct HeaderBlock {
  std::string method;
  std::string uri;
  std::string version;
  std::string connect_host;  // host of the proxy or of the address; not sent
  std::optional<std::string> body;
  bool proxied = false;
  std::vector<HeaderField> fields;

  HeaderField& add(const std::string& name, const std::optional<std::string>& value);
};

// Whether an address is loaded over a secure connection (its scheme is
// https).
bool is_secure_address(const std::string& address);

// The request for the Request's address (null when there is none).
std::unique_ptr<HeaderBlock> build_http_request(Request* request);
// The bytes to send: request line, fields, blank line, then the body and
// one more CR LF. Longer heads simply make a longer text.
std::optional<std::string> serialize_http_request(const HeaderBlock* block);

// The status line when the unread bytes begin with one ("HTTP/..." and a
// number), consumed from the chain; nothing (and nothing consumed) for an
// answer without head.
std::optional<std::string> read_status_line(NetBuffer* chain);
// The status code of a status line (0 when there is none).
long status_code_of(const std::string& status_line);
// Header lines up to the empty line; continuation lines joined.
std::unique_ptr<HeaderBlock> read_response_headers(NetBuffer* chain);
HeaderField* find_header(HeaderBlock* block, const char* name);
// The field's first token as value, the rest as parameters.
HeaderField parse_header_params(const HeaderField& field);
// The three date forms of HTTP as local time; 0 when the text is not a
// date (an unknown month included).
time_t parse_http_date(const char* text);

// Frame work of http_load_step.
struct HttpLoad : LoadFrame::Work {
  int open_status = 0;  // status texts pushed and not yet popped
  NetBuffer* chain = nullptr;
  std::string host;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  uint32_t answered = 0;
  std::string status_line;
  Stream* stream = nullptr;
  bool moved = false;
  bool held_by_connection = false;  // socket and chain belong to the window's Connection
  bool reused = false;              // they were taken over from it
  bool secure = false;              // an https address: the connection is made secure before the request
  bool secured = false;             // this exchange's socket has passed the handshake
  std::string secure_host;          // the name its certificate must carry
  std::string tunnel_target;        // host:port a proxy opens a tunnel to (empty: no tunnel)
  bool tunneled = false;            // this exchange's socket is through that tunnel
  bool body_complete = false;       // nothing of this answer is left on the wire
  bool empty_body = false;          // the answer said its body has no bytes
  AddressList list;
  uint16_t port = 0;  // network order
  int32_t step_result = 0;
  bool receiving = false;
  std::string request_text;
  int64_t bytes_received = 0;  // a server can send any number of bytes
  std::unique_ptr<HeaderBlock> request_block;
  std::unique_ptr<HeaderBlock> response_block;
  int32_t verdict = 0;
  std::string verdict_module;  // name of the module that gave the verdict
  int32_t status_class = 0;
  int connect_attempts = 0;
  int auth_rounds = 0;
  // The answer of a module's repeat with the user.
  int32_t modal_verdict = 0;
  HeaderBlock* modal_replacement = nullptr;
  BrowserWindow* window = nullptr;
  ~HttpLoad() override;
};

// The results of classify_status besides LOAD_MOVED and LOAD_DONE.
constexpr int32_t STATUS_SHOW_BODY = 0;
// 0 (show the body), LOAD_MOVED, LOAD_DONE (a message was shown instead),
// LOAD_UNAUTHORIZED or LOAD_PAYMENT_REQUIRED. `address` fills the message.
int32_t classify_status(BrowserWindow* window, long code, const std::string& address, bool* moved);
// Copies the answer's fields into the Request (keep-alive, type, charset,
// boundary, length, dates, encoding, a new address from Location).
void apply_response_headers(Request* request, HeaderBlock* response);
// The type of an answer that has no head.
Atom type_without_head(Request* request, const NetBuffer* first_block);

// The load step of the "http" and "https" protocol entries (frame data:
// LoadFrame).
int32_t http_load_step(BrowserWindow* window, int32_t state, void** data);
// Whether the window keeps an HTTP connection (inline images then come one
// after the other over it).
bool window_holds_http_connection(BrowserWindow* window);
