#include "support/platform_env.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/task.h"
#include "platform/files.h"
#include "platform/loop.h"

namespace {
std::string base_dir;

void remove_base() {
  if (!base_dir.empty()) std::filesystem::remove_all(base_dir);
}

const std::string& base() {
  if (base_dir.empty()) {
    std::string tmpl = platform_temp_dir() + "tarvo-test-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    base_dir = made ? made : "/tmp";
    atexit(remove_base);
  }
  return base_dir;
}
}  // namespace

void test_platform_init() {
  if (platform_ready()) return;
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Each test program gets a configuration folder of its own so parallel
  // programs never share preferences or the single-copy lock.
  std::string config = base() + "/config";
  std::filesystem::create_directories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The operator log too.
  std::string state = base() + "/state";
  std::filesystem::create_directories(state);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  // And the temporary folder: programs running side by side load the same
  // addresses, so in a shared folder one would take the name of a file the
  // other has just deleted and the other would find it back.
  // Open to all like /tmp itself, since servers the tests start drop to
  // users of their own and keep their folders there.
  std::string temp = base() + "/tmp";
  std::filesystem::create_directories(temp);
  chmod(base().c_str(), 0755);
  chmod(temp.c_str(), 01777);
  setenv("TMPDIR", temp.c_str(), 1);
  platform_set_exe_dir(TARVO_BIN_DIR);
  platform_init(0, nullptr);
}

std::string test_temp_dir() {
  static int counter = 0;
  std::string dir = base() + "/t" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  return dir + "/";
}

bool pump_until(const std::function<bool()>& done, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    platform_pump();
    if (done()) return true;
    if (!task_run_one_step()) {
      platform_pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return done();
}
