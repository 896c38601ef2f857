/*
 * Finds programs, spawns them and collects their exit status. process_start resolves the name,
 * spawns the child and records its id in a shared set; process_reap, process_wait and
 * process_run_and_wait take ids out again once the child has been collected. shell_open sits on
 * top and decides between running the target and handing it to xdg-open.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

extern char** environ;

namespace {

// Children started and not yet collected.
std::set<pid_t> children;

bool is_executable_file(const std::string& path) {
  // The regular-file test matters because folders also pass the X_OK check.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // With a null buffer getcwd allocates the result, which is freed here.
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return path;
  std::string out(cwd);
  free(cwd);
  if (out.empty() || out.back() != '/') out += '/';
  return out + path;
}

// Uses the monotonic clock so that setting the system time cannot stretch or cut a timeout.
long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls for the end of a child; its wait status, or false after timeout_ms.
bool wait_child(pid_t pid, int timeout_ms, int* status) {
  // A negative timeout counts as 0. The child is polled before the deadline is tested, so even
  // then it is checked once.
  long deadline = now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (now_ms() >= deadline) return false;
    struct timespec pause {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool process_find_program(const std::string& program, std::string* path) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) {
    if (!is_executable_file(program)) return false;
    if (path) *path = absolute_path(program);
    return true;
  }
  const char* env = getenv("PATH");
  std::string dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The "<=" lets a trailing colon count: in "/bin:" the last start equals the length and gives an
  // empty entry, which stands for the current folder.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) {
      if (path) *path = absolute_path(candidate);
      return true;
    }
    start = colon + 1;
  }
  return false;
}

int process_start(const std::vector<std::string>& args, const std::string& folder, int* pid_out) {
  process_reap();
  if (args.empty() || args[0].empty()) return ENOENT;
  // Found before any change of folder, so a relative name means what it
  // means to us, not to the folder the program starts in.
  std::string program;
  if (!process_find_program(args[0], &program)) return ENOENT;

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers refer to the caller's strings, which must stay unchanged until the spawn
  // returns. The child sees args[0] as given, though the resolved path is what is run.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Our sockets and files are no business of the helper.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no signal blocked and default handling, whatever this process has set
  // up. SIGKILL and SIGSTOP are left out because their handling cannot be changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error code itself instead of setting errno.
  if (rc != 0) return rc;
  children.insert(pid);
  if (pid_out) *pid_out = int(pid);
  return 0;
}

void process_reap() {
  for (auto it = children.begin(); it != children.end();) {
    int status = 0;
    pid_t r = waitpid(*it, &status, WNOHANG);
    // ECHILD means there is no such child left to collect, so the id is dropped as well.
    if (r == *it || (r < 0 && errno == ECHILD)) it = children.erase(it);
    else ++it;
  }
}

int process_wait(int pid, int timeout_ms) {
  // Refuses ids that were not started here or were already collected, perhaps by the process_reap
  // inside a later process_start. After a timeout the id stays in the set, so the caller can wait
  // again.
  if (!children.count(pid_t(pid))) return -1;
  int status = 0;
  if (!wait_child(pid_t(pid), timeout_ms, &status)) return -1;
  children.erase(pid_t(pid));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int process_run_and_wait(const std::vector<std::string>& args, int timeout_ms) {
  int pid = 0;
  if (process_start(args, std::string(), &pid) != 0) return -1;
  int status = 0;
  if (!wait_child(pid_t(pid), timeout_ms, &status)) {
    kill(pid_t(pid), SIGKILL);
    // This wait has no timeout: SIGKILL cannot be caught, and the killed child must still be
    // collected or it would stay a zombie.
    waitpid(pid_t(pid), &status, 0);
    children.erase(pid_t(pid));
    return -1;
  }
  children.erase(pid_t(pid));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int shell_open(const std::string& target, const std::vector<std::string>& args) {
  if (target.empty()) return ENOENT;
  std::string program;
  if (process_find_program(target, &program)) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return process_start(argv, std::string());
  }
  // Not a program: a document or an address, which the desktop opens
  // with whatever it has for it. Arguments have nowhere to go then.
  if (!args.empty()) return ENOENT;
  struct stat st;
  // Only a target with "://" passes as an address; anything else must exist on disk, so a mistyped
  // name gives ENOENT here instead of starting xdg-open.
  if (target.find("://") == std::string::npos && stat(target.c_str(), &st) != 0) return ENOENT;
  return process_start({"xdg-open", target}, std::string());
}
