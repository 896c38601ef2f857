/*
 * Keeps the table of socket functions that callers go through and decides at start-up what it
 * points to. The table begins as stand-by functions, so a call made before socket_api_load, or
 * without a network, gets a failure or zero value instead of jumping through null. socket_api_load
 * copies in the system's functions or those of a shared library found by name, then runs
 * WSAStartup through the new table. socket_api_unload undoes this, and acts only when that start
 * succeeded.
 */
#include "net/socket_api.h"

#include <string>

#include "core/errors.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "resources/strings.h"

// The position in this list is what ties a name to a slot: bind_library stores the symbol of name
// 3, "connect", in the fourth slot it fills. A name moved here has to move there too.
const char* const socket_api_entry_names[SOCKET_API_ENTRY_COUNT] = {
    "accept", "bind", "closesocket", "connect", "getsockname", "htons", "htonl", "inet_addr",
    "listen", "ntohs", "recv", "send", "socket", "gethostbyaddr", "gethostbyname", "gethostname",
    "WSAStartup", "WSACleanup", "WSAGetLastError", "WSAIsBlocking", "WSACancelBlockingCall",
    "WSAUnhookBlockingHook", "WSASetBlockingHook", "setsockopt", "ioctlsocket",
    "WSACancelAsyncRequest", "WSAAsyncSelect", "WSAAsyncGetHostByName",
};

NetworkInfo network_info;
int (*socket_recv_many)(SocketHandle, char* const*, const int*, int) = nullptr;

namespace {

// What network_available answers. It is cleared again when the alternative library cannot be
// bound, but stays true when only WSAStartup fails.
bool network_flag = false;
// True only between a successful WSAStartup and the matching WSACleanup, so the two calls stay
// paired.
bool network_started = false;
// Handle of the alternative library while it is open; null when the system's sockets or the
// stand-by functions are in use.
void* library = nullptr;

// Stand-by entries: nothing happens and everything fails.
SocketHandle sb_accept(SocketHandle, SockAddrIn*, int*) { return -1; }
int sb_bind(SocketHandle, const SockAddrIn*, int) { return -1; }
int sb_closesocket(SocketHandle) { return -1; }
int sb_connect(SocketHandle, const SockAddrIn*, int) { return -1; }
int sb_getsockname(SocketHandle, SockAddrIn*, int*) { return -1; }
uint16_t sb_htons(uint16_t) { return 0; }
uint32_t sb_htonl(uint32_t) { return 0; }
uint32_t sb_inet_addr(const char*) { return 0; }
int sb_listen(SocketHandle, int) { return -1; }
uint16_t sb_ntohs(uint16_t) { return 0; }
int sb_recv(SocketHandle, char*, int, int) { return -1; }
int sb_send(SocketHandle, const char*, int, int) { return -1; }
SocketHandle sb_socket(int, int, int) { return -1; }
HostEnt* sb_gethostbyaddr(const char*, int, int) { return nullptr; }
HostEnt* sb_gethostbyname(const char*) { return nullptr; }
int sb_gethostname(char*, int) { return -1; }
int sb_startup(uint16_t, NetworkInfo*) { return -1; }
int sb_cleanup() { return -1; }
int sb_get_last_error() { return -1; }
int sb_is_blocking() { return 0; }
int sb_cancel_blocking_call() { return -1; }
int sb_unhook_blocking_hook() { return -1; }
BlockingHook sb_set_blocking_hook(BlockingHook) { return nullptr; }
int sb_setsockopt(SocketHandle, int, int, const char*, int) { return -1; }
int sb_ioctlsocket(SocketHandle, long, uint32_t*) { return -1; }
int sb_cancel_async_request(LookupHandle) { return -1; }
int sb_async_select(SocketHandle, Window, uint32_t, long) { return -1; }
LookupHandle sb_async_gethostbyname(Window, uint32_t, const char*, char*, int) { return 0; }

// The initialiser is positional, so the entries have to follow the member order of SocketApi;
// members of the same function type could be swapped without a compile error.
const SocketApi standby_api = {
    sb_accept, sb_bind, sb_closesocket, sb_connect, sb_getsockname, sb_htons, sb_htonl, sb_inet_addr,
    sb_listen, sb_ntohs, sb_recv, sb_send, sb_socket, sb_gethostbyaddr, sb_gethostbyname, sb_gethostname,
    sb_startup, sb_cleanup, sb_get_last_error, sb_is_blocking, sb_cancel_blocking_call,
    sb_unhook_blocking_hook, sb_set_blocking_hook, sb_setsockopt, sb_ioctlsocket,
    sb_cancel_async_request, sb_async_select, sb_async_gethostbyname,
};

const SocketApi system_api = {
    sys_accept, sys_bind, sys_closesocket, sys_connect, sys_getsockname, sys_htons, sys_htonl,
    sys_inet_addr, sys_listen, sys_ntohs, sys_recv, sys_send, sys_socket, sys_gethostbyaddr,
    sys_gethostbyname, sys_gethostname, sys_startup, sys_cleanup, sys_get_last_error, sys_is_blocking,
    sys_cancel_blocking_call, sys_unhook_blocking_hook, sys_set_blocking_hook, sys_setsockopt,
    sys_ioctlsocket, sys_cancel_async_request, sys_async_select, sys_async_gethostbyname,
};

// Fills the table from a library's symbols, in binding order; false when
// one is missing.
bool bind_library(void* lib, SocketApi& api) {
  // The symbols are all collected before the first slot is written, so a library that lacks one
  // leaves `api` as it was.
  void* entries[SOCKET_API_ENTRY_COUNT];
  for (int i = 0; i < SOCKET_API_ENTRY_COUNT; ++i) {
    entries[i] = shared_library_symbol(lib, socket_api_entry_names[i]);
    if (!entries[i]) return false;
  }
  int i = 0;
  // Casts the next symbol to the pointer type of the slot it is given. The comma operators below
  // run left to right, which keeps i in step with the order of the names.
  auto next = [&](auto& slot) { slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(entries[i++]); };
  next(api.accept), next(api.bind), next(api.closesocket), next(api.connect), next(api.getsockname);
  next(api.htons), next(api.htonl), next(api.inet_addr), next(api.listen), next(api.ntohs);
  next(api.recv), next(api.send), next(api.socket), next(api.gethostbyaddr), next(api.gethostbyname);
  next(api.gethostname), next(api.WSAStartup), next(api.WSACleanup), next(api.WSAGetLastError);
  next(api.WSAIsBlocking), next(api.WSACancelBlockingCall), next(api.WSAUnhookBlockingHook);
  next(api.WSASetBlockingHook), next(api.setsockopt), next(api.ioctlsocket);
  next(api.WSACancelAsyncRequest), next(api.WSAAsyncSelect), next(api.WSAAsyncGetHostByName);
  return true;
}

}  // namespace

