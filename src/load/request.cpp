#include "load/request.h"

#include "load/convert.h"
#include "load/load_hooks.h"

namespace {

void split_address(const char* text, std::string& address, std::optional<std::string>& fragment) {
  std::string s = text ? text : "";
  size_t hash = s.rfind('#');
  if (hash == std::string::npos) {
    address = s;
    fragment.reset();
  } else {
    address = s.substr(0, hash);
    fragment = s.substr(hash + 1);
  }
}

}  // namespace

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
  target->fragment_copy = fragment ? fragment : target->fragment;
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

void request_set_standard_converters(Request* request) {
  request->converters.clear();
  for (const Converter& c : standard_converters())
    if (c.construct) request_add_converter(request, c);
}
