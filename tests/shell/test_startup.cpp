/*
 * Tests start-up in two ways: the command-line parser and the start-document resolver run
 * in-process on the global `startup`, and the built program runs as a child process, judged by its
 * exit code and the files it leaves. The in-process cases call reset_flags first, since parser and
 * resolver pass their results on through that one shared object. The child runs are steered
 * through XDG_CONFIG_HOME, which decides where the preferences file lies. What a child wrote is
 * read through a caching profile reader, so the cache is dropped before such a read.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/prefs.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/profile.h"
#include "shell/startup.h"
#include "support/platform_env.h"

namespace {

void reset_flags() {
  startup = StartupState{};
  startup.exe_dir = "/opt/tarvo/";
}

// The options differ in strictness. -noexit matches in either case and as a mere prefix
// (-noexitnow works), and -User is taken in mixed case, but -LOCAL and -NoSplash have no effect
// because those two must be lower case. An unknown option such as -weird is skipped and does not
// become the document.
TEST(CommandLine, OptionCaseRules) {
  struct Case {
    const char* line;
    bool exit_allowed, user, network, grab, no_splash;
    const char* document;
  } cases[] = {
      {"-NOEXIT -LOCAL", false, false, true, false, false, ""},
      {"-noexitnow -User -local", false, true, false, false, false, ""},
      {"-grab -nosplash -weird", true, false, true, true, true, ""},
      {"-NoSplash page.htm", true, false, true, false, false, "page.htm"},
      {"  -nosplash C:\\My Pages\\start.htm  -local", true, false, true, false, true,
       "C:\\My Pages\\start.htm  -local"},
  };
  for (const Case& c : cases) {
    reset_flags();
    parse_command_line(c.line);
    EXPECT_EQ(startup.exit_allowed, c.exit_allowed) << c.line;
    EXPECT_EQ(startup.user_name_required, c.user) << c.line;
    EXPECT_EQ(startup.network_wanted, c.network) << c.line;
    EXPECT_EQ(startup.xbm_dump, c.grab) << c.line;
    EXPECT_EQ(startup.no_splash, c.no_splash) << c.line;
    // The first word that is not an option starts the document, and the rest of the line belongs
    // to it, blanks included. In the last case the trailing -local is therefore part of the path
    // and network_wanted stays true.
    EXPECT_EQ(startup.start_document, c.document) << c.line;
  }
}

TEST(StartDocument, PathsShortcutsAndHomePages) {
  test_platform_init();
  std::string dir = test_temp_dir();
  std::string shortcut = dir + "site.url";
  ASSERT_TRUE(file_write_all(shortcut, "[InternetShortcut]\r\nURL=http://example.test/a.htm\r\n"));
  std::string page = dir + "My Page.htm";
  ASSERT_TRUE(file_write_all(page, "<p>hi"));

  // Goes through parser and resolver together: the drive colon becomes a bar, backslashes become
  // slashes and the blank becomes %20.
  reset_flags();
  parse_command_line("-nosplash C:\\My Pages\\start.htm");
  resolve_start_document();
  EXPECT_EQ(startup.start_document, "file:///C|/My%20Pages/start.htm");

  // A shortcut file is opened and replaced by the URL inside it, not shown as a page.
  reset_flags();
  startup.start_document = shortcut;
  resolve_start_document();
  EXPECT_EQ(startup.start_document, "http://example.test/a.htm");

  reset_flags();
  startup.start_document = page;
  resolve_start_document();
  EXPECT_EQ(startup.start_document, "file://" + dir + "My%20Page.htm");

  reset_flags();
  startup.start_document = "http://example.test/";
  resolve_start_document();
  EXPECT_EQ(startup.start_document, "http://example.test/");

  struct Home {
    const char* value;
    const char* url;
  } homes[] = {
      {"initial.htm", "file:///opt/tarvo/initial.htm"},
      {"intro\\start.htm", "file:///intro/start.htm"},
      {"intro/start.htm", "file:///intro/start.htm"},
      {"http://kiosk.test/", "http://kiosk.test/"},
  };
  // reset_flags leaves start_document empty, so the resolver falls back to the home page. A bare
  // file name is joined to exe_dir, while a name with a folder in it is taken from the root,
  // whichever slash it uses.
  for (const Home& h : homes) {
    reset_flags();
    prefs.home_page = h.value;
    resolve_start_document();
    EXPECT_EQ(startup.start_document, h.url) << h.value;
  }
}

// Runs the real program with a configuration folder of its own.
int run_program(const std::string& config, const std::string& args, int timeout_s = 60) {
  // The configuration path is quoted, but `args` goes in bare so that the shell splits it into
  // words. When the time runs out, `timeout` ends the program and the result is 124.
  std::string cmd = "XDG_CONFIG_HOME='" + config + "' timeout " + std::to_string(timeout_s) + " '" +
                    TARVO_BIN_DIR "/tarvo' " + args + " >/dev/null 2>&1";
  int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program with its window, waits until its preferences file
// lists the built-in types, then ends the session with `signal` as a
// log-off would.
int start_and_end_session(const std::string& config, const std::string& ini, int signal = SIGTERM) {
  struct stat before;
  bool had_file = stat(ini.c_str(), &before) == 0;
  ino_t old_inode = had_file ? before.st_ino : 0;
  pid_t pid = fork();
  // Between fork and exec the child changes only its own environment and output. If exec fails,
  // _exit leaves without running the test program's exit handlers or flushing its copied buffers.
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(TARVO_BIN_DIR "/tarvo", "tarvo", "-nosplash", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The program writes its preferences back (a new file) once it reads
  // them; a file left by an earlier start must not count.
  auto written = [&] {
    struct stat st;
    return stat(ini.c_str(), &st) == 0 && (!had_file || st.st_ino != old_inode);
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    // Without this the key check below could be answered from an earlier read of the file.
    profile_forget_cache();
    if (written() && profile_has_key(ini, "Viewers", "TYPE4")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Running out of time above is no failure in itself: the signal is sent all the same, and the
  // exit code and the caller's checks decide.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, signal);
  int status = 0;
  // A program that does not leave within its time fails the test, never hangs it.
  for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Returns 0 only while the child still runs after the 30 seconds (3000 waits of 10 ms). If the
  // loop has already collected it, this call gives -1 and leaves `status` untouched.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  // A child killed by the signal gives -1, so a result of 0 proves that the program caught the
  // signal and left in its own way.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, FirstStartWritesThePreferencesFileAndLeavesWhenTheSessionEnds) {
  std::string config = test_temp_dir();
  std::string ini = config + "tarvo/Tarvo.ini";
  EXPECT_EQ(start_and_end_session(config, ini), 0);
  ASSERT_TRUE(file_exists(ini));
  profile_forget_cache();
  EXPECT_EQ(profile_read_text(ini, "Viewers", "TYPE0", ""), "text/html");
  EXPECT_EQ(profile_read_text(ini, "Viewers", "TYPE4", ""), "audio/x-aiff");
  EXPECT_EQ(profile_read_section(ini, "Helpers").size(), 3u);
  // Leaving saved the window's place.
  EXPECT_TRUE(profile_has_key(ini, "Document Windows", "width"));
}

TEST(Program, AsTheShellTheEndOfTheSessionEndsItAtOnce) {
  // Whatever the log-off command would answer, the session is ending: the
  // program saves what it saves at exit and leaves, without a log-off.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    std::string config = test_temp_dir();
    std::string ini = config + "tarvo/Tarvo.ini";
    std::string marker = config + "logged-off";
    ASSERT_EQ(mkdir((config + "tarvo").c_str(), 0755), 0);
    ASSERT_TRUE(file_write_all(config + "tarvo/system.ini", "[boot]\nshell=tarvo\n"));
    // The command leaves a marker file and then fails, so the marker's absence proves that it was
    // not run.
    std::string logoff = "sh -c \"echo >> '" + marker + "'; exit 1\"";
    // Set in the parent because the child inherits its environment at the fork.
    setenv("TARVO_LOGOFF_COMMAND", logoff.c_str(), 1);
    int code = start_and_end_session(config, ini, signal);
    unsetenv("TARVO_LOGOFF_COMMAND");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(file_exists(marker));
    profile_forget_cache();
    EXPECT_TRUE(profile_has_key(ini, "Document Windows", "width"));
  }
}

TEST(Program, ShippedPreferencesAreCopiedOnceAndNeverOverwritten) {
  std::string config = test_temp_dir();
  std::string ini = config + "tarvo/Tarvo.ini";
  ASSERT_EQ(start_and_end_session(config, ini), 0);
  // Stands for a user's edit between two runs; the second start must leave it alone.
  ASSERT_TRUE(profile_write_text(ini, "Main", "Home Page", "http://mine.invalid/"));
  ASSERT_EQ(start_and_end_session(config, ini), 0);
  profile_forget_cache();
  EXPECT_EQ(profile_read_text(ini, "Main", "Home Page", ""), "http://mine.invalid/");
}

TEST(Program, HalfWrittenCopiesOfAKilledRunAreRemovedAtTheNextStart) {
  std::string config = test_temp_dir();
  std::string ini = config + "tarvo/Tarvo.ini";
  ASSERT_EQ(start_and_end_session(config, ini), 0);
  // What a run killed while it wrote leaves: a pid that is gone now.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Collecting the child frees its pid, so the file name built from it refers to no running
  // process.
  waitpid(gone, nullptr, 0);
  std::string stale = ini + ".tmp" + std::to_string(gone);
  std::string living = ini + ".tmp" + std::to_string(getpid());  // a tool writing just now
  ASSERT_TRUE(file_write_all(stale + "x", "[Main]\nHalf"));
  ASSERT_EQ(rename((stale + "x").c_str(), stale.c_str()), 0);
  // This name carries the test's own pid, which is alive, so the clean-up must spare the file.
  ASSERT_TRUE(file_create_empty(living));
  ASSERT_EQ(start_and_end_session(config, ini), 0);
  EXPECT_FALSE(file_exists(stale));
  EXPECT_TRUE(file_exists(living));
  file_delete(living);
}

int activations = 0;
void on_activate() { ++activations; }

TEST(Program, SecondCopyOnlyBringsTheFirstToTheFront) {
  test_platform_init();
  std::string config = std::string(getenv("XDG_CONFIG_HOME"));
  // This test program is the first copy for its configuration folder.
  ASSERT_FALSE(find_running_instance(on_activate));
  platform_set_idle_hook(nullptr);
  // run_program blocks until the second copy has ended, so it needs a thread of its own while this
  // one pumps the events that deliver the activation.
  std::thread second([&] { EXPECT_EQ(run_program(config, "-nosplash http://never.invalid/"), 0); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until && !activations) {
    platform_pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  second.join();
  EXPECT_EQ(activations, 1);
  // Gives up the role of first copy, so that a later start with this folder is not turned away.
  release_instance();
}

}  // namespace
