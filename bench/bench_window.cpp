// Where a person waits: the browser window against the render tool and
// against the light peers, on generated pages.
//
// 1. In-program times. tarvo-render --timing reports the milliseconds from
//    the load's start to the end of drawing; the window is measured in a
//    child run of this program that starts the runtime, opens a document
//    window on the page and notes every paint of the view: the figure is
//    from the load's start to the last paint of the finished page. Big
//    text at 2, 8 and 32 MB (time per MB, and 32 MB against 2 MB), a table
//    page and a page of 200 pictures from 50 files.
// 2. Processor time against Dillo and links2 (graphical) where installed:
//    each program, ours included, is started on the page under Xvfb and
//    its processor time (with its helper processes) is read once it has
//    gone quiet; on all cores and pinned to two (taskset -c 0,1); the
//    middle of three runs.
//
// The window runs under Xvfb when it is installed (as a person sees it),
// else on the offscreen platform. Prints figures and ratios.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/browser_window.h"
#include "core/task.h"
#include "html/document.h"
#include "load/load_hooks.h"
#include "platform/loop.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "shell/document_window.h"
#include "shell/startup.h"
#include "support/page_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SCREEN_W = 1024;
constexpr int SCREEN_H = 768;
constexpr int RUNS = 3;              // best of
constexpr int QUIET_MS = 400;        // no paint and no work for this long: the page is finished
constexpr int LOAD_LIMIT_S = 180;    // a run that takes longer is reported as failed
constexpr int PEER_QUIET_MS = 1500;  // a peer whose processor time stands still this long is done
constexpr uint32_t WAKE_TIMER = 0x7E57;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// --- the window, in a child run ------------------------------------------

Clock::time_point load_start, last_paint;
bool load_started = false;
int paints = 0;
bool (*launch_url_application_of_program)(const std::string&, BrowserWindow*) = nullptr;

// Every load passes here first: it marks the load's start.
bool note_load_start(const std::string& address, BrowserWindow* owner) {
  if (!load_started) {
    load_started = true;
    load_start = Clock::now();
  }
  return launch_url_application_of_program(address, owner);
}
void (*draw_document_of_view)(BrowserWindow*, const Rect&) = nullptr;

void timed_draw(BrowserWindow* w, const Rect& r) {
  draw_document_of_view(w, r);
  last_paint = Clock::now();
  ++paints;
}

// Prints "<ms from load start to last paint> <paints>" and exits.
int window_child(const char* url) {
  if (!start_runtime(true)) return 1;
  draw_document_of_view = view_hooks.draw_document;
  view_hooks.draw_document = timed_draw;
  launch_url_application_of_program = load_hooks.launch_url_application;
  load_hooks.launch_url_application = note_load_start;
  Clock::time_point start = Clock::now();
  if (open_document_window(url, nullptr, 0, 0, 0, nullptr, nullptr) < 0) return 1;
  BrowserWindow* w = window_list;
  while (w && w->kind != WINDOW_KIND_DOCUMENT) w = w->next;
  if (!w) return 1;
  timer_start(w->view_hwnd, WAKE_TIMER, 50, [](Window, uint32_t) {});
  Clock::time_point idle_since = Clock::now();
  bool idle = false;
  for (;;) {
    if (ms_since(start) > LOAD_LIMIT_S * 1000.0) return 1;
    bool ran = platform_pump();
    if (task_run_one_step()) ran = true;
    Document* d = w->current_document;
    bool finished = task_count_window(w) == 0 && d && d->complete;
    if (!finished || ran) {
      idle = false;
    } else if (!idle) {
      idle = true;
      idle_since = Clock::now();
    }
    if (idle && ms_since(idle_since) > QUIET_MS && ms_since(last_paint) > QUIET_MS) break;
    if (finished && !ran) platform_wait();
  }
  printf("%.1f %d\n", std::chrono::duration<double, std::milli>(last_paint - load_start).count(), paints);
  fflush(stdout);
  _exit(0);  // the figure is out; leaving the toolkit is not part of it
}

// --- running programs -----------------------------------------------------

std::string self_path;
std::string work_dir;
std::string display;  // ":N" of our Xvfb, empty without one

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output, or of its standard error
};

