/*
 * Uses the binding of a per-user socket name as the test for being first. The copy whose bind
 * succeeds listens, and its event loop runs the callback for each connection; a copy whose bind
 * fails connects instead. The file-level variables hold one claim until release.
 */
#include "platform/instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstring>

namespace {
int listen_fd = -1;
QSocketNotifier* notifier = nullptr;
void (*activate_callback)() = nullptr;

// An abstract socket name vanishes with its owner, so a crashed copy never
// leaves a stale lock behind.
socklen_t make_address(const std::string& key, sockaddr_un& addr) {
  // Zeroing leaves sun_path[0] NUL, which marks the name as abstract.
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string name = "tarvo-" + std::to_string(getuid()) + "-" + key;
  if (name.size() > sizeof addr.sun_path - 2) name.resize(sizeof addr.sun_path - 2);
  memcpy(addr.sun_path + 1, name.data(), name.size());
  // Counts only the bytes used, since trailing zeros would become part of the name: "tarvo-1000-a"
  // gives 2 + 1 + 12 = 15.
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}
}  // namespace

bool instance_claim(const std::string& key, void (*on_activate)()) {
  sockaddr_un addr;
  socklen_t len = make_address(key, addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 4) == 0) {
    listen_fd = fd;
    activate_callback = on_activate;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // The connection itself is the request; its bytes are never read.
      close(c);
      if (activate_callback) activate_callback();
    });
    return true;
  }
  close(fd);
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  bool other = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  if (other) (void)!write(fd, "activate\n", 9);
  close(fd);
  // When nobody answers, the caller may run, though without owning the key.
  return !other;
}

void instance_release() {
  // The notifier goes before the descriptor it watches is closed.
  delete notifier;
  notifier = nullptr;
  if (listen_fd >= 0) close(listen_fd);
  listen_fd = -1;
  activate_callback = nullptr;
}
