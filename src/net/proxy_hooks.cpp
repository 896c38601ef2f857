/*
 * Picks the proxy an address goes through, and lets security modules inspect, replace or hold up
 * requests and responses. The proxy half works from prefs: a scheme without a setting, or a host
 * on the no-proxy list, goes direct. The module half reaches modules through the function pointers
 * in security_hooks, while auth_schemes says which module handles which response field. A module
 * that needs a dialog gets an SpmModalStep with its own copies of the header blocks, run by
 * run_modal_step and handed back by spm_modal_step_release. Replacement blocks are heap objects
 * with one owner at a time.
 */
#include "net/proxy_hooks.h"

#include <vector>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "core/url.h"
#include "net/http.h"
#include "resources/strings.h"

// Compares the text before the first colon with equally long beginnings of the known words,
// case-sensitively. "ht:" gives http, but "https:" goes direct, because five characters cut from
// "http" are still "http". The kind found holds only if the host is not exempt and that kind has a
// proxy set.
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
    // The bound is tested before multiplying, so n never passes 1000009 and cannot overflow.
    // "65536080" runs up to 655360, then sticks at 100001, which is above every real port. Text
    // without leading digits gives 0, which callers read as no port.
    n = n > 100000 ? 100001 : n * 10 + (c - '0');
  }
  return n;
}

// Everything below '!' separates, so blanks, tabs and line ends work like commas. The cast keeps
// bytes from 0x80 up inside an entry where char is signed.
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
    port = scheme == "http"     ? 80
           : scheme == "https"  ? 443
           : scheme == "gopher" ? 70
           : scheme == "ftp"    ? 21
                                : 0;
  }
  // A scheme not listed above, and an explicit port that is 0 or has no digits, all count as port
  // 80.
  if (port == 0) port = 80;
  size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && is_entry_separator(list[p])) ++p;
    size_t start = p;
    while (p < list.size() && !is_entry_separator(list[p])) ++p;
    // Happens when only separators were left at the end of the list; an empty entry would
    // otherwise match every host.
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

// Uses the HTTP proxy whatever the scheme of the address, since choose_proxy sends "https:"
// direct. An empty result means no proxy.
std::string secure_tunnel_proxy(const std::string& address) {
  std::string proxy = proxy_setting(PROXY_HTTP);
  if (proxy.empty() || is_no_proxy(address)) return "";
  return proxy;
}

// With no hooks set, module_count gives 0 and the loops over modules do nothing. The name hook may
// be missing on its own; module names are then empty.
SecurityHooks security_hooks = {};