// Holds usable pointers from the start, so callers need no null test before calling an entry.
SocketApi socket_api = standby_api;

void socket_api_install_standby() {
  socket_api = standby_api;
  socket_recv_many = nullptr;
}

int socket_api_load(bool wanted) {
  network_flag = wanted;
  network_started = false;
  // The system's sockets are always there; only the alternative library
  // has to be found and bound.
  if (network_flag && prefs.use_pw_seal) {
    // The copy in the program folder wins; the bare name is tried only when that one cannot be
    // opened, and leaves the search to the loader.
    std::string in_program_dir = platform_exe_dir() + PW_SEAL_LIBRARY;
    library = shared_library_open(in_program_dir.c_str());
    if (!library) library = shared_library_open(PW_SEAL_LIBRARY);
    // Bound into a local table first, so socket_api never holds a half-filled set.
    SocketApi api = standby_api;
    if (!library || !bind_library(library, api)) {
      if (library) shared_library_close(library);
      // Cleared after closing, so socket_api_unload cannot close the same handle again.
      library = nullptr;
      network_flag = false;
    } else {
      socket_api = api;
      socket_recv_many = nullptr;
    }
  } else if (network_flag) {
    socket_api = system_api;
    socket_recv_many = sys_recv_many;
  }
  // Reached both when no network was wanted and when the library could not be bound; neither case
  // is an error for the caller.
  if (!network_flag) {
    socket_api_install_standby();
    return 0;
  }
  // Goes through the table just installed, so the alternative library starts itself. The argument
  // asks for version 1.1 of the interface.
  if (socket_api.WSAStartup(0x0101, &network_info) != 0) {
    report_error(nullptr, TXT_NETWORK_INIT_FAILED);
    return -1;
  }
  network_started = true;
  return 0;
}

void socket_api_unload() {
  // Makes a second call, or a call after a failed start, do nothing.
  if (!network_started) return;
  socket_api.WSACleanup();
  network_started = false;
  if (library) {
    // The stand-by functions go in before the library is closed, because the table would otherwise
    // point into unloaded code. The system's table needs no such step and stays bound.
    socket_api_install_standby();
    shared_library_close(library);
    library = nullptr;
  }
}

bool network_available() { return network_flag; }

// One entry is enough to compare, since the table is only ever replaced as a whole.
bool socket_api_is_system() { return socket_api.recv == sys_recv; }
