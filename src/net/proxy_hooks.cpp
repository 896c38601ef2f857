#include "net/proxy_hooks.h"

#include "core/errors.h"
#include "core/prefs.h"
#include "core/url.h"
#include "resources/strings.h"

uint32_t choose_proxy(const std::string& address) {
  size_t colon = address.find(':');
  if (colon == std::string::npos || colon == 0 || colon >= 16) return PROXY_DIRECT;
  // A leading part of a scheme word counts as that word ("ft:" is ftp).
  std::string_view scheme(address.data(), colon);
  uint32_t kind = PROXY_DIRECT;
  if (std::string_view("ftp").substr(0, colon) == scheme) kind = PROXY_FTP;
  else if (std::string_view("gopher").substr(0, colon) == scheme) kind = PROXY_GOPHER;
  else if (std::string_view("http").substr(0, colon) == scheme) kind = PROXY_HTTP;
  if (kind == PROXY_DIRECT || is_no_proxy(address) || proxy_setting(kind).empty()) return PROXY_DIRECT;
  return kind;
}

namespace {

// Decimal digits at the start of `text`, saturating instead of wrapping so
// that a junk port never comes round to a real one.
long leading_number(std::string_view text) {
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n > 100000 ? 100001 : n * 10 + (c - '0');
  }
  return n;
}

bool is_entry_separator(char c) { return c == ',' || static_cast<unsigned char>(c) < '!'; }

}  // namespace

bool is_no_proxy(const std::string& address) {
  const std::string& list = prefs.no_proxy;
  if (list.empty()) return false;
  std::string host = url_parse(address, "", URL_HOST);
  if (host.empty()) return false;
  long port = 0;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    port = leading_number(std::string_view(host).substr(colon + 1));
    host.resize(colon);
  } else {
    std::string scheme = url_parse(address, "", URL_SCHEME);
    port = scheme == "http" ? 80 : scheme == "gopher" ? 70 : scheme == "ftp" ? 21 : 0;
  }
  if (port == 0) port = 80;
  size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && is_entry_separator(list[p])) ++p;
    size_t start = p;
    while (p < list.size() && !is_entry_separator(list[p])) ++p;
    if (p == start) break;
    std::string_view entry(list.data() + start, p - start);
    std::string_view domain = entry;
    long entry_port = 0;
    size_t last_colon = entry.rfind(':');
    if (last_colon != std::string_view::npos) {
      entry_port = leading_number(entry.substr(last_colon + 1));
      domain = entry.substr(0, last_colon);
    }
    if (entry_port != 0 && entry_port != port) continue;
    if (!domain.empty() && !std::string_view(host).ends_with(domain)) continue;
    return true;
  }
  return false;
}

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
