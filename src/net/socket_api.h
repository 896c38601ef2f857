#pragma once
// The socket library the program talks through: one table of entry points,
// bound once at start-up to the system's sockets, to an alternative library
// (Use_PW_Seal), or to stand-by functions that fail when there is no
// network (the -local option, a missing library or entry point).
#include "platform/socket.h"

// The entry points in their binding order; every one is always set.
struct SocketApi {
  AcceptFn accept;
  BindFn bind;
  CloseSocketFn closesocket;
  ConnectFn connect;
  GetSockNameFn getsockname;
  Htons htons;
  Htonl htonl;
  InetAddrFn inet_addr;
  ListenFn listen;
  Ntohs ntohs;
  RecvFn recv;
  SendFn send;
  SocketFn socket;
  GetHostByAddrFn gethostbyaddr;
  GetHostByNameFn gethostbyname;
  GetHostNameFn gethostname;
  StartupFn WSAStartup;
  CleanupFn WSACleanup;
  GetLastErrorFn WSAGetLastError;
  IsBlockingFn WSAIsBlocking;
  CancelBlockingCallFn WSACancelBlockingCall;
  UnhookBlockingHookFn WSAUnhookBlockingHook;
  SetBlockingHookFn WSASetBlockingHook;
  SetSockOptFn setsockopt;
  IoctlSocketFn ioctlsocket;
  CancelAsyncRequestFn WSACancelAsyncRequest;
  AsyncSelectFn WSAAsyncSelect;
  AsyncGetHostByNameFn WSAAsyncGetHostByName;
};

constexpr int SOCKET_API_ENTRY_COUNT = 28;
// The names the entry points are looked up by, in binding order.
extern const char* const socket_api_entry_names[SOCKET_API_ENTRY_COUNT];

extern SocketApi socket_api;
// What WSAStartup reported.
extern NetworkInfo network_info;
// Reading many blocks in one call; set only while bound to the system's
// sockets (an alternative library has no such entry).
extern int (*socket_recv_many)(SocketHandle s, char* const* buffers, const int* lengths, int count);

// The file name of the alternative socket library, looked for in the
// program folder and then on the loader's path.
inline constexpr const char* PW_SEAL_LIBRARY = "libpwseal.so";

// Binds the library once (wanted is false for -local). 0, or -1 when the
// library would not start (reported with string 20060; the network flag
// stays set). A missing library or entry point gives 0 and no network.
int socket_api_load(bool wanted);
// WSACleanup and release of the library, only when the network was started.
void socket_api_unload();
bool network_available();
// Whether the table is bound to the system's sockets, the only ones that
// can carry secure connections.
bool socket_api_is_system();
// Installs the stand-by functions for all entries (no network).
void socket_api_install_standby();
