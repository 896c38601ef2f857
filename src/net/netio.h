#pragma once
// The network steps every protocol client is built from: host lookup with
// a ten-entry cache, connect with fall-back over a host's addresses and a
// time-out per address, send, receive, the chain of 4096-byte input blocks
// with line reading, reading an HTTP response head, and pumping a
// connection into a Stream. A step that has to wait registers its socket or
// lookup in the 32-slot wait table and blocks its Task; the hidden window's
// notifications and the connect timer wake it again.
#include <cstdint>
#include <string>

#include "core/task.h"
#include "load/atom.h"
#include "platform/socket.h"

struct BrowserWindow;
struct Request;
struct Stream;

constexpr int ADDRESS_LIST_MAX = 8;
struct AddressList {
  int16_t count = 0;    // 0 to 8
  int16_t current = 0;  // the address to try first
  uint32_t addresses[ADDRESS_LIST_MAX] = {};  // network order
};
bool address_in_list(uint32_t address, const AddressList* list);

constexpr int HOST_CACHE_SIZE = 10;
constexpr size_t HOST_CACHE_NAME_SIZE = 132;  // so at most 131 characters; longer names are not cached
struct HostCacheEntry {
  std::string name;
  AddressList list;
  int32_t last_use = 0;
};
extern HostCacheEntry host_cache[HOST_CACHE_SIZE];
// Empties the cache as at start-up (the next lookup starts from scratch).
void host_cache_reset();

// The wait table.
constexpr int WAIT_TABLE_SIZE = 32;
// The event word a connect or read time-out stores.
constexpr uint32_t EVENT_TIMED_OUT = 0xABADFACE;
struct WaitSlot {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  LookupHandle handle = 0;
  Task* task = nullptr;
  uint32_t event = 0;
  bool signalled = false;
};
extern WaitSlot wait_table[WAIT_TABLE_SIZE];
void wait_table_clear();
int wait_table_used();
// Each registers the current Task and blocks it; -1 (nothing blocked, the
// Task keeps running) when all 32 slots are in use, reported with 20055.
int wait_for_socket(SocketHandle socket);
int wait_for_lookup(LookupHandle handle);
// The stored event word; the slot is freed.
uint32_t take_socket_event(SocketHandle socket);
uint32_t take_lookup_result(LookupHandle handle);
void forget_socket(SocketHandle socket);
void forget_lookup(LookupHandle handle);
// Notifications: messages 1424 and 1425 of the hidden window and the
// socket's timer. An event for a socket with no slot is dropped.
void on_socket_event(SocketHandle socket, uint32_t event);
void on_lookup_done(LookupHandle handle, uint32_t event);
void on_connect_timeout(SocketHandle socket);

// Input blocks.
constexpr int NET_BLOCK_SIZE = 4096;
struct NetBuffer {
  char data[NET_BLOCK_SIZE];
  int32_t read = 0;  // offsets into data; the bytes between them are unread
  int32_t end = 0;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  NetBuffer* next = nullptr;
  int32_t unread() const { return end - read; }
};
NetBuffer* net_buffer_new(SocketHandle socket);
void net_buffer_free(NetBuffer* chain);
// Moves the next block into this one; its byte count, or -1 at the end.
int32_t net_buffer_shift(NetBuffer* block);
// One line without its line end; joining continuation lines when asked.
// False (a NUL byte in the line) is a failed line; at the end of the chain
// what was collected is the line.
bool net_read_line(NetBuffer* block, bool join_continuations, std::string& line);
bool has_high_bit_bytes(const NetBuffer* block);

// Connections a window keeps between loads.
constexpr int16_t CONNECTION_NONE = 0;
constexpr int16_t CONNECTION_FTP = 1;
constexpr int16_t CONNECTION_NNTP = 2;
constexpr int16_t CONNECTION_SMTP = 3;
constexpr int16_t CONNECTION_HTTP = 4;
struct Connection {
  int16_t kind = CONNECTION_NONE;
  uint32_t peer = 0;  // network order
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  NetBuffer* chain = nullptr;  // HTTP only
  uint16_t port = 0;           // network order, HTTP only
};
// The window's Connection, made on first use; none without a window.
Connection* window_connection(BrowserWindow* window);
int connection_alive(SocketHandle socket);
void close_connection(Connection* connection);

