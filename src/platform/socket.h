#pragma once
// The system's TCP sockets behind the entry points of a socket library:
// non-blocking descriptors, readiness reported as window messages with an
// event word, and host-name lookups on a worker thread that post their
// completion. Error numbers are the socket library's own (WSAE...), never
// errno; the entry-point types here are also what an alternative socket
// library (a shared library exporting the same names) must provide.
#include <cstddef>
#include <cstdint>

#include "platform/window.h"

using SocketHandle = int32_t;
constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;
// A pending asynchronous lookup; 0 is none.
using LookupHandle = intptr_t;

// Event bits of a readiness notification (the low 16 bits of the word; the
// error number is in the high 16 bits).
constexpr uint32_t FD_READ = 1;
constexpr uint32_t FD_WRITE = 2;
constexpr uint32_t FD_CONNECT = 16;
constexpr uint32_t FD_CLOSE = 32;
constexpr uint32_t event_word(uint32_t event, int error) { return (uint32_t(error) << 16) | (event & 0xFFFF); }
constexpr uint32_t event_of(uint32_t word) { return word & 0xFFFF; }
constexpr int error_of(uint32_t word) { return int(word >> 16); }

// Socket library error numbers.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// Values the socket library's callers pass.
constexpr int SOCK_AF_INET = 2;
constexpr int SOCK_STREAM_TYPE = 1;
constexpr int SOCK_PROTO_TCP = 6;
constexpr int SOCK_SOL_SOCKET = 0xFFFF;
constexpr int SOCK_SO_LINGER = 0x80;
constexpr long SOCK_FIONBIO = long(0x8004667E);
constexpr uint32_t SOCK_INADDR_NONE = 0xFFFFFFFFu;
constexpr int SOCK_MAXGETHOSTSTRUCT = 1024;

// An IPv4 socket address: port and address in network order.
struct SockAddrIn {
  int16_t family = 0;
  uint16_t port = 0;
  uint32_t addr = 0;
  char zero[8] = {};
};

struct SockLinger {
  uint16_t on = 0;
  uint16_t seconds = 0;
};

// A lookup answer. The asynchronous lookup lays it out at the start of the
// caller's buffer with everything it points to inside that buffer.
struct HostEnt {
  char* name = nullptr;
  char** aliases = nullptr;
  int16_t addrtype = 0;
  int16_t length = 0;
  char** addr_list = nullptr;  // null-terminated list of `length`-byte addresses
};

// What starting the library reports.
struct NetworkInfo {
  uint16_t version = 0;
  uint16_t high_version = 0;
  char description[257] = {};
  char system_status[129] = {};
  uint16_t max_sockets = 0;
  uint16_t max_datagram = 0;
  char* vendor_info = nullptr;
};

using BlockingHook = int (*)();

// The entry points of a socket library, in the order they are bound.
using AcceptFn = SocketHandle (*)(SocketHandle s, SockAddrIn* addr, int* len);
using BindFn = int (*)(SocketHandle s, const SockAddrIn* addr, int len);
using CloseSocketFn = int (*)(SocketHandle s);
using ConnectFn = int (*)(SocketHandle s, const SockAddrIn* addr, int len);
using GetSockNameFn = int (*)(SocketHandle s, SockAddrIn* addr, int* len);
using Htons = uint16_t (*)(uint16_t v);
using Htonl = uint32_t (*)(uint32_t v);
using InetAddrFn = uint32_t (*)(const char* text);
using ListenFn = int (*)(SocketHandle s, int backlog);
using Ntohs = uint16_t (*)(uint16_t v);
using RecvFn = int (*)(SocketHandle s, char* buffer, int length, int flags);
using SendFn = int (*)(SocketHandle s, const char* buffer, int length, int flags);
using SocketFn = SocketHandle (*)(int family, int type, int protocol);
using GetHostByAddrFn = HostEnt* (*)(const char* addr, int len, int type);
using GetHostByNameFn = HostEnt* (*)(const char* name);
using GetHostNameFn = int (*)(char* name, int len);
using StartupFn = int (*)(uint16_t version, NetworkInfo* info);
using CleanupFn = int (*)();
using GetLastErrorFn = int (*)();
using IsBlockingFn = int (*)();
using CancelBlockingCallFn = int (*)();
using UnhookBlockingHookFn = int (*)();
using SetBlockingHookFn = BlockingHook (*)(BlockingHook hook);
using SetSockOptFn = int (*)(SocketHandle s, int level, int option, const char* value, int len);
using IoctlSocketFn = int (*)(SocketHandle s, long command, uint32_t* arg);
using CancelAsyncRequestFn = int (*)(LookupHandle handle);
using AsyncSelectFn = int (*)(SocketHandle s, Window window, uint32_t message, long events);
using AsyncGetHostByNameFn = LookupHandle (*)(Window window, uint32_t message, const char* name, char* buffer,
                                              int length);

// The system implementation of each entry point. Readiness follows the
// socket library's rules: an event is posted once and armed again by the
// call that consumes it (recv for FD_READ, send that would block for
// FD_WRITE); FD_CONNECT comes once per connect; FD_CLOSE once.
SocketHandle sys_accept(SocketHandle s, SockAddrIn* addr, int* len);
int sys_bind(SocketHandle s, const SockAddrIn* addr, int len);
int sys_closesocket(SocketHandle s);
int sys_connect(SocketHandle s, const SockAddrIn* addr, int len);
int sys_getsockname(SocketHandle s, SockAddrIn* addr, int* len);
uint16_t sys_htons(uint16_t v);
uint32_t sys_htonl(uint32_t v);
uint32_t sys_inet_addr(const char* text);
int sys_listen(SocketHandle s, int backlog);
uint16_t sys_ntohs(uint16_t v);
int sys_recv(SocketHandle s, char* buffer, int length, int flags);
int sys_send(SocketHandle s, const char* buffer, int length, int flags);
SocketHandle sys_socket(int family, int type, int protocol);
HostEnt* sys_gethostbyaddr(const char* addr, int len, int type);
HostEnt* sys_gethostbyname(const char* name);
int sys_gethostname(char* name, int len);
int sys_startup(uint16_t version, NetworkInfo* info);
int sys_cleanup();
int sys_get_last_error();
int sys_is_blocking();
int sys_cancel_blocking_call();
int sys_unhook_blocking_hook();
BlockingHook sys_set_blocking_hook(BlockingHook hook);
int sys_setsockopt(SocketHandle s, int level, int option, const char* value, int len);
int sys_ioctlsocket(SocketHandle s, long command, uint32_t* arg);
int sys_cancel_async_request(LookupHandle handle);
int sys_async_select(SocketHandle s, Window window, uint32_t message, long events);
LookupHandle sys_async_gethostbyname(Window window, uint32_t message, const char* name, char* buffer, int length);

// Reads into several buffers with one system call (a chain of input blocks
// filled at once); same results and re-arming as sys_recv. Not part of the
// library's entry points: callers fall back to recv when it is absent.
int sys_recv_many(SocketHandle s, char* const* buffers, const int* lengths, int count);

// Shared libraries: open by path (null when it cannot be loaded, with no
// message), look up a symbol, close.
void* shared_library_open(const char* path);
void* shared_library_symbol(void* library, const char* name);
void shared_library_close(void* library);
