#include "net/proxy_hooks.h"

#include "core/errors.h"
#include "core/prefs.h"
#include "resources/strings.h"

uint32_t choose_proxy(const std::string& address) { return PROXY_DIRECT; }

bool is_no_proxy(const std::string& address) { return true; }

std::string proxy_setting(uint32_t kind) {
  switch (kind) {
    case PROXY_HTTP: return prefs.http_proxy;
    case PROXY_GOPHER: return prefs.gopher_proxy;
    case PROXY_FTP: return prefs.ftp_proxy;
    default: return "";
  }
}

void announce_request(BrowserWindow* window, Request* request, HeaderBlock* block) {}

int32_t preprocess_request(BrowserWindow* window, Request* request, HeaderBlock* block,
                           HeaderBlock** replacement) {
  if (replacement) *replacement = nullptr;
  return SPM_OK;
}

void check_answer(BrowserWindow* window, Request* request, HeaderBlock* request_block,
                  HeaderBlock* response_block) {}

int32_t authenticate(BrowserWindow* window, Request* request, long status, int* rounds,
                     HeaderBlock* request_block, HeaderBlock* response_block, HeaderBlock** replacement) {
  if (replacement) *replacement = nullptr;
  if (rounds && *rounds >= 3) {
    report_error(window, TXT_AUTH_TOO_MANY);
    return AUTH_SHOW_BODY;
  }
  if (rounds) ++*rounds;
  // No module has registered a scheme: say so and show what the server sent.
  if (status == 401) report_error(nullptr, TXT_AUTH_UNSUPPORTED);
  else if (status == 402) report_error(nullptr, TXT_PAYMENT_UNSUPPORTED);
  return AUTH_SHOW_BODY;
}
