/*
 * Builds and changes the address and Request records of a load, and answers where an address
 * points and who asked for it. A TargetUrl starts with its first and current address equal; a
 * rewrite changes only the current one. The origin checks rely on that difference to recognise a
 * load that began on the network and was moved to a local file. All of them compare the
 * lower-cased scheme from scheme_of.
 */
#include "load/request.h"

#include "load/convert.h"
#include "load/load_hooks.h"

namespace {

void split_address(const char* text, std::string& address, std::optional<std::string>& fragment) {
  std::string s = text ? text : "";
  // "a#b#c" gives the address "a#b" and the fragment "c". "a#" gives an empty fragment, which is
  // not the same as none.
  size_t hash = s.rfind('#');
  if (hash == std::string::npos) {
    address = s;
    fragment.reset();
  } else {
    address = s.substr(0, hash);
    fragment = s.substr(hash + 1);
  }
}

// The text before the first ':' that comes before any '/' or '#', as the
// URL model splits an address; empty when there is none.
std::string scheme_of(const std::string& address) {
  // In "a/b:c" the slash comes first, so the colon is part of a path and there is no scheme.
  size_t end = address.find_first_of(":/#");
  if (end == std::string::npos || address[end] != ':') return {};
  std::string scheme = address.substr(0, end);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return scheme;
}

}  // namespace

bool is_file_address(const std::string& address) { return scheme_of(address) == "file"; }

bool is_network_address(const std::string& address) {
  std::string scheme = scheme_of(address);
  return !scheme.empty() && scheme != "file";
}

bool request_from_network(const Request* request) {
  if (!request) return false;
  if (is_network_address(request->referer)) return true;
  return request->target && is_network_address(request->target->first_address);
}

bool request_reaches_local_from_network(const Request* request) {
  return request && request->target && is_file_address(request->target->address) && request_from_network(request);
}

bool is_remote_login_address(const std::string& address) {
  std::string scheme = scheme_of(address);
  return scheme == "telnet" || scheme == "rlogin" || scheme == "tn3270";
}

TargetUrl* target_url_new(const char* text) {
  auto* target = new TargetUrl;
  split_address(text, target->first_address, target->fragment);
  target->address = target->first_address;
  target->fragment_copy = target->fragment;
  target->via_proxy = load_hooks.proxy_kind(target->address);
  return target;
}

void target_url_rewrite(TargetUrl* target, const char* text) {
  if (!target) return;
  std::optional<std::string> fragment;
  split_address(text, target->address, fragment);
  // A move to "b#" replaces the first fragment with an empty one; a move to "b" keeps it.
  target->fragment_copy = fragment ? fragment : target->fragment;
  // Chosen again because the new address may have another scheme and so another proxy.
  target->via_proxy = load_hooks.proxy_kind(target->address);
}

void target_url_free(TargetUrl* target) { delete target; }

const char* method_name(uint32_t method) {
  switch (method) {
    case METHOD_GET: return "GET";
    case METHOD_POST: return "POST";
    case METHOD_HEAD: return "HEAD";
    default: return "INVALID-METHOD";
  }
}

Request* request_new() {
  auto* request = new Request;
  request->output_format = intern_atom(FORMAT_PRESENT);
  return request;
}

void request_free(Request* request) { delete request; }

void request_add_converter(Request* request, const Converter& converter) {
  request->converters.insert(request->converters.begin(), converter);
}

// Each entry is put in front of the last, so standard entries A, B, C end up as C, B, A and the
// later ones are found first. Converters added earlier are lost, so special ones must be added
// after this call.
void request_set_standard_converters(Request* request) {
  request->converters.clear();
  for (const Converter& c : standard_converters())
    if (c.construct) request_add_converter(request, c);
}