namespace {

// The module is not owned, so its entries must be taken out with auth_schemes_remove before it
// goes away. Without a prefix any value of the header matches, even a missing one.
struct AuthScheme {
  SecurityModule* module;
  std::string header;
  std::optional<std::string> prefix;
};
std::vector<AuthScheme> auth_schemes;

size_t module_count() {
  if (!security_hooks.module_count || !security_hooks.module_at || !security_hooks.call) return 0;
  return security_hooks.module_count();
}

int32_t call_module(SecurityModule* module, int32_t operation, SpmCall* call) {
  // Clears what the module before may have left, so a stale block is not taken for this module's
  // offer. The caller must have freed that block already, or it leaks.
  if (call->replacement) *call->replacement = nullptr;
  return security_hooks.call ? security_hooks.call(module, operation, call) : SPM_NO_ENTRY;
}

// The repeat runs the operation on its own copies, with the first-call
// flag 0: now the module may ask the user.
void run_modal_step(void* arg) {
  auto* m = static_cast<SpmModalStep*>(arg);
  SpmCall call;
  call.window = m->window;
  call.request = m->load_request;
  call.request_block = m->request_copy;
  call.response_block = m->response_copy;
  // The field is found again by its index, because the first call's pointer leads into the
  // original block and not into the copy.
  if (m->response_copy && m->field_index < m->response_copy->fields.size())
    call.field = &m->response_copy->fields[m->field_index];
  call.replacement = &m->replacement;
  call.first_call = 0;
  m->verdict = call_module(m->module, m->operation, &call);
}

// The header blocks are copied so that the dialog can run after the caller's blocks are gone.
// Window and request stay plain pointers and must outlive the step.
SpmModalStep* modal_step(SecurityModule* module, int32_t operation, const SpmCall& first, const char* title) {
  auto* m = new SpmModalStep;
  m->window = first.window;
  m->module = module;
  m->operation = operation;
  m->load_request = first.request;
  if (first.request_block) m->request_copy = new HeaderBlock(*first.request_block);
  if (first.response_block) m->response_copy = new HeaderBlock(*first.response_block);
  // The subtraction is valid only for a field inside this very block, which is what
  // find_auth_scheme returns.
  if (first.response_block && first.field)
    m->field_index = size_t(first.field - first.response_block->fields.data());
  m->dialog = run_modal_step;
  m->arg = m;
  m->status_text = title;
  return m;
}

// Shown names are cut to the size a module's name field has.
std::string module_name_of(SecurityModule* module) {
  std::string name = security_hooks.name ? security_hooks.name(module) : std::string();
  name = name.substr(0, 63);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return name;
}

// The length 3 is needed: without it the set would end at the NUL and miss that character.
bool has_line_break(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// A replacement that would split into further requests or fields on the
// wire is not sent.
HeaderBlock* checked_replacement(HeaderBlock* replacement) {
  // Takes ownership: a block that fails the check is freed here, and the caller sees null as if
  // none had been offered.
  if (replacement && !header_block_sendable(replacement)) {
    delete replacement;
    return nullptr;
  }
  return replacement;
}

}  // namespace

void auth_scheme_add(SecurityModule* module, const std::string& header, const std::optional<std::string>& prefix) {
  if (header.empty()) return;
  auth_schemes.push_back(AuthScheme{module, header, prefix});
}

void auth_schemes_remove(SecurityModule* module) {
  std::erase_if(auth_schemes, [module](const AuthScheme& s) { return s.module == module; });
}

void auth_schemes_clear() { auth_schemes.clear(); }

// The order of the block's fields comes first, then the order in which schemes were added. The
// field returned points into the block and lasts only while its fields are left unchanged. Status
// 0, as check_answer passes it, keeps a miss silent.
AuthMatch find_auth_scheme(long status, HeaderBlock* block) {
  if (block)
    for (HeaderField& f : block->fields)
      for (const AuthScheme& s : auth_schemes) {
        if (!str_equal_nocase(f.name, s.header)) continue;
        if (s.prefix && (!f.value || !str_starts_with_nocase(*f.value, *s.prefix))) continue;
        return AuthMatch{s.module, &f};
      }
  if (status == 401) report_error(nullptr, TXT_AUTH_UNSUPPORTED);
  else if (status == 402) report_error(nullptr, TXT_PAYMENT_UNSUPPORTED);
  return {};
}

bool header_block_sendable(const HeaderBlock* block) {
  if (!block || block->method.empty() || block->uri.empty()) return false;
  if (has_line_break(block->method) || has_line_break(block->uri) || has_line_break(block->version)) return false;
  // A blank inside the method or URI would shift the parts of the request line: "/a b" would make
  // "b" look like the version.
  if (block->method.find(' ') != std::string::npos || block->uri.find(' ') != std::string::npos) return false;
  for (const HeaderField& f : block->fields) {
    if (f.name.empty() || has_line_break(f.name) || f.name.find(':') != std::string::npos) return false;
    if (f.value && has_line_break(*f.value)) return false;
    for (const HeaderParam& p : f.params)
      if ((p.name && has_line_break(*p.name)) || (p.value && has_line_break(*p.value)) ||
          (p.separator && has_line_break(*p.separator)))
        return false;
  }
  return true;
}

void announce_request(BrowserWindow* window, Request* request, HeaderBlock* block) {
  size_t n = module_count();
  for (size_t i = 0; i < n; ++i) {
    SpmCall call;
    call.window = window;
    call.request = request;
    call.request_block = block;
    int32_t answer = call_module(security_hooks.module_at(i), SPM_OP_LIST_ABILITIES, &call);
    // Both bits must be set to end the round; an answer with one of them goes on to the next
    // module. SPM_NO_ENTRY is ruled out first so that its own bits are not read as abilities.
    if (answer != SPM_NO_ENTRY && (answer & 0x4100) == 0x4100) break;
  }
}

SpmModalStep::~SpmModalStep() {
  delete request_copy;
  delete response_copy;
  delete replacement;
}

// Hands out the replacement just as the module left it; the sendable check lies in
// preprocess_verdict and authentication_verdict.
void spm_modal_step_release(void* step) {
  auto* m = static_cast<SpmModalStep*>(step);
  if (m->verdict_out) *m->verdict_out = m->verdict;
  if (m->replacement_out) {
    *m->replacement_out = m->replacement;
    // The receiver owns the block now; without this the destructor would free it too. A
    // replacement with no place to go stays here and is freed with the step.
    m->replacement = nullptr;
  }
  delete m;
}

// A replacement that is missing or fails the check turns SPM_REPLACED into SPM_OK, so the original
// request goes on. With other verdicts an offered block is freed and the pointer is left null.
int32_t preprocess_verdict(int32_t verdict, HeaderBlock** replacement) {
  HeaderBlock* offered = replacement ? *replacement : nullptr;
  if (replacement) *replacement = nullptr;
  if (verdict == SPM_REPLACED) {
    offered = checked_replacement(offered);
    if (!offered) return SPM_OK;
    if (replacement) *replacement = offered;
    return verdict;
  }
  delete offered;
  return verdict;
}

// Restarts for a replacement that passes the check or for SPM_RESEND. A rejected replacement shows
// the body instead, as repeating the same request was not what the module asked for.
int32_t authentication_verdict(int32_t verdict, HeaderBlock** replacement) {
  HeaderBlock* offered = replacement ? *replacement : nullptr;
  if (replacement) *replacement = nullptr;
  if (verdict == SPM_REPLACED) offered = checked_replacement(offered);
  if (verdict == SPM_REPLACED && offered) {
    if (replacement) *replacement = offered;
    else delete offered;
    return AUTH_RESTART;
  }
  delete offered;
  return verdict == SPM_RESEND ? AUTH_RESTART : AUTH_SHOW_BODY;
}

// Asks the modules in order until one gives a verdict listed below; later ones are not asked. Each
// out pointer may be null and is cleared first.
int32_t preprocess_request(BrowserWindow* window, Request* request, HeaderBlock* block, HeaderBlock** replacement,
                           std::string* module_name, SpmModalStep** modal) {
  if (replacement) *replacement = nullptr;
  if (modal) *modal = nullptr;
  if (module_name) module_name->clear();
  HeaderBlock* offered = nullptr;
  SpmCall call;
  call.window = window;
  call.request = request;
  call.request_block = block;
  call.replacement = &offered;
  SecurityModule* chosen = nullptr;
  int32_t verdict = SPM_OK;
  size_t n = module_count();
  for (size_t i = 0; i < n && !chosen; ++i) {
    SecurityModule* m = security_hooks.module_at(i);
    int32_t answer = call_module(m, SPM_OP_PREPROCESS_REQUEST, &call);
    if (answer == SPM_OK || answer == SPM_REPLACED || answer == SPM_RESEND || answer == SPM_NEEDS_DIALOG ||
        answer == SPM_ENVELOPE) {
      chosen = m;
      verdict = answer;
    } else {
      // Must be freed before the next round, because call_module overwrites the pointer.
      delete offered;
      offered = nullptr;
    }
  }
  if (chosen && module_name) *module_name = module_name_of(chosen);
  if (chosen && verdict == SPM_NEEDS_DIALOG) {
    // The dialog run starts afresh on its own copies, so a block offered along with this verdict
    // is dropped.
    delete offered;
    if (!modal) return SPM_STEP_FAILED;
    *modal = modal_step(chosen, SPM_OP_PREPROCESS_REQUEST, call, "Preprocessing Client Request");
    return SPM_NEEDS_DIALOG;
  }
  verdict = preprocess_verdict(verdict, &offered);
  if (replacement) *replacement = offered;
  else delete offered;
  return verdict;
}

// Only reports: whatever the module answers, the response stays as received.
void check_answer(BrowserWindow* window, Request* request, HeaderBlock* request_block,
                  HeaderBlock* response_block) {
  if (auth_schemes.empty()) return;
  AuthMatch match = find_auth_scheme(0, response_block);
  if (!match.field) return;
  SpmCall call;
  call.window = window;
  call.request = request;
  call.field = match.field;
  call.request_block = request_block;
  call.response_block = response_block;
  if (call_module(match.module, SPM_OP_CHECK_200, &call) != SPM_UNWRAP) return;
  std::string name = module_name_of(match.module);
  std::string text = format_message(TXT_SPM_UNWRAP, name.c_str(), nullptr) +
                     format_message(TXT_SPM_UNWRAP_UNSUPPORTED, app_name, nullptr) + load_text(TXT_SPM_UNWRAP_AS_RECEIVED);
  report_error(window, TXT_JOIN, text.c_str(), "");
}

int32_t authenticate(BrowserWindow* window, Request* request, long status, int* rounds,
                     HeaderBlock* request_block, HeaderBlock* response_block, HeaderBlock** replacement,
                     SpmModalStep** modal) {
  if (replacement) *replacement = nullptr;
  if (modal) *modal = nullptr;
  // Calls that find 0, 1 or 2 go ahead and the fourth is refused, which ends a loop of restarts.
  // Rounds count even if no scheme matches, and a null counter means no limit here.
  if (rounds && *rounds >= 3) {
    report_error(window, TXT_AUTH_TOO_MANY);
    return AUTH_SHOW_BODY;
  }
  if (rounds) ++*rounds;
  AuthMatch match = find_auth_scheme(status, response_block);
  if (!match.field) return AUTH_SHOW_BODY;
  HeaderBlock* offered = nullptr;
  SpmCall call;
  call.window = window;
  call.request = request;
  call.field = match.field;
  call.request_block = request_block;
  call.response_block = response_block;
  call.replacement = &offered;
  int32_t verdict = call_module(match.module, SPM_OP_PROCESS_RESPONSE, &call);
  if (verdict == SPM_NEEDS_DIALOG) {
    delete offered;
    if (!modal) return AUTH_SHOW_BODY;
    *modal = modal_step(match.module, SPM_OP_PROCESS_RESPONSE, call, "Processing Server Response");
    return AUTH_MODAL;
  }
  int32_t decision = authentication_verdict(verdict, &offered);
  if (replacement) *replacement = offered;
  else delete offered;
  return decision;
}
