// Whole pages the way an operator checks them: `tarvo-render` of a
// generated 2 MB text page and a 500 KB table page from file URLs, timed
// per page with its peak memory, against headless Chromium taking a
// screenshot of the same files at the same size (when Chromium is
// installed). Prints milliseconds per page, peak memory, and the ratios.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/page_generator.h"

namespace {

std::string work_dir;
std::string chromium;
std::map<std::string, double> millis;  // best time per page and program
std::map<std::string, long> peak_kb;

struct RunResult {
  double seconds = -1;
  long max_rss_kb = 0;
};

// Runs a command line without a shell and measures it with its children.
RunResult run(const std::vector<std::string>& argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return {};
  RunResult r;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kb = usage.ru_maxrss;
  }
  return r;
}

std::string find_chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    std::string cmd = std::string("command -v ") + name + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) continue;
    char buf[512] = {};
    bool got = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    if (got) {
      std::string path(buf);
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      if (!path.empty()) return path;
    }
  }
  return std::string();
}

void set_up() {
  if (!work_dir.empty()) return;
  work_dir = std::filesystem::temp_directory_path() / ("tarvo-pages-" + std::to_string(getpid()));
  std::filesystem::create_directories(work_dir);
  std::ofstream(work_dir + "/text.htm") << generate_text_page(2u << 20);
  std::ofstream(work_dir + "/table.htm") << generate_table_page(500u << 10);
  chromium = find_chromium();
  // The render tool keeps its own preferences away from the user's.
  std::filesystem::create_directories(work_dir + "/config");
  setenv("XDG_CONFIG_HOME", (work_dir + "/config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void record(const std::string& key, const RunResult& r) {
  if (r.seconds < 0) return;
  double ms = r.seconds * 1000.0;
  if (!millis.count(key) || ms < millis[key]) millis[key] = ms;
  peak_kb[key] = std::max(peak_kb[key], r.max_rss_kb);
}

void BM_TarvoRender(benchmark::State& state, const char* page) {
  set_up();
  std::string url = "file://" + work_dir + "/" + page + ".htm";
  for (auto _ : state) {
    RunResult r = run({TARVO_BIN_DIR "/tarvo-render", "--width", "1024", "--height", "768", url,
                       work_dir + "/" + page + "-tarvo.png"});
    if (r.seconds < 0) {
      state.SkipWithError("tarvo-render failed");
      break;
    }
    state.SetIterationTime(r.seconds);
    record(std::string("tarvo/") + page, r);
  }
}

void BM_Chromium(benchmark::State& state, const char* page) {
  set_up();
  if (chromium.empty()) {
    state.SkipWithError("chromium is not installed");
    for (auto _ : state) {
    }
    return;
  }
  std::string url = "file://" + work_dir + "/" + page + ".htm";
  std::vector<std::string> argv = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + work_dir + "/chromium-profile",
                                   "--window-size=1024,768", "--screenshot=" + work_dir + "/" + page + "-chromium.png"};
  // Chromium refuses to start as root without this; the project's users
  // are not root, so it is passed only then.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back(url);
  for (auto _ : state) {
    RunResult r = run(argv);
    if (r.seconds < 0) {
      state.SkipWithError("chromium failed");
      break;
    }
    state.SetIterationTime(r.seconds);
    record(std::string("chromium/") + page, r);
  }
}

BENCHMARK_CAPTURE(BM_TarvoRender, text, "text")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_TarvoRender, table, "table")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Chromium, text, "text")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Chromium, table, "table")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* page : {"text", "table"}) {
    std::string ours = std::string("tarvo/") + page, peer = std::string("chromium/") + page;
    if (!millis.count(ours)) continue;
    printf("%s page: tarvo-render %.1f ms, peak %ld KB", page, millis[ours], peak_kb[ours]);
    if (millis.count(peer))
      printf("; chromium %.1f ms, peak %ld KB; speed ratio %.1fx, memory ratio %.2f", millis[peer], peak_kb[peer],
             millis[peer] / millis[ours], double(peak_kb[ours]) / double(peak_kb[peer] ? peak_kb[peer] : 1));
    else
      printf("; chromium not installed, no ratio");
    printf("\n");
  }
  if (!work_dir.empty()) std::filesystem::remove_all(work_dir);
  return 0;
}
