// The kiosk session built from existing parts: the shipped user unit is
// one systemd accepts, and the browser fills the output of the Wayland
// kiosk compositor when that runs here.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/files.h"

namespace {

// Standard error is folded into the returned text. `status` receives the exit code, or -1 when a
// signal ended the command. It is left untouched when popen fails, so a caller should preset it to
// a failing value, as the unit test does with -1.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool have(const char* program) { return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

// The text check comes before the skip, so a machine without systemd-analyze still verifies the
// restart rule.
TEST(KioskSession, TheShippedUnitRestartsOnFailureAndSystemdAcceptsIt) {
  std::string unit;
  ASSERT_TRUE(file_read_all(TARVO_SOURCE_DIR "/share/tarvo.service", unit));
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
  size_t exec = unit.find("\nExecStart=");
  ASSERT_NE(exec, std::string::npos);
  if (!have("systemd-analyze")) GTEST_SKIP() << "no systemd-analyze here";
  // The unit as installed: ExecStart names the built program.
  size_t end = unit.find(' ', exec);
  // `exec` points at the newline before ExecStart, so the cut drops that newline and the literal
  // puts it back. Only the program path is replaced: the text from the first blank onwards, the
  // arguments, stays as shipped.
  std::string installed = unit.substr(0, exec) + "\nExecStart=" TARVO_BIN_DIR "/tarvo" + unit.substr(end);
  char dir[] = "/tmp/tarvo-unit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/tarvo.service";
  ASSERT_TRUE(file_write_all(path, installed));
  int status = -1;
  std::string said = run("systemd-analyze verify " + path, &status);
  EXPECT_EQ(status, 0) << said;
  // A warning can leave the exit code at 0, so silence is required as well.
  EXPECT_EQ(said, "") << said;
  run("rm -rf " + std::string(dir));
}

TEST(KioskSession, UnderTheWaylandKioskCompositorTheWindowFillsTheOutput) {
  if (!have("cage") || access("/usr/bin/Xwayland", X_OK) != 0 || !have("setpriv"))
    GTEST_SKIP() << "cage, Xwayland or setpriv missing";
  char base[] = "/tmp/tarvo-cage-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  std::string dir = base;
  for (const char* sub : {"/run", "/config", "/state"}) ASSERT_EQ(mkdir((dir + sub).c_str(), 0700), 0);
  // The compositor will not run as root: it runs as nobody then.
  std::string as_user;
  if (getuid() == 0) {
    struct passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user to run the compositor as";
    run("chown -R " + std::to_string(nobody->pw_uid) + ":" + std::to_string(nobody->pw_gid) + " " + dir);
    // mkdtemp creates the folder with mode 0700, and chown has just given it to nobody. This opens
    // it for reading by others.
    chmod(base, 0755);
    as_user = "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid) +
              " --clear-groups ";
  }
  std::string page = "file://" TARVO_SOURCE_DIR "/tests/shell/unattended/home.htm";
  // `env -i` empties the environment, so a desktop session around the test cannot leak in. The
  // headless backend and the pixman renderer need neither a screen nor a graphics card.
  std::string command = as_user + "env -i PATH=/usr/bin:/bin HOME=" + dir + " XDG_RUNTIME_DIR=" + dir +
                        "/run XDG_CONFIG_HOME=" + dir + "/config XDG_STATE_HOME=" + dir +
                        "/state WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "
                        "QT_QPA_PLATFORM=wayland ASAN_OPTIONS=detect_leaks=0 cage -- " TARVO_BIN_DIR
                        "/tarvo -nosplash " + page;
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads its own process group, so one signal to -pid reaches the shell, the
    // compositor and the browser together.
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", (command + " >" + dir + "/cage.out 2>&1").c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit keeps the forked copy from running the test program's own
    // exit handlers.
    _exit(127);
  }
  std::string log, display;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    log.clear();
    file_read_all(dir + "/state/tarvo/tarvo.log", log);
    size_t at = log.find("display: ");
    if (at != std::string::npos) {
      display = log.substr(at, log.find('\n', at) - at);
      break;
    }
    // An early end is reaped here. Setting pid to -1 then skips the kill block, where -pid would
    // otherwise be 1.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // SIGTERM gives the group half a second to end in order, SIGKILL stops what is left, and waitpid
  // reaps the shell.
  if (pid > 0) {
    kill(-pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::string said;
  file_read_all(dir + "/cage.out", said);
  run("rm -rf " + dir);
  // Neither line in the log means the browser never started, which is a skip. A "start: " line
  // without a "display: " line fails the next assertion instead.
  if (display.empty() && log.find("start: ") == std::string::npos)
    GTEST_SKIP() << "the compositor did not come up here: " << said;
  ASSERT_FALSE(display.empty()) << log << said;
  // "display: screen WxH, window WxH"
  int sw = 0, sh = 0, ww = 0, wh = 0;
  // All four numbers must be read. "display: screen 1280x720, window 1280x720" yields 4 and
  // passes, while a window of 1280x700 would fail on the height.
  ASSERT_EQ(sscanf(display.c_str(), "display: screen %dx%d, window %dx%d", &sw, &sh, &ww, &wh), 4) << display;
  EXPECT_GT(sw, 0);
  EXPECT_EQ(ww, sw) << display;
  EXPECT_EQ(wh, sh) << display;
}

}  // namespace