Child spawn(const std::vector<std::string>& argv, bool capture_stderr, bool pinned,
            const std::vector<std::pair<std::string, std::string>>& env) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> full;
    if (pinned) full = {"/usr/bin/taskset", "-c", "0,1"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(capture_stderr ? null : pipefd[1], 1);
    dup2(capture_stderr ? pipefd[1] : null, 2);
    close(pipefd[0]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  return {pid, pipefd[0]};
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

bool finish(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::pair<std::string, std::string>> window_env() {
  if (display.empty()) return {{"QT_QPA_PLATFORM", "offscreen"}};
  return {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}};
}

// In-program milliseconds of the window on a page (-1 failed).
double window_ms(const std::string& url, int* paint_count) {
  Child c = spawn({self_path, "--window", url}, false, false, window_env());
  if (c.pid < 0) return -1;
  std::string out = read_all(c.out);
  if (!finish(c.pid)) return -1;
  double ms = -1;
  if (sscanf(out.c_str(), "%lf %d", &ms, paint_count) != 2) return -1;
  return ms;
}

double render_ms(const std::string& url) {
  Child c = spawn({TARVO_BIN_DIR "/tarvo-render", "--timing", "--width", std::to_string(SCREEN_W), "--height",
                   std::to_string(SCREEN_H), url, work_dir + "/render.png"},
                  true, false, {{"QT_QPA_PLATFORM", "offscreen"}});
  if (c.pid < 0) return -1;
  std::string err = read_all(c.out);
  if (!finish(c.pid)) return -1;
  const char* at = strstr(err.c_str(), "loaded and drawn in ");
  return at ? atof(at + strlen("loaded and drawn in ")) : -1;
}

// Processor time of a run that stalled (a busy machine) would count short:
// the middle of the runs is taken for it.
template <typename Fn>
double median_of(Fn fn) {
  std::vector<double> v;
  for (int i = 0; i < RUNS; ++i)
    if (double x = fn(); x >= 0) v.push_back(x);
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename Fn>
double best_of(Fn fn) {
  double best = -1;
  for (int i = 0; i < RUNS; ++i) {
    double v = fn();
    if (v >= 0 && (best < 0 || v < best)) best = v;
  }
  return best;
}

// --- processor time of a whole program ------------------------------------

struct ProcStat {
  pid_t ppid = 0;
  long long ticks = 0;  // user + system
};

bool read_stat(pid_t pid, ProcStat* st) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return false;
  // Fields after the name: state ppid pgrp session tty tpgid flags minflt
  // cminflt majflt cmajflt utime stime ...
  std::vector<std::string> f;
  size_t p = close_paren + 2;
  while (p < line.size() && f.size() < 13) {
    size_t q = line.find(' ', p);
    if (q == std::string::npos) q = line.size();
    f.push_back(line.substr(p, q - p));
    p = q + 1;
  }
  if (f.size() < 13) return false;
  st->ppid = pid_t(atol(f[1].c_str()));
  st->ticks = atoll(f[11].c_str()) + atoll(f[12].c_str());
  return true;
}

// The program and every process started under it, as long as they live.
struct ProcessTree {
  pid_t root;
  std::set<pid_t> members;
  std::map<pid_t, long long> ticks;

  long long sample() {
    std::map<pid_t, ProcStat> all;
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        pid_t pid = pid_t(atol(e->d_name));
        ProcStat st;
        if (pid > 0 && read_stat(pid, &st)) all[pid] = st;
      }
      closedir(d);
    }
    members.insert(root);
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, st] : all)
        if (!members.count(pid) && members.count(st.ppid)) grew = members.insert(pid).second || grew;
    }
    for (pid_t pid : members)
      if (all.count(pid)) ticks[pid] = all[pid].ticks;
    long long sum = 0;
    for (const auto& [pid, t] : ticks) sum += t;
    return sum;
  }
  void kill_all() {
    for (pid_t pid : members) kill(pid, SIGKILL);
  }
};

// Processor seconds a program spends on a page before it goes quiet (-1
// when it ended by itself or never settled).
double program_cpu(const std::vector<std::string>& argv, bool pinned,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  Child c = spawn(argv, false, pinned, env);
  if (c.pid < 0) return -1;
  close(c.out);
  ProcessTree tree{c.pid, {}, {}};
  const long tick = sysconf(_SC_CLK_TCK);
  Clock::time_point start = Clock::now(), changed = start;
  long long last = -1;
  double result = -1;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status;
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) break;
    long long now = tree.sample();
    if (now != last) {
      last = now;
      changed = Clock::now();
    } else if (ms_since(changed) > PEER_QUIET_MS && now > 0) {
      result = double(now) / double(tick);
      break;
    }
    if (ms_since(start) > LOAD_LIMIT_S * 1000.0) break;
  }
  tree.sample();
  tree.kill_all();
  kill(-c.pid, SIGKILL);
  waitpid(c.pid, nullptr, 0);
  return result;
}

