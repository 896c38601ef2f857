// tarvo-dde: drives a running browser through its program interface, or
// stands in for a program the browser notifies.
//
//   tarvo-dde [--service S] request TOPIC ITEM   prints the reply
//   tarvo-dde [--service S] poke TOPIC ITEM [DATA]
//   tarvo-dde [--service S] connect TOPIC        prints 1 when the topic is known
//   tarvo-dde listen SERVICE [--reply N] [--count K]
//   tarvo-dde name [SERVICE]                     prints the bus name
//
// The service defaults to the browser's. A reply of four bytes prints as
// an integer, one ending in NUL as a string, a longer binary one (the
// window list) as integers separated by blanks; the verbs that answer
// with text print it as text. `listen` owns SERVICE and
// prints "request TOPIC ITEM" or "poke TOPIC ITEM" a line for each call,
// answering requests with N (default 0); it ends after K calls (default:
// never). The bus name depends on the configuration folder
// (XDG_CONFIG_HOME), like the browser's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ext/dde.h"
#include "platform/dde_bus.h"
#include "platform/loop.h"

namespace {

int32_t listen_reply = 0;
long listen_left = -1;

// Verbs whose reply is text; every other reply is 32-bit integers.
bool string_reply(const std::string& topic) {
  for (const char* t : {"WWW_GetWindowInfo", "WWW_ParseAnchor", "WWW_QueryVersion", "WWW_QueryViewer"})
    if (topic == t) return true;
  return false;
}

void print_reply(const std::string& topic, const std::string& r) {
  if (!r.empty() && r.back() == '\0' && (string_reply(topic) || r.size() % 4 != 0)) {
    fwrite(r.data(), 1, r.size() - 1, stdout);
    putchar('\n');
  } else if (r.size() % 4 == 0 && !r.empty()) {
    for (size_t i = 0; i < r.size(); i += 4) {
      uint32_t u = uint32_t(uint8_t(r[i])) | uint32_t(uint8_t(r[i + 1])) << 8 | uint32_t(uint8_t(r[i + 2])) << 16 |
                   uint32_t(uint8_t(r[i + 3])) << 24;
      printf(i ? " %d" : "%d", int32_t(u));
    }
    putchar('\n');
  } else {
    fwrite(r.data(), 1, r.size(), stdout);
    if (!r.empty()) putchar('\n');
  }
  fflush(stdout);
}

void counted() {
  if (listen_left > 0 && --listen_left == 0) post_quit_message(0);
}

bool on_request(const std::string& topic, const std::string& item, std::string& reply) {
  printf("request %s %s\n", topic.c_str(), item.c_str());
  fflush(stdout);
  reply = dde_int_reply(listen_reply);
  counted();
  return true;
}

void on_poke(const std::string& topic, const std::string& item, const std::string& data) {
  printf("poke %s %s\n", topic.c_str(), item.c_str());
  fflush(stdout);
  counted();
}

bool on_connect(const std::string&) { return true; }

int usage() {
  fprintf(stderr,
          "usage: tarvo-dde [--service S] request|poke TOPIC ITEM [DATA]\n"
          "       tarvo-dde [--service S] connect TOPIC\n"
          "       tarvo-dde listen SERVICE [--reply N] [--count K]\n"
          "       tarvo-dde name [SERVICE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service = DDE_SERVICE;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "--service") == 0) {
    service = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();
  std::string verb = argv[i++];
  // The tool shows no window, so it needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform_init(argc, argv);
  if (verb == "name") {
    printf("%s\n", dde_bus_name(i < argc ? argv[i] : service.c_str()).c_str());
    return 0;
  }
  if (verb == "listen") {
    if (i >= argc) return usage();
    std::string own = argv[i++];
    for (; i + 1 < argc; i += 2) {
      if (strcmp(argv[i], "--reply") == 0) listen_reply = int32_t(strtol(argv[i + 1], nullptr, 0));
      else if (strcmp(argv[i], "--count") == 0) listen_left = strtol(argv[i + 1], nullptr, 0);
      else return usage();
    }
    if (!dde_bus_listen(own, DdeBusHandlers{on_request, on_poke, on_connect})) {
      fprintf(stderr, "tarvo-dde: cannot own %s\n", dde_bus_name(own).c_str());
      return 1;
    }
    printf("listening %s\n", dde_bus_name(own).c_str());
    fflush(stdout);
    while (!platform_quit_requested()) {
      if (!platform_pump()) platform_wait();
    }
    return 0;
  }
  DdeCall call;
  if (verb == "request") call = DDE_CALL_REQUEST;
  else if (verb == "poke") call = DDE_CALL_POKE;
  else if (verb == "connect") call = DDE_CALL_CONNECT;
  else return usage();
  int needed = call == DDE_CALL_CONNECT ? 1 : 2;
  if (argc - i < needed) return usage();
  std::string topic = argv[i], item = needed > 1 ? argv[i + 1] : "";
  std::string data = call == DDE_CALL_POKE && argc - i > 2 ? argv[i + 2] : "";
  std::string reply, error;
  if (!dde_bus_call(service, call, topic, item, data, reply, error, 120000)) {
    fprintf(stderr, "tarvo-dde: %s\n", error.c_str());
    return 1;
  }
  if (call == DDE_CALL_CONNECT) printf("%s\n", reply.c_str());
  else print_reply(topic, reply);
  return 0;
}
