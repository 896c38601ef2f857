#include "ext/dde.h"

#include <cstring>
#include <map>

#include "core/browser_window.h"
#include "core/messages.h"
#include "core/runtime.h"
#include "core/url.h"
#include "ext/dde_args.h"
#include "html/document.h"
#include "load/protocol.h"
#include "nav/load_manager.h"
#include "platform/dde_bus.h"
#include "platform/window.h"

DdeHooks dde_hooks{};

namespace {

int32_t next_transaction = 1;

using Verb = bool (*)(const std::string& item, std::string& reply);

BrowserWindow* document_window_by_id(int64_t id) {
  if (id == -1) return active_window && active_window->kind == WINDOW_KIND_DOCUMENT ? active_window : nullptr;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT && w->window_serial == id) return w;
  return nullptr;
}

bool scheme_handled(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  return find_protocol_by_scheme(url.substr(0, colon)) != nullptr;
}

bool www_open_url(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "ssnnssss");
  if (!v) return false;
  const std::string& url = v->strings[0];
  const std::string& file = v->strings[1];
  int64_t id = v->numbers[0];
  int64_t flags = v->numbers[1];
  const std::string& form = v->strings[2];
  const std::string& progress = v->strings[4];
  const std::string& result = v->strings[5];
  int32_t transaction = next_transaction++;
  if (url.empty() || !scheme_handled(url)) {
    reply = dde_int_reply(DDE_REPLY_NO_SCHEME);
    return true;
  }
  if (!file.empty()) {
    // Downloads into a file named by another program stay with a later
    // change that checks the path against the lock-down rules.
    return false;
  }
  NavigateOptions options;
  options.reload = flags & 1;
  options.reload_images = flags & 2;
  options.is_post = !form.empty();
  options.post_data = form;
  int32_t answer = DDE_REPLY_NO_RESULT;
  if (id == 0) {
    if (!dde_hooks.open_window) return false;
    if (!dde_hooks.open_window(url.c_str(), transaction, options.reload, options.reload_images,
                               form.empty() ? nullptr : form.c_str(), progress.c_str()))
      return false;
  } else {
    BrowserWindow* w = document_window_by_id(id);
    if (!w) {
      if (id == -1) return false;
      reply = dde_int_reply(0);
      return true;
    }
    if (!(flags & 4)) window_activate(w->frame);
    w->dde_transaction = transaction;
    w->progress_service = progress.substr(0, 31);
    navigate(w, url.c_str(), options);
    if (id != -1) answer = transaction;
  }
  if (!result.empty()) answer = transaction;
  reply = dde_int_reply(answer);
  return true;
}

bool www_activate(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "nn");
  if (!v) return false;
  BrowserWindow* w = document_window_by_id(v->numbers[0]);
  if (w) {
    if (window_minimized(w->frame)) window_show(w->frame);
    window_activate(w->frame);
  }
  reply = dde_int_reply(w ? w->window_serial : 0);
  return true;
}

bool www_list_windows(const std::string&, std::string& reply) {
  std::string ids;
  int32_t count = 0;
  for (BrowserWindow* w = window_list; w; w = w->next)
    if (w->kind == WINDOW_KIND_DOCUMENT) {
      ids += dde_int_reply(w->window_serial);
      ++count;
    }
  reply = dde_int_reply(count) + ids;
  return true;
}

bool www_get_window_info(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "N");
  if (!v) return false;
  BrowserWindow* w = document_window_by_id(v->numbers[0]);
  if (!w) return false;
  std::string url, title;
  if (w->current_document) {
    url = w->current_document->url;
    title = w->current_document->title;
  }
  reply = dde_string_reply(dde_quote(url) + "," + dde_quote(title));
  return true;
}

bool www_parse_anchor(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "ss");
  if (!v) return false;
  reply = dde_string_reply(dde_quote(url_parse(v->strings[1], v->strings[0], URL_ALL)));
  return true;
}

bool www_exit(const std::string&, std::string& reply) {
  // The question about running loads is a modal dialog: it must not hold
  // the caller's reply, so the exit starts from the loop after replying.
  post_message(hidden_window(), MSG_CLOSE);
  reply.clear();
  return true;
}

bool www_query_version(const std::string& item, std::string& reply) {
  auto v = dde_read_args(item, "nns");
  if (!v) return false;
  int64_t major = v->numbers[0];
  char head[48];
  if (major > 0)
    snprintf(head, sizeof head, "1,0,");
  else
    snprintf(head, sizeof head, "%d,9,", int(int32_t(major)));
  reply = dde_string_reply(head + dde_quote(user_agent));
  return true;
}

const std::map<std::string, Verb>& verbs() {
  static const std::map<std::string, Verb> table = {
      {"WWW_OpenURL", www_open_url},          {"WWW_Activate", www_activate},
      {"WWW_ListWindows", www_list_windows},  {"WWW_GetWindowInfo", www_get_window_info},
      {"WWW_ParseAnchor", www_parse_anchor},  {"WWW_Exit", www_exit},
      {"WWW_QueryVersion", www_query_version},
  };
  return table;
}

std::string capped(const std::string& s, size_t limit) { return s.size() > limit ? s.substr(0, limit) : s; }

}  // namespace

std::string dde_int_reply(int32_t value) {
  uint32_t u = uint32_t(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((u >> (8 * i)) & 0xFF);
  return out;
}

std::string dde_string_reply(const std::string& text) { return text + '\0'; }

bool dde_request(const std::string& topic, const std::string& item, std::string& reply) {
  auto it = verbs().find(capped(topic, DDE_TOPIC_MAX));
  if (it == verbs().end()) return false;
  std::string args = capped(item, DDE_ITEM_MAX);
  // A NUL ends the item as it ends a C string in the clients' world.
  if (size_t nul = args.find('\0'); nul != std::string::npos) args.resize(nul);
  reply.clear();
  return it->second(args, reply);
}

void dde_poke(const std::string& topic, const std::string& item, const std::string&) {
  std::string ignored;
  dde_request(topic, item, ignored);
}

bool dde_topic_known(const std::string& topic) { return verbs().count(capped(topic, DDE_TOPIC_MAX)) != 0; }

bool dde_start() {
  DdeBusHandlers handlers{dde_request, dde_poke, dde_topic_known};
  return dde_bus_own(DDE_SERVICE, handlers);
}

void dde_stop() { dde_bus_release(); }
