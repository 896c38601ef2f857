#pragma once
// Where an HTTP exchange asks about proxies and lets the security modules
// see the request and the answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>

#include "core/task.h"
#include "tarvo/security_module.h"

struct BrowserWindow;
struct Request;
struct HeaderBlock;
struct HeaderField;

// Proxy kinds of an address.
constexpr uint32_t PROXY_DIRECT = 0;
constexpr uint32_t PROXY_HTTP = 1;
constexpr uint32_t PROXY_GOPHER = 2;
constexpr uint32_t PROXY_FTP = 3;

// Verdicts and operations of the security modules are those of the
// module writers' header.
// A security module as the HTTP side sees it: opaque, named and called
// through security_hooks.
struct SecurityModule;

// Operations of a module that the HTTP side asks for.
constexpr int32_t SPM_OP_LIST_ABILITIES = SPM_LIST_ABILITIES;
constexpr int32_t SPM_OP_PROCESS_RESPONSE = SPM_RESPONSE_AUTH;
constexpr int32_t SPM_OP_PREPROCESS_REQUEST = SPM_PREPARE_REQUEST;
constexpr int32_t SPM_OP_CHECK_200 = SPM_CHECK_200;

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
// A secure address goes direct by the scheme rule, but where an HTTP proxy
// is set (and No_Proxy does not exclude it) its connection is a tunnel
// through that proxy: the setting, or empty for a direct connection.
std::string secure_tunnel_proxy(const std::string& address);

// The repeat of a module's operation after SPM_NEEDS_DIALOG, for
// step_run_task_dialog: it runs from the hidden window outside any step,
// while the window's Tasks wait. It works on copies of the blocks, so a load
// aborted meanwhile leaves it nothing dangling; its verdict and replacement
// reach the load's slots when its frame ends (spm_modal_step_release).
struct SpmModalStep : TaskDialogRequest {
  SecurityModule* module = nullptr;
  int32_t operation = 0;
  Request* load_request = nullptr;
  HeaderBlock* request_copy = nullptr;
  HeaderBlock* response_copy = nullptr;
  size_t field_index = 0;  // of the matched field in the response copy
  int32_t verdict = SPM_STEP_FAILED;
  HeaderBlock* replacement = nullptr;
  int32_t* verdict_out = nullptr;
  HeaderBlock** replacement_out = nullptr;  // receives a checked replacement, owned by the load
  ~SpmModalStep() override;
};
// Frees the step after handing its answer to the load's slots.
void spm_modal_step_release(void* step);

// The request block was built.
void announce_request(BrowserWindow* window, Request* request, HeaderBlock* block);
// The verdict on a request about to be sent; *replacement receives a block
// to send instead (SPM_REPLACED), owned by the caller; *module_name the
// name of the module that gave the verdict.
// SPM_NEEDS_DIALOG comes with *modal, the repeat to push (with
// spm_modal_step_release); its verdict goes through preprocess_verdict.
int32_t preprocess_request(BrowserWindow* window, Request* request, HeaderBlock* block,
                           HeaderBlock** replacement, std::string* module_name = nullptr,
                           SpmModalStep** modal = nullptr);
// The verdict a preprocessing answer comes to: a replacement that cannot
// be sent is dropped (and the verdict is SPM_OK).
int32_t preprocess_verdict(int32_t verdict, HeaderBlock** replacement);
// A 2xx answer's fields were read.
void check_answer(BrowserWindow* window, Request* request, HeaderBlock* request_block,
                  HeaderBlock* response_block);

// What the authentication step decided for a 401 or 402.
constexpr int32_t AUTH_SHOW_BODY = 0;  // show the answer's body as the document
constexpr int32_t AUTH_RESTART = 1;    // send the request again (*replacement when set)
constexpr int32_t AUTH_MODAL = 2;      // push *modal; then authentication_verdict
int32_t authenticate(BrowserWindow* window, Request* request, long status, int* rounds,
                     HeaderBlock* request_block, HeaderBlock* response_block, HeaderBlock** replacement,
                     SpmModalStep** modal = nullptr);
// What the module's answer to a 401 or 402 comes to.
int32_t authentication_verdict(int32_t verdict, HeaderBlock** replacement);
