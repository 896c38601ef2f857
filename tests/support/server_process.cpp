/*
 * Runs server programs as child processes of a test and prepares the folders and files they use.
 * launch_server() forks, execs and waits for the ports; the process id it returns belongs to the
 * caller, who hands it to stop_server() to end the whole group, reap the child and reset the id to
 * -1.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/nginx.h"

extern char** environ;

pid_t launch_server(const ServerLaunch& launch) {
  if (launch.argv.empty()) return -1;
  // The argument and environment arrays are built before the fork, so the child allocates nothing:
  // another thread could have held the allocator's lock at that moment.
  std::vector<std::string> args = launch.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  env_text.insert(env_text.end(), launch.extra_env.begin(), launch.extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string output = launch.output.empty() ? std::string("/dev/null") : launch.output;

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl took effect, no signal would come; a changed parent id reveals
    // that.
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  // Set from both sides, so the group exists before anyone signals it.
  setpgid(pid, pid);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // A child that has already exited is reaped here, so there is nothing left to stop.
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
    bool up = true;
    // After one port fails the rest are skipped for this round. With no ports listed the server
    // counts as up at once.
    for (int port : launch.ports) up = up && wait_for_port(port, 20);
    if (up) return pid;
  }
  fprintf(stderr, "%s did not start: %s\n", launch.argv[0].c_str(), read_text_file(output).c_str());
  stop_server(pid);
  return -1;
}

void stop_server(pid_t& pid) {
  // For 0 or -1 the kill calls would reach the test's own group or every process it may signal.
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  // A server that ignores the request to end is killed after five seconds.
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

std::string make_test_dir(const std::string& prefix, unsigned mode) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return "";
  ::chmod(tmpl.c_str(), mode);
  return tmpl;
}

void remove_test_dir(std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  dir.clear();
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_served_file(const std::string& root, const std::string& name, const std::string& data,
                       bool executable) {
  std::filesystem::path path = std::filesystem::path(root) / name;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Walks up from the file's folder and stops at the root: for root "/r" and name "a/b.txt" only
  // "/r/a" is changed.
  for (auto p = path.parent_path(); p.string().size() > root.size(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  std::ofstream out(path, std::ios::binary);
  out << data;
  // Closing first flushes the data, so a failed write shows in the check below.
  out.close();
  return bool(out) && ::chmod(path.c_str(), executable ? 0755 : 0644) == 0;
}