std::string find_program(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

// --- Xvfb -----------------------------------------------------------------

pid_t xvfb_pid = -1;

void start_xvfb() {
  std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) return;
  int pipefd[2];
  if (pipe(pipefd) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(pipefd[1]);
    std::string screen = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
          nullptr);
    _exit(127);
  }
  close(pipefd[1]);
  std::string number = read_all(pipefd[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (pid < 0 || number.empty()) {
    if (pid > 0) kill(pid, SIGKILL);
    return;
  }
  xvfb_pid = pid;
  display = ":" + number;
}

void stop_xvfb() {
  if (xvfb_pid <= 0) return;
  kill(xvfb_pid, SIGTERM);
  waitpid(xvfb_pid, nullptr, 0);
}

// --- the runs -------------------------------------------------------------

struct Page {
  std::string name;
  std::string url;
  double megabytes;
};

std::string file_url(const std::string& path) { return "file://" + path; }

void write_page(const std::string& path, const std::string& html) { std::ofstream(path, std::ios::binary) << html; }

std::string ratio(double a, double b) {
  if (a < 0 || b <= 0) return "-";
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

int run_all() {
  work_dir = std::filesystem::temp_directory_path() / ("tarvo-window-" + std::to_string(getpid()));
  std::filesystem::create_directories(work_dir + "/config");
  std::filesystem::create_directories(work_dir + "/home");
  std::filesystem::create_directories(work_dir + "/pictures");
  setenv("XDG_CONFIG_HOME", (work_dir + "/config").c_str(), 1);
  std::vector<Page> text_pages;
  for (int mb : {2, 8, 32}) {
    std::string path = work_dir + "/text" + std::to_string(mb) + ".htm";
    write_page(path, generate_text_page(size_t(mb) << 20));
    text_pages.push_back({"big-text " + std::to_string(mb) + " MB", file_url(path), double(mb)});
  }
  write_page(work_dir + "/table.htm", generate_table_page(500u << 10));
  write_page(work_dir + "/pictures/index.htm", generate_picture_page(work_dir + "/pictures"));
  Page table{"tables 500 KB", file_url(work_dir + "/table.htm"), 0.5};
  Page pictures{"200 pictures", file_url(work_dir + "/pictures/index.htm"), 0};
  start_xvfb();
  printf("window on %s; %d runs each, best taken\n", display.empty() ? "the offscreen platform" : "Xvfb", RUNS);

  std::vector<Page> all = text_pages;
  all.push_back(table);
  all.push_back(pictures);
  std::map<std::string, double> render, window;
  for (const Page& p : all) {
    int paint_count = 0;
    render[p.name] = best_of([&] { return render_ms(p.url); });
    window[p.name] = best_of([&] { return window_ms(p.url, &paint_count); });
    printf("%-18s tarvo-render %9.1f ms   window %9.1f ms (%d paints)   window/render %s\n", p.name.c_str(),
           render[p.name], window[p.name], paint_count, ratio(window[p.name], render[p.name]).c_str());
    fflush(stdout);
  }
  const Page &small = text_pages.front(), &large = text_pages.back();
  for (auto* figures : {&render, &window}) {
    double per_small = (*figures)[small.name] / small.megabytes, per_large = (*figures)[large.name] / large.megabytes;
    printf("%s: %.1f ms per MB at %g MB, %.1f at %g MB: ratio %s (goal 1.3 at most)\n",
           figures == &render ? "tarvo-render" : "window", per_small, small.megabytes, per_large, large.megabytes,
           ratio(per_large, per_small).c_str());
  }
  fflush(stdout);

  if (display.empty()) {
    printf("Xvfb is not installed: no comparison with other programs\n");
  } else {
    std::vector<std::pair<std::string, std::vector<std::string>>> programs;
    programs.push_back({"tarvo", {TARVO_BIN_DIR "/tarvo", "-nosplash"}});
    if (std::string p = find_program("dillo"); !p.empty()) programs.push_back({"dillo", {p}});
    else printf("dillo is not installed: skipped\n");
    if (std::string p = find_program("links2"); !p.empty()) programs.push_back({"links2", {p, "-g"}});
    else printf("links2 is not installed: skipped\n");
    std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", display},
                                                            {"HOME", work_dir + "/home"},
                                                            {"QT_QPA_PLATFORM", "xcb"}};
    std::vector<Page> compared = {text_pages[0], text_pages[1], table, pictures};
    for (bool pinned : {false, true}) {
      printf("processor seconds until quiet (middle of %d runs), %s:\n", RUNS, pinned ? "pinned to cores 0,1" : "all cores");
      for (const Page& p : compared) {
        std::map<std::string, double> cpu;
        printf("  %-18s", p.name.c_str());
        for (auto& [name, argv] : programs) {
          std::vector<std::string> with_page = argv;
          with_page.push_back(p.url);
          cpu[name] = median_of([&] { return program_cpu(with_page, pinned, env); });
          printf(" %s %.2f s", name.c_str(), cpu[name]);
        }
        for (auto& [name, argv] : programs)
          if (name != "tarvo") printf("; %s/tarvo %s", name.c_str(), ratio(cpu[name], cpu["tarvo"]).c_str());
        printf("\n");
        fflush(stdout);
      }
    }
  }
  stop_xvfb();
  std::filesystem::remove_all(work_dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "--window")) return window_child(argv[2]);
  self_path = std::filesystem::canonical("/proc/self/exe");
  return run_all();
}
