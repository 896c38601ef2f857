// How quickly other programs get answers: 10,000 WWW_ParseAnchor requests
// from a small client on the browser's own transport (this program run
// again with --client), while the browser loads a page it was asked for at
// the same moment. Prints the rate and whether the
// page finished; the goal is at least 5,000 answers a second.
//
// Needs a session bus; without one it runs itself again under
// dbus-run-session.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/runtime.h"
#include "core/task.h"
#include "ext/dde.h"
#include "html/document.h"
#include "platform/dde_bus.h"
#include "platform/loop.h"
#include "platform/timer.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/nginx.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int REQUESTS = 10000;
constexpr double GOAL_PER_SECOND = 5000;
constexpr uint32_t WAKE_TIMER = 0x7E58;

// Requests go out without waiting for each answer, at most IN_FLIGHT at a
// time, as a busy client would send them.
constexpr int IN_FLIGHT = 128;

int run_client() {
  const std::string item = "\"http://kiosk.example/a/b/page.html\",\"../c/next.html#top\"";
  const std::string expected = std::string("\"http://kiosk.example/a/c/next.html#top\"") + '\0';
  std::string reply, error;
  // The first call also finds the bus; it is not counted.
  if (!dde_bus_call(DDE_SERVICE, DDE_CALL_REQUEST, "WWW_ParseAnchor", item, "", reply, error, 120000)) {
    fprintf(stderr, "bench_dde: the browser does not answer: %s\n", error.c_str());
    return 1;
  }
  int sent = 0, answered = 0, wrong = 0;
  auto start = Clock::now();
  while (answered < REQUESTS) {
    while (sent < REQUESTS && sent - answered < IN_FLIGHT) {
      ++sent;
      dde_bus_send(DDE_SERVICE, DDE_CALL_REQUEST, "WWW_ParseAnchor", item, "", 120000,
                   [&](bool ok, const std::string& r) {
                     ++answered;
                     if (!ok || r != expected) ++wrong;
                   });
    }
    platform_wait();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double rate = REQUESTS / seconds;
  printf("WWW_ParseAnchor: %d requests (%d at a time) in %.2f s: %.0f per second (goal %.0f: %s), %d wrong\n",
         REQUESTS, IN_FLIGHT, seconds, rate, GOAL_PER_SECOND, rate >= GOAL_PER_SECOND ? "met" : "NOT met", wrong);
  return wrong ? 1 : 0;
}

void wake(Window, uint32_t) {}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc > 1 && strcmp(argv[1], "--client") == 0) {
    platform_init(argc, argv);
    return run_client();
  }
  if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
    execlp("dbus-run-session", "dbus-run-session", "--", argv[0], nullptr);
    perror("bench_dde: dbus-run-session");
    return 1;
  }
  // A configuration folder of its own keeps this run's bus name apart.
  char config[] = "/tmp/bench_dde.XXXXXX";
  if (!mkdtemp(config)) return 1;
  setenv("XDG_CONFIG_HOME", config, 1);
  platform_init(argc, argv);
  if (!start_runtime(true)) {
    fprintf(stderr, "bench_dde: the runtime did not start\n");
    return 1;
  }
  NginxServer nginx;
  if (!nginx.start(std::string(TARVO_SOURCE_DIR) + "/tests/ext/site")) {
    fprintf(stderr, "bench_dde: nginx did not start\n");
    return 1;
  }
  std::string page = nginx.url("/index.html");
  std::string self = std::string(TARVO_BIN_DIR) + "/bench_dde";
  pid_t client = fork();
  if (client == 0) {
    execl(self.c_str(), self.c_str(), "--client", nullptr);
    _exit(127);
  }
  auto start = Clock::now();
  open_document_window(page.c_str(), nullptr, 0, 0, 0, nullptr, nullptr);
  timer_start(hidden_window(), WAKE_TIMER, 50, wake);
  double page_ms = -1;
  int status = 0;
  for (;;) {
    if (waitpid(client, &status, WNOHANG) == client) break;
    if (!platform_pump() && !task_run_one_step()) platform_wait();
    if (page_ms < 0 && !task_any() && active_window && active_window->current_document &&
        active_window->current_document->url == page)
      page_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  timer_stop(hidden_window(), WAKE_TIMER);
  if (page_ms >= 0)
    printf("page loaded at the same time: finished after %.0f ms\n", page_ms);
  else
    printf("page loaded at the same time: NOT finished\n");
  stop_runtime();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && page_ms >= 0 ? 0 : 1;
}
