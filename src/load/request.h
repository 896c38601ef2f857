#pragma once
// The parameters and results of one load: the address being fetched and
// the Request every protocol client receives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "load/atom.h"
#include "load/stream.h"

// The address of one load. `first_address` and `fragment` are what the user
// asked for and never change; `address` and `fragment_copy` follow moves.
struct TargetUrl {
  uint32_t via_proxy = 0;  // proxy kind for this address: 1 http, 2 gopher, 3 ftp; 0 direct
  std::string first_address;
  std::string address;
  std::optional<std::string> fragment;
  std::optional<std::string> fragment_copy;
};

// Splits `text` at its last '#'; the proxy kind comes from the proxy choice.
TargetUrl* target_url_new(const char* text);
// Follows a move: address and fragment_copy are replaced from `text` (a
// missing fragment keeps the first one), the proxy kind is chosen again.
void target_url_rewrite(TargetUrl* target, const char* text);
void target_url_free(TargetUrl* target);

constexpr uint32_t METHOD_NONE = 0;  // sent as GET
constexpr uint32_t METHOD_GET = 1;
constexpr uint32_t METHOD_POST = 2;
constexpr uint32_t METHOD_HEAD = 3;
// "GET", "POST", "HEAD"; "GET" for METHOD_NONE is the caller's business:
// this gives "INVALID-METHOD" for anything but 1..3.
const char* method_name(uint32_t method);

constexpr uint32_t REQ_ADD_HISTORY = 1;  // record the target when a Document is made
constexpr uint32_t REQ_RELOAD = 2;       // never use the disk cache
constexpr uint32_t REQ_RAW = 4;          // keep the bytes as received, files in binary
constexpr uint32_t REQ_QUIET = 8;        // a failure is not reported (the user cancelled)
constexpr uint32_t REQ_CACHE_OK = 0x10;  // a cache copy may be used unverified
constexpr uint32_t REQ_FROM_CACHE = 0x20;  // served by the disk cache
// The user clicked a link to exactly this address (not a picture, a form,
// a move or another program's request); a remote-login helper may start
// for it, once.
constexpr uint32_t REQ_USER_LINK = 0x40;
// Set by a protocol client whose load failed for the network's sake: the
// host was not found, the connection was refused or timed out, or it was
// dropped before the answer was complete.
constexpr uint32_t REQ_NETWORK_FAILED = 0x80;

struct Request {
  uint32_t method = METHOD_NONE;
  // Searched from the front; request_add_converter puts new ones there.
  std::vector<Converter> converters;
  Stream* sink = nullptr;
  Atom output_format = NO_ATOM;
  TargetUrl* target = nullptr;  // not owned
  std::string referer;          // empty: none

  // --- fields of the protocol clients ---
  Atom boundary = NO_ATOM;  // multipart boundary named by the server
  bool keep_alive = false;  // the server agreed to keep the connection
  bool charset_given = false;  // `charset` is the server's, not the default
  // --- end of the protocol clients' fields ---

  uint32_t flags = 0;
  int32_t expected_length = 0;  // 0: unknown
  // What a page of unknown length is likely to come to, in bytes, when the
  // client can tell (a group page from its article count): memory is set
  // aside for it, nothing more; 0: no guess.
  int32_t size_guess = 0;
  int32_t last_modified = 0;
  int32_t expires = 0;
  Atom content_type = NO_ATOM;
  Atom encoding = NO_ATOM;
  Atom charset = NO_ATOM;
  std::string post_data;
  int32_t is_download = 0;
  std::string save_path;   // empty: none
  std::string local_path;  // a file that already holds the data; empty: none
  std::string dde_reply;
};

// A local file address (scheme "file", any letter case).
bool is_file_address(const std::string& address);
// An address with a scheme that is not "file": what it names came from,
// or was chosen by, something on the network.
bool is_network_address(const std::string& address);
// The request was asked for by a document from the network (its referer),
// or its address came from one (the first address of a moved load).
bool request_from_network(const Request* request);
// What a document from the network may not do: reach a local file by
// picture, move, link or form. Local pages keep every local behaviour.
bool request_reaches_local_from_network(const Request* request);

// The schemes whose addresses start a remote-login helper.
bool is_remote_login_address(const std::string& address);

// A zero Request wanting "www/present", with an empty converter list.
Request* request_new();
void request_free(Request* request);
// Fills `converters` with the standard entries (those whose constructor is
// registered), replacing what was there.
void request_set_standard_converters(Request* request);
void request_add_converter(Request* request, const Converter& converter);

// Frame data of every load step (load_request, load_following_moves and the
// protocol clients' steps): the Request and where the load result goes.
// A protocol step keeps its own working record in `work`, freed with the
// frame, so the frame data stays one type whoever pushed it.
struct LoadFrame {
  Request* request = nullptr;
  int32_t* result = nullptr;
  struct Work {
    virtual ~Work() = default;
  };
  Work* work = nullptr;
  LoadFrame() = default;
  LoadFrame(Request* r, int32_t* res) : request(r), result(res) {}
  LoadFrame(const LoadFrame&) = delete;
  LoadFrame& operator=(const LoadFrame&) = delete;
  ~LoadFrame() { delete work; }
};
