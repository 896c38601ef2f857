#pragma once
// Where an HTTP exchange asks about proxies and lets the security modules
// see the request and the answer.
#include <cstdint>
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

uint32_t choose_proxy(const std::string& address);
bool is_no_proxy(const std::string& address);
// The proxy setting of a kind (empty for direct).
std::string proxy_setting(uint32_t kind);

// The request block was built.
void announce_request(BrowserWindow* window, Request* request, HeaderBlock* block);
// The verdict on a request about to be sent; *replacement receives a block
// to send instead (SPM_REPLACED), owned by the caller.
int32_t preprocess_request(BrowserWindow* window, Request* request, HeaderBlock* block,
                           HeaderBlock** replacement);
// A 2xx answer's fields were read.
void check_answer(BrowserWindow* window, Request* request, HeaderBlock* request_block,
                  HeaderBlock* response_block);

// What the authentication step decided for a 401 or 402.
constexpr int32_t AUTH_SHOW_BODY = 0;  // show the answer's body as the document
constexpr int32_t AUTH_RESTART = 1;    // send the request again (*replacement when set)
int32_t authenticate(BrowserWindow* window, Request* request, long status, int* rounds,
                     HeaderBlock* request_block, HeaderBlock* response_block, HeaderBlock** replacement);
