/*
 * Starts Xvfb in a child process and learns its display number through a pipe, then sets DISPLAY
 * for this whole process, so start() must come before anything connects to the screen. A separate
 * helper lists the top-level windows by reading the output of xwininfo.
 */
#include "support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

bool XvfbServer::start(int width, int height) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
          static_cast<char*>(nullptr));
    // Reached only when execl fails. The exit closes the child's end of the pipe, and start() then
    // reads no number and returns false.
    _exit(127);
  }
  // While this copy is open, the read below could not see end of file if Xvfb died.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  // The server writes its display number once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 30 seconds apply to each byte. The bytes "12" and a line end give display ":12".
  while (poll(&p, 1, 30000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    stop();
    return false;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

void XvfbServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::vector<uint64_t> x_stacking() {
  std::vector<uint64_t> ids;
  FILE* p = popen("xwininfo -root -children 2>/dev/null", "r");
  if (!p) return ids;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    unsigned long long id;
    // Lines that do not begin with a hexadecimal id, such as the headings, are skipped.
    if (sscanf(line, " 0x%llx", &id) == 1) ids.push_back(id);
  }
  pclose(p);
  return ids;
}
