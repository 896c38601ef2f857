#pragma once
// Load results and the registry of protocol clients by URL scheme.
#include <cstdint>
#include <string>

#include "core/task.h"

struct BrowserWindow;
struct Request;

// Load results: what a load_now returns or a load step stores through its
// result pointer. Anything not LOAD_DONE or LOAD_MOVED is a failure.
constexpr int32_t LOAD_DONE = 29999;
constexpr int32_t LOAD_MOVED = 29998;  // the TargetUrl has been rewritten already
constexpr int32_t LOAD_NOTHING = 0;    // no address: nothing was loaded
constexpr int32_t LOAD_FAILED = -1;
constexpr int32_t LOAD_BAD_REQUEST = -2;  // no address or a request that cannot be sent
constexpr int32_t LOAD_NO_MEMORY = -12;
constexpr int32_t LOAD_UNAUTHORIZED = -401;
constexpr int32_t LOAD_PAYMENT_REQUIRED = -402;
constexpr int32_t LOAD_NOT_FOUND = -403;
constexpr int32_t LOAD_NO_CONVERTER = -501;
// Not allowed from where the request came from: a local file asked for by
// a document from the network, a remote login nobody clicked.
constexpr int32_t LOAD_REFUSED = -405;
// Not a result: the code a Stream's abort gets when its task is killed.
constexpr int32_t LOAD_ABORT = -10000;

inline bool load_succeeded(int32_t result) { return result == LOAD_DONE || result == LOAD_MOVED; }

// A protocol client. Exactly one of load_now and load_step is set; a
// load_step gets a LoadFrame (request.h) as its frame data.
struct ProtocolEntry {
  std::string scheme;
  int32_t (*load_now)(Request* request, BrowserWindow* window) = nullptr;
  StepFn load_step = nullptr;
};

// The built-in entries are made on first use of the registry; entries
// registered by others are put in front of them. The registry does not own
// the entries: they live as long as they are registered.
void register_protocol(ProtocolEntry* entry);
void unregister_protocol(ProtocolEntry* entry);
// The client for a Request: the disk cache when it may answer, else the
// entry of the address's scheme (always "http" through a proxy); none for
// an unknown scheme.
ProtocolEntry* find_protocol(Request* request);
// The entry of a scheme, compared exactly; none when missing.
ProtocolEntry* find_protocol_by_scheme(const std::string& scheme);

// The built-in clients, in registry order; an unset one is left out. Filled
// by load_hooks_builtin_protocols as the clients are linked in.
struct BuiltinProtocols {
  int32_t (*remote_login)(Request*, BrowserWindow*) = nullptr;  // tn3270, rlogin, telnet
  int32_t (*mailto)(Request*, BrowserWindow*) = nullptr;
  StepFn news = nullptr;
  StepFn gopher = nullptr;
  StepFn file = nullptr;
  StepFn ftp = nullptr;
  StepFn http = nullptr;
  StepFn dcache = nullptr;
};
