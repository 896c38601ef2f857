// Gopher menus and news group pages as shown pages: `tarvo-render --timing`
// of a 10,000-line gopher menu and of a 10,000-article group overview, each
// read from a loopback server, against the same program showing the page
// those loads make (about 2 MB of HTML) from a file, in the same run. The
// servers are scripted peers that send each reply in one piece, so what is
// timed is the client: reading, turning lines into HTML, and showing it.
// Prints the best times and the ratios (file time / server time; the goal
// is at least 1.0, the conversion never being the slow part), then the
// middle ratio of loads taken in turn.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/browser_window.h"
#include "core/prefs.h"
#include "load/mime_viewer.h"
#include "load/protocol.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "net/connection.h"
#include "support/line_server.h"
#include "support/net_env.h"

namespace {

constexpr int LINES = 10000;

std::string work_dir;
LineServer* gopher = nullptr;
LineServer* news = nullptr;
std::map<std::string, double> best_ms;
std::map<std::string, size_t> page_bytes;

std::string number(int n) {
  char text[16];
  snprintf(text, sizeof text, "%05d", n);
  return text;
}

// One "raw" script command holding a whole reply, so the peer sends it in
// one piece as a real server writing from a file would.
std::string raw(const std::string& text) {
  std::string out = "raw ";
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out + "\n";
}

std::string gopher_script() {
  std::string menu;
  for (int n = 1; n <= LINES; ++n) {
    std::string k = number(n);
    menu += "0Item " + k + " of the kiosk directory: opening hours, maps, services and notices\t/items/" + k +
            ".txt\tgopher.kiosk.example\t70\r\n";
  }
  return "expect\n" + raw(menu + ".\r\n") + "close\n";
}

std::string news_script() {
  std::string ids, subjects, senders;
  for (int n = 1; n <= LINES; ++n) {
    std::string k = std::to_string(n);
    ids += k + " <m" + number(n) + "@news.kiosk.example>\r\n";
    subjects += k + " Opening hours, maps and services of the kiosk directory, notice number " + number(n) +
                " of the season\r\n";
    senders += k + " desk" + number(n) + "@kiosk.example (Desk " + number(n % 50) + ")\r\n";
  }
  std::string total = std::to_string(LINES);
  return "send 200 news ready\nexpect\nsend 211 " + total + " 1 " + total + " local.kiosk\n" + "expect\nsend 221 ids\n" +
         raw(ids + ".\r\n") + "expect\nsend 221 subjects\n" + raw(subjects + ".\r\n") + "expect\nsend 221 from\n" +
         raw(senders + ".\r\n");
}

std::string gopher_url() { return "gopher://127.0.0.1:" + std::to_string(gopher->port()) + "/1/"; }
std::string news_url() { return "news:local.kiosk/1-" + std::to_string(LINES); }

// The HTML a load makes, as the page's converter receives it.
bool capture_page(const std::string& url, const std::string& file, const char* key) {
  BrowserWindow* window = browser_window_new(WINDOW_KIND_DOCUMENT);
  Capture cap;
  Request* r = capture_request(url, &cap);
  r->flags |= REQ_RAW;
  int32_t result = run_load_step(window, r, load_request, 60000);
  free_capture_request(r);
  if (window->connection) close_connection(window->connection);
  browser_window_free(window);
  if (result != LOAD_DONE || cap.bytes.empty()) return false;
  std::ofstream(work_dir + "/" + file, std::ios::binary) << cap.bytes;
  page_bytes[key] = cap.bytes.size();
  return true;
}

bool set_up() {
  work_dir = (std::filesystem::temp_directory_path() / ("tarvo-bench-gopher-news-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(work_dir + "/config/tarvo");
  net_test_init();
  mime_table_init();
  gopher = new LineServer;
  news = new LineServer;
  LineScript g, n;
  if (!parse_line_script(gopher_script(), g) || !gopher->start(g)) return false;
  if (!parse_line_script(news_script(), n) || !news->start(n)) return false;
  prefs.nntp_server = "127.0.0.1:" + std::to_string(news->port());
  // The render tool reads the news server from preferences of its own.
  std::ofstream(work_dir + "/config/tarvo/Tarvo.ini") << "[Services]\nNNTP_Server=" << prefs.nntp_server << "\n";
  setenv("XDG_CONFIG_HOME", (work_dir + "/config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return capture_page(gopher_url(), "menu.html", "gopher") && capture_page(news_url(), "group.html", "news");
}

// Milliseconds from the start of the load to the drawn page, as the tool
// reports them; negative when it failed.
double render_ms(const std::string& url) {
  std::string log = work_dir + "/render.log";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(out, 2);
    std::string png = work_dir + "/page.png";
    execl(TARVO_BIN_DIR "/tarvo-render", "tarvo-render", "--timing", url.c_str(), png.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    double ms = 0;
    if (sscanf(line.c_str(), "tarvo-render: loaded and drawn in %lf ms", &ms) == 1) return ms;
  }
  return -1;
}

void BM_Shown(benchmark::State& state, const char* key) {
  std::string which = key;
  std::string url = which == "gopher"      ? gopher_url()
                    : which == "news"      ? news_url()
                    : which == "menu-file" ? "file://" + work_dir + "/menu.html"
                                           : "file://" + work_dir + "/group.html";
  for (auto _ : state) {
    double ms = render_ms(url);
    if (ms < 0) {
      state.SkipWithError("tarvo-render failed");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    if (!best_ms.count(which) || ms < best_ms[which]) best_ms[which] = ms;
  }
}

// Each page and its file in turn, so both see the same machine load.
BENCHMARK_CAPTURE(BM_Shown, gopher_menu, "gopher")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Shown, menu_as_file, "menu-file")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Shown, news_group, "news")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Shown, group_as_file, "group-file")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void report(const char* what, const std::string& key, const std::string& file_key) {
  if (!best_ms.count(key) || !best_ms.count(file_key)) {
    printf("%s: not measured\n", what);
    return;
  }
  double served = best_ms[key], file = best_ms[file_key];
  printf("%s: %.1f ms from the server, %.1f ms as a %.1f MB HTML file; ratio %.2f (goal >= 1.00)\n", what, served, file,
         double(page_bytes[key]) / (1024.0 * 1024.0), served > 0 ? file / served : 0.0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The best of five of each page on its own swings with whatever else the
// machine does at the time; loads of the page and of its file taken in
// turn, pair by pair, see the same machine, and the middle ratio of the
// pairs is what one reads.
void report_pairs(const char* what, const std::string& served_url, const std::string& file_url, int pairs) {
  std::vector<double> served, file, ratios;
  for (int i = 0; i < pairs; ++i) {
    double s = render_ms(served_url), f = render_ms(file_url);
    if (s <= 0 || f <= 0) {
      printf("%s, in turn: a load failed\n", what);
      return;
    }
    served.push_back(s);
    file.push_back(f);
    ratios.push_back(f / s);
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  printf("%s, %d loads of each in turn: middle %.1f ms from the server, %.1f ms as the file; middle ratio %.2f "
         "(%.2f to %.2f; goal >= 1.00)\n",
         what, pairs, median(served), median(file), median(ratios), sorted.front(), sorted.back());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!set_up()) {
    fprintf(stderr, "bench_gopher_news: the pages could not be made\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report("Gopher menu of 10,000 lines", "gopher", "menu-file");
  report("News group overview of 10,000 articles", "news", "group-file");
  report_pairs("Gopher menu", gopher_url(), "file://" + work_dir + "/menu.html", 15);
  report_pairs("News group", news_url(), "file://" + work_dir + "/group.html", 15);
  delete gopher;
  delete news;
  std::filesystem::remove_all(work_dir);
  return 0;
}
