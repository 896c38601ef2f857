#include "net/lookup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "net/socket_api.h"
#include "net/socket_internal.h"
#include "platform/timer.h"
#include "resources/strings.h"
#include "net/connection.h"
#include "net/wait_table.h"


int32_t lookup_host_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<LookupRequest*>(*data);
  switch (state) {
    case STEP_START: {
      if (r->host.empty()) {
        *r->result = -1;
        return STEP_DONE;
      }
      r->name = r->host.substr(0, LOOKUP_NAME_MAX);
      size_t colon = r->name.find(':');
      if (colon != std::string::npos) {
        if (colon + 1 < r->name.size() && r->name[colon + 1] >= '0' && r->name[colon + 1] <= '9' && r->port) {
          long p = std::strtol(r->name.c_str() + colon + 1, nullptr, 10);
          // A port beyond 16 bits would wrap round to some other service.
          if (p <= 0 || p > 65535) {
            *r->result = -1;
            return STEP_DONE;
          }
          *r->port = socket_api.htons(uint16_t(p));
        }
        r->name.resize(colon);
      }
      uint32_t dotted = socket_api.inet_addr(r->name.c_str());
      if (dotted != SOCK_INADDR_NONE && dotted != 0) {
        *r->list = AddressList{};
        r->list->count = 1;
        r->list->addresses[0] = dotted;
        *r->result = 0;
        return STEP_DONE;
      }
      if (!host_cache_used) {
        host_cache_reset();
        host_cache_used = true;
      } else {
        for (HostCacheEntry& e : host_cache) {
          if (!e.name.empty() && str_equal_nocase(e.name, r->name)) {
            *r->list = e.list;
            e.last_use = now_seconds();
            *r->result = 0;
            return STEP_DONE;
          }
        }
      }
      status_push(window, format_message(TXT_FINDING_ADDRESS, r->name.c_str(), nullptr));
      r->status_pushed = true;
      auto* resolve = new ResolveRequest;
      resolve->name = r->name;
      resolve->list = r->list;
      resolve->result = &r->resolve_result;
      r->resolve_result = -1;
      task_push(resolve_name_step, resolve);
      return 1;
    }
    case 1: {
      if (r->status_pushed) status_pop(window);
      r->status_pushed = false;
      if (r->resolve_result < 0) {
        report_error(window, TXT_NO_ADDRESS, r->name.c_str());
        *r->result = r->resolve_result;
        return STEP_DONE;
      }
      if (r->name.size() < HOST_CACHE_NAME_SIZE) {
        HostCacheEntry* oldest = &host_cache[0];
        for (HostCacheEntry& e : host_cache)
          if (e.last_use < oldest->last_use) oldest = &e;
        oldest->name = r->name;
        oldest->list = *r->list;
        oldest->last_use = now_seconds();
      }
      *r->result = 0;
      return STEP_DONE;
    }
    case STEP_ABORT:
    default:
      if (r->status_pushed) status_pop(window);
      r->status_pushed = false;
      *r->result = -1;
      return STEP_DONE;
  }
}

int32_t resolve_name_step(BrowserWindow* window, int32_t state, void** data) {
  auto* r = static_cast<ResolveRequest*>(*data);
  switch (state) {
    case STEP_START:
      *r->result = -1;
      if (!prefs.use_async_dns) {
        copy_host_addresses(socket_api.gethostbyname(r->name.c_str()), r->list);
        *r->result = r->list->count > 0 ? 0 : -1;
        return STEP_DONE;
      }
      r->answer = new (std::nothrow) char[SOCK_MAXGETHOSTSTRUCT];
      if (!r->answer) return STEP_DONE;
      r->handle = socket_api.WSAAsyncGetHostByName(notify_window(), MSG_LOOKUP_DONE, r->name.c_str(), r->answer,
                                                   SOCK_MAXGETHOSTSTRUCT);
      if (r->handle == 0) return STEP_DONE;
      if (wait_for_lookup(r->handle) != 0) {
        socket_api.WSACancelAsyncRequest(r->handle);
        r->handle = 0;
        return STEP_DONE;
      }
      return 1;
    case 1: {
      uint32_t word;
      if (!lookup_ready(r->handle, word)) return 1;
      r->handle = 0;
      if (error_of(word) == 0) copy_host_addresses(reinterpret_cast<const HostEnt*>(r->answer), r->list);
      else r->list->count = 0;
      *r->result = (error_of(word) == 0 && r->list->count > 0) ? 0 : -1;
      delete[] r->answer;
      r->answer = nullptr;
      return STEP_DONE;
    }
    case STEP_ABORT:
    default:
      if (r->handle) {
        forget_lookup(r->handle);
        socket_api.WSACancelAsyncRequest(r->handle);
        r->handle = 0;
      }
      *r->result = -1;
      return STEP_DONE;
  }
}

