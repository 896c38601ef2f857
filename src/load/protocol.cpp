/*
 * Keeps the list of protocol clients and picks one for a Request. The list is filled from
 * load_hooks on first use, whichever function comes first. Lookups take the first entry whose
 * scheme matches, so a client registered later overrides a built-in one of the same scheme. The
 * disk cache entry stands outside the list and is reached only through find_protocol.
 */
#include "load/protocol.h"

#include <vector>

#include "load/load_hooks.h"
#include "load/request.h"

namespace {

constexpr size_t SCHEME_LIMIT = 16;

struct Registry {
  bool filled = false;
  std::vector<ProtocolEntry*> entries;  // searched from the front
  ProtocolEntry dcache;
  std::vector<ProtocolEntry> builtin;
};

Registry& registry() {
  static Registry r;
  if (!r.filled) {
    // Set before the hook runs, so a call that comes back here from the hook does not start a
    // second fill.
    r.filled = true;
    BuiltinProtocols table;
    load_hooks.builtin_protocols(table);
    auto add_now = [&](const char* scheme, int32_t (*fn)(Request*, BrowserWindow*)) {
      if (fn) r.builtin.push_back(ProtocolEntry{scheme, fn, nullptr});
    };
    auto add_step = [&](const char* scheme, StepFn fn) {
      if (fn) r.builtin.push_back(ProtocolEntry{scheme, nullptr, fn});
    };
    add_now("tn3270", table.remote_login);
    add_now("rlogin", table.remote_login);
    add_now("telnet", table.remote_login);
    add_now("mailto", table.mailto);
    add_step("news", table.news);
    add_step("gopher", table.gopher);
    add_step("file", table.file);
    add_step("ftp", table.ftp);
    add_step("http", table.http);
    add_step("https", table.http);
    r.dcache = ProtocolEntry{"dcache", nullptr, table.dcache};
    // The pointers are taken only after the last push_back, since a growing vector moves its
    // elements and would leave earlier pointers dangling.
    for (ProtocolEntry& e : r.builtin) r.entries.push_back(&e);
  }
  return r;
}

}  // namespace

void register_protocol(ProtocolEntry* entry) {
  if (!entry) return;
  Registry& r = registry();
  r.entries.insert(r.entries.begin(), entry);
}

void unregister_protocol(ProtocolEntry* entry) {
  Registry& r = registry();
  // Removes every occurrence of the pointer, so an entry registered twice is gone after one call.
  std::erase(r.entries, entry);
}

ProtocolEntry* find_protocol_by_scheme(const std::string& scheme) {
  for (ProtocolEntry* e : registry().entries)
    if (e->scheme == scheme) return e;
  return nullptr;
}

ProtocolEntry* find_protocol(Request* request) {
  if (!request || !request->target) return nullptr;
  Registry& r = registry();
  // Asked before the proxy and the scheme, so a cached copy can answer for a proxied address too;
  // REQ_RELOAD skips it.
  if (!(request->flags & REQ_RELOAD) && r.dcache.load_step && load_hooks.disk_cache_may_serve(request))
    return &r.dcache;
  if (request->target->via_proxy) return find_protocol_by_scheme("http");
  const std::string& address = request->target->address;
  size_t colon = address.find(':');
  // A scheme may have at most 15 characters: a first colon at index 16 or beyond counts as no
  // scheme.
  if (colon == std::string::npos || colon >= SCHEME_LIMIT) return nullptr;
  return find_protocol_by_scheme(address.substr(0, colon));
}