// A new non-blocking socket that resets on close, or a negative value.
SocketHandle make_socket();
// The failure result of a connect or send: errno negated (never 0).
int32_t socket_error_result();
// Connect time-out per address, milliseconds.
int32_t connect_timeout_per_address(int address_count);

// Step data. Each record belongs to its frame; pointers name places in the
// caller's own data.
struct LookupRequest {
  AddressList* list = nullptr;
  uint16_t* port = nullptr;  // network order; set when the host text names one
  std::string host;          // "host" or "host:port"
  int32_t* result = nullptr;
  std::string name;  // at most 255 characters
  int32_t resolve_result = 0;
  bool status_pushed = false;
};
constexpr size_t LOOKUP_NAME_MAX = 255;
int32_t lookup_host_step(BrowserWindow* window, int32_t state, void** data);

struct ResolveRequest {
  std::string name;
  AddressList* list = nullptr;
  int32_t* result = nullptr;
  char* answer = nullptr;  // SOCK_MAXGETHOSTSTRUCT bytes while a lookup runs
  LookupHandle handle = 0;
  ~ResolveRequest() { delete[] answer; }
};
int32_t resolve_name_step(BrowserWindow* window, int32_t state, void** data);

struct ConnectRequest {
  SocketHandle* socket = nullptr;  // receives the connected socket (0 on failure)
  AddressList* list = nullptr;
  uint16_t port = 0;  // network order
  int32_t* result = nullptr;
  uint32_t* answered = nullptr;  // may be absent
  SockAddrIn address;
  int start_index = 0;
  int index = 0;
  int32_t timeout_ms = 0;
  SocketHandle attempt = INVALID_SOCKET_HANDLE;
  bool timer_running = false;
};
int32_t connect_step(BrowserWindow* window, int32_t state, void** data);

struct ConnectOneRequest {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  SockAddrIn address;
  int32_t* result = nullptr;
};
int32_t connect_one_step(BrowserWindow* window, int32_t state, void** data);

struct SendRequest {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  const char* buffer = nullptr;
  int32_t length = 0;
  int32_t* result = nullptr;
  int32_t sent = 0;
};
int32_t send_all_step(BrowserWindow* window, int32_t state, void** data);

struct RecvRequest {
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  char* buffer = nullptr;
  int32_t capacity = 0;
  int32_t* result = nullptr;
  bool timer_running = false;
};
int32_t recv_step(BrowserWindow* window, int32_t state, void** data);

// Fills one block (what it held unread is dropped). With more_blocks above
// 0 the same call may also chain up to that many fresh blocks after it and
// fill them from the same read, so a fast peer is drained in large pieces.
struct FillBlockRequest {
  NetBuffer* block = nullptr;
  int32_t* result = nullptr;  // bytes received in all, 0 at the end, -1 on error
  int more_blocks = 0;
  bool timer_running = false;
};
int32_t fill_block_step(BrowserWindow* window, int32_t state, void** data);
// The same read without waiting: bytes, 0 at the end, -1 on error, or
// NET_WOULD_BLOCK when nothing is there yet (then push fill_block_step).
constexpr int32_t NET_WOULD_BLOCK = -2;
int32_t net_fill_now(NetBuffer* block, int more_blocks);
constexpr int FILL_MANY_BLOCKS = 15;

// The result of read_head_step for a head that grew past the limit below.
constexpr int32_t HEAD_TOO_LONG = -2;
constexpr int32_t RESPONSE_HEAD_MAX = 64 * 1024;
struct HeadRequest {
  NetBuffer* first = nullptr;
  NetBuffer* filling = nullptr;
  int32_t* result = nullptr;
  int crlf_match = 0;
  int lf_match = 0;
  int32_t fill_result = 0;
  int32_t total = 0;
};
int32_t read_head_step(BrowserWindow* window, int32_t state, void** data);

struct PumpRequest {
  Atom input_format = NO_ATOM;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  Request* request = nullptr;
  int32_t* result = nullptr;
  Stream* stream = nullptr;
  NetBuffer* chain = nullptr;
  int32_t total = 0;
  int32_t step_result = 0;
  ~PumpRequest();
};
int32_t pump_to_stream_step(BrowserWindow* window, int32_t state, void** data);

// Start-up and shutdown of the layer (socket library, wait table, cache).
void network_start(bool wanted);
void network_stop();
