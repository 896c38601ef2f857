#pragma once
// Where an HTTP exchange asks about proxies and lets the security modules
// see the request and the answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct BrowserWindow;
struct Request;
struct HeaderBlock;
struct HeaderField;

// Proxy kinds of an address.
constexpr uint32_t PROXY_DIRECT = 0;
constexpr uint32_t PROXY_HTTP = 1;
constexpr uint32_t PROXY_GOPHER = 2;
constexpr uint32_t PROXY_FTP = 3;

// Verdicts of the security modules as the HTTP side reads them.
constexpr int32_t SPM_OK = 16384;
constexpr int32_t SPM_REPLACED = 16385;
constexpr int32_t SPM_RESEND = 16386;
constexpr int32_t SPM_UNWRAP = 16388;
constexpr int32_t SPM_NEEDS_DIALOG = 16389;
constexpr int32_t SPM_ENVELOPE = 16392;
constexpr int32_t SPM_STEP_FAILED = 16640;
constexpr int32_t SPM_NO_ENTRY = 16641;

// A security module as the HTTP side sees it: opaque, named and called
// through security_hooks.
struct SecurityModule;

// Operations of a module that the HTTP side asks for.
constexpr int32_t SPM_OP_LIST_ABILITIES = 12290;
constexpr int32_t SPM_OP_PROCESS_RESPONSE = 12291;
constexpr int32_t SPM_OP_PREPROCESS_REQUEST = 12293;
constexpr int32_t SPM_OP_CHECK_200 = 12294;

// What one operation is given.
struct SpmCall {
  BrowserWindow* window = nullptr;
  Request* request = nullptr;
  HeaderField* field = nullptr;  // the authentication field that matched
  HeaderBlock* request_block = nullptr;
  HeaderBlock* response_block = nullptr;
  HeaderBlock** replacement = nullptr;  // cleared before each call; the caller owns what is put there
  int32_t first_call = 1;               // 1: the first, non-interactive call; 0: inside the modal step
};

// Filled by the wiring once modules are loaded. While a pointer is null
// there are no modules to ask.
struct SecurityHooks {
  // The modules, the one loaded last first.
  size_t (*module_count)();
  SecurityModule* (*module_at)(size_t index);
  // One guarded call: a module that faults answers a failure code.
  int32_t (*call)(SecurityModule* module, int32_t operation, SpmCall* call);
  // The call again as a modal step titled `title`; SPM_STEP_FAILED when the
  // step could not run.
  int32_t (*call_modal)(SecurityModule* module, int32_t operation, SpmCall* call, const char* title);
  std::string (*name)(SecurityModule* module);
};
extern SecurityHooks security_hooks;

// The authentication schemes modules have registered, in order: a response
// field of `header` (case ignored) whose value starts with `prefix` (case
// ignored; any value when there is none) is the module's to answer.
void auth_scheme_add(SecurityModule* module, const std::string& header, const std::optional<std::string>& prefix);
void auth_schemes_remove(SecurityModule* module);
void auth_schemes_clear();
struct AuthMatch {
  SecurityModule* module = nullptr;
  HeaderField* field = nullptr;
};
// The first response field a registered scheme claims; with none, a 401 or
// 402 says so (without a window).
AuthMatch find_auth_scheme(long status, HeaderBlock* block);

// A request block that can go on the wire: no CR, LF or NUL in its request
// line or in any field name or value.
bool header_block_sendable(const HeaderBlock* block);

uint32_t choose_proxy(const std::string& address);
bool is_no_proxy(const std::string& address);
// The proxy setting of a kind (empty for direct).
std::string proxy_setting(uint32_t kind);

// The request block was built.
void announce_request(BrowserWindow* window, Request* request, HeaderBlock* block);
// The verdict on a request about to be sent; *replacement receives a block
// to send instead (SPM_REPLACED), owned by the caller; *module_name the
// name of the module that gave the verdict.
int32_t preprocess_request(BrowserWindow* window, Request* request, HeaderBlock* block,
                           HeaderBlock** replacement, std::string* module_name = nullptr);
// A 2xx answer's fields were read.
void check_answer(BrowserWindow* window, Request* request, HeaderBlock* request_block,
                  HeaderBlock* response_block);

// What the authentication step decided for a 401 or 402.
constexpr int32_t AUTH_SHOW_BODY = 0;  // show the answer's body as the document
constexpr int32_t AUTH_RESTART = 1;    // send the request again (*replacement when set)
int32_t authenticate(BrowserWindow* window, Request* request, long status, int* rounds,
                     HeaderBlock* request_block, HeaderBlock* response_block, HeaderBlock** replacement);
