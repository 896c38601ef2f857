/*
 * Checks the kiosk rules: whether the program is the system shell, the user name prompt, logging
 * off, the exit and home keys, and frames staying behind other windows. Settings go into real ini
 * files, and the profile cache is dropped after each write so that the next question sees them.
 * The prompt is modal and blocks its caller, so a hook plays the user from inside it. Logging off
 * runs a script that leaves a marker file, which shows whether it was asked for. The hook, the
 * log-off command and the start-up flags are process-wide, and the fixture sets them anew for each
 * test.
 */
#include "shell/lockdown.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "core/prefs.h"
#include "platform/dialog.h"
#include "platform/dialog_close.h"
#include "platform/files.h"
#include "platform/key_input.h"
#include "platform/loop.h"
#include "platform/profile.h"
#include "platform/session.h"
#include "resources/dialogs_lockdown.h"
#include "shell/startup.h"
#include "shell/subsystems.h"
#include "support/platform_env.h"

namespace {

// What the test does as the user while the prompt is open. It often captures locals by reference,
// so it must not outlive its test, and the fixture clears it on both sides.
std::function<void(Window)> user;
// Runs the test's action first and then makes sure the prompt ends. Cancel is greyed when the
// program is the shell, so a close request follows. Each step checks that the window still exists,
// since the one before may have destroyed it.
void on_modal(Window dialog, int id) {
  if (id != DLG_USER_TITLE) return;
  if (user) user(dialog);
  // Never leave a test hanging on the prompt.
  if (window_alive(dialog)) dialog_click_item(dialog, ID_CANCEL);
  if (window_alive(dialog)) dialog_request_close(dialog);
}

// Starts each test as an ordinary program with no system.ini, exit allowed, and a log-off script
// that succeeds. A test becomes the shell through be_the_shell().
class Lockdown : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    dir = test_temp_dir();
    system_ini = platform_config_dir() + "system.ini";
    file_delete(system_ini);
    ini_path = dir + "Tarvo.ini";
    startup.exit_allowed = true;
    startup.current_dialog = NO_WINDOW;
    marker = dir + "logged-off";
    set_log_off_answer(0);
    user = nullptr;
    platform_set_modal_dialog_hook(on_modal);
  }
  void TearDown() override {
    platform_set_modal_dialog_hook(nullptr);
    platform_set_log_off_command({});
    file_delete(system_ini);
    profile_forget_cache();
    user = nullptr;
  }
  // The stand-in log-off leaves a mark and answers with `status`.
  void set_log_off_answer(int status) {
    std::string script = dir + "logoff.sh";
    std::ofstream f(script);
    // Arguments are appended, one line per call, so the marker shows both that the script ran and
    // what it was given. The exit status is the answer: 0 agrees to the log-off and 1 refuses it.
    f << "#!/bin/sh\necho \"$@\" >> '" << marker << "'\nexit " << status << "\n";
    f.close();
    chmod(script.c_str(), 0755);
    platform_set_log_off_command({script, "--no-force"});
  }
  void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(file_write_all(path, text));
    profile_forget_cache();
  }
  // The smallest setting that makes is_system_shell() answer 1.
  void be_the_shell() { write(system_ini, "[boot]\nshell=tarvo.exe\n"); }

  std::string dir, system_ini, marker;
};

TEST_F(Lockdown, SystemShellSetting) {
  EXPECT_EQ(is_system_shell(), 0);  // no system.ini at all
  // Only the first word of the value counts, in any case and with or without ".exe". So "Tarvo.exe
  // -kiosk" is a match, while "explorer.exe tarvo.exe" is not, because there the name is just an
  // argument.
  const std::pair<std::string, int> cases[] = {
      {"[boot]\nshell=tarvo.exe\n", 1},
      {"[Boot]\nSHELL=TARVO\n", 1},
      {"[boot]\nshell=Tarvo.exe -kiosk\n", 1},
      {"[boot]\nshell=progman.exe\n", 0},
      {"[boot]\nshell=explorer.exe tarvo.exe\n", 0},
      {"[boot]\nshell=tarv\n", 0},
      {"[boot]\nshell=\n", 0},
      {"[other]\nshell=tarvo.exe\n", 0},
      {"\xff\xfe\x01[boot\nshell\n==tarvo\n[[[", 0},
  };
  for (const auto& [text, expected] : cases) {
    write(system_ini, text);
    EXPECT_EQ(is_system_shell(), expected) << text;
  }
  // Read at every use: the administrator's change counts at once.
  be_the_shell();
  EXPECT_EQ(is_system_shell(), 1);
  file_delete(system_ini);
  profile_forget_cache();
  EXPECT_EQ(is_system_shell(), 0);
}

TEST_F(Lockdown, PromptAsShellCannotCancelButClosingLogsOff) {
  be_the_shell();
  // Each flag starts as the opposite of what is expected, so the test fails if the hook never
  // runs.
  bool cancel_enabled = true, ok_at_start = true, ok_with_text = false, ok_cleared = true;
  std::string caption, text;
  Window current = NO_WINDOW;
  Rect r;
  user = [&](Window d) {
    caption = window_caption(d);
    text = dialog_item_text(d, USER_NAME_TEXT_ID);
    cancel_enabled = dialog_item_enabled(d, ID_CANCEL);
    ok_at_start = dialog_item_enabled(d, ID_OK);
    dialog_set_item_text(d, USER_NAME_EDIT_ID, "jsmith");
    ok_with_text = dialog_item_enabled(d, ID_OK);
    dialog_set_item_text(d, USER_NAME_EDIT_ID, "");
    ok_cleared = dialog_item_enabled(d, ID_OK);
    // While the prompt is open it must be the current dialog of the start-up state, and that entry
    // must be gone once it has closed.
    current = startup.current_dialog == d ? d : NO_WINDOW;
    r = window_rect(d);
    dialog_click_item(d, ID_CANCEL);  // greyed: nothing happens
    // A failed ASSERT inside a lambda leaves only the lambda. The hook would then go on to end the
    // prompt.
    ASSERT_TRUE(window_alive(d));
    dialog_request_close(d);
  };
  std::string start = "file:///srv/users";
  // 0 means that no name was given, and the start document must then be unchanged.
  EXPECT_EQ(ask_user_name(start, ".html"), 0);
  EXPECT_EQ(start, "file:///srv/users");
  EXPECT_EQ(caption, "Tarvo User Name");
  EXPECT_EQ(text, "Please enter your user name:");
  EXPECT_FALSE(cancel_enabled);
  EXPECT_FALSE(ok_at_start);
  EXPECT_TRUE(ok_with_text);
  EXPECT_FALSE(ok_cleared);
  EXPECT_NE(current, NO_WINDOW);
  EXPECT_EQ(startup.current_dialog, NO_WINDOW);
  // The prompt is centred across the screen but sits with its middle a third of the way down. One
  // pixel is allowed for halving odd sizes.
  EXPECT_NEAR((r.left + r.right) / 2, screen_width() / 2, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, screen_height() / 3, 1);

  // What start-up does after a cancelled prompt.
  EXPECT_FALSE(file_exists(marker));
  subsystem_user_name_cancelled();
  std::string logged;
  ASSERT_TRUE(file_read_all(marker, logged));
  EXPECT_EQ(logged, "--no-force\n");
}

TEST_F(Lockdown, StartUpAsShellEndsWithLogOffWhenThePromptIsClosed) {
  be_the_shell();
  bool cancel_enabled = true;
  user = [&](Window d) {
    cancel_enabled = dialog_item_enabled(d, ID_CANCEL);
    dialog_request_close(d);
  };
  char arg0[] = "tarvo", arg1[] = "-user", arg2[] = "-nosplash";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  // The same closing, this time through the whole start-up: "-user" brings up the prompt, and
  // closing it has to end the program normally and run the log-off.
  EXPECT_EQ(run_application(3, argv), 0);
  EXPECT_FALSE(cancel_enabled);
  EXPECT_TRUE(file_exists(marker));
}

TEST_F(Lockdown, PromptExtendsTheStartDocument) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///srv/users", "file:///srv/users/jsmith.html"},
      {"http://h/users/", "http://h/users/jsmith.html"},
  };
  // A slash is added only where the start document lacks one, so both forms give exactly one
  // before the name.
  for (const auto& [start, expected] : cases) {
    user = [](Window d) {
      EXPECT_TRUE(dialog_item_enabled(d, ID_CANCEL));
      dialog_set_item_text(d, USER_NAME_EDIT_ID, "jsmith");
      dialog_click_item(d, ID_OK);
    };
    std::string doc = start;
    EXPECT_EQ(subsystem_user_name_prompt(doc, ".html"), true);
    EXPECT_EQ(doc, expected);
  }
  // Not the shell: a cancelled prompt logs nobody off.
  std::string doc = "x";
  user = [](Window d) { dialog_click_item(d, ID_CANCEL); };
  EXPECT_EQ(ask_user_name(doc, ".html"), 0);
  subsystem_user_name_cancelled();
  EXPECT_FALSE(file_exists(marker));
}

TEST_F(Lockdown, NameFieldIsLimitedSoTheDocumentFits) {
  std::string start(1000, 'd');
  std::string typed;
  user = [&](Window d) {
    dialog_set_item_text(d, USER_NAME_EDIT_ID, std::string(30, 'n'));
    typed = dialog_item_text(d, USER_NAME_EDIT_ID);
    dialog_click_item(d, ID_OK);
  };
  EXPECT_EQ(ask_user_name(start, ".html"), 1);
  // The slash before the name takes the remaining character: 1000 + 1 + 18 + 5 makes 1024. The
  // field cuts the 30 typed characters itself, so nothing has to be shortened afterwards.
  EXPECT_EQ(typed.size(), 18u);  // 1024 - 1000 - 5, less one
  EXPECT_EQ(start.size(), 1024u);
  EXPECT_EQ(start.substr(start.size() - 6), "n.html");
}

TEST_F(Lockdown, NameStaysOneSegment) {
  struct Case {
    const char* name;
    bool ok;
    const char* ends;
  };
  // A name with a slash or backslash, or one that is just "..", could lead out of the users'
  // folder, so OK stays greyed. Other names are kept as one path segment by escaping: '#' and '?'
  // would otherwise begin a fragment or a query, so they become %23 and %3F.
  const Case cases[] = {
      {"../admin", false, nullptr},
      {"a/b", false, nullptr},
      {"a\\b", false, nullptr},
      {"..", false, nullptr},
      {"john smith#1?x", true, "/john%20smith%231%3Fx.html"},
      {"j.smith", true, "/j.smith.html"},
  };
  for (const Case& c : cases) {
    bool ok = false;
    user = [&](Window d) {
      dialog_set_item_text(d, USER_NAME_EDIT_ID, c.name);
      ok = dialog_item_enabled(d, ID_OK);
      // For a refused name this click does nothing, and on_modal then cancels the prompt, which
      // gives the 0 expected below.
      dialog_click_item(d, ID_OK);
    };
    std::string doc = "file:///srv/users";
    EXPECT_EQ(ask_user_name(doc, ".html"), c.ok ? 1 : 0) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ends) EXPECT_EQ(doc, std::string("file:///srv/users") + c.ends);
    else EXPECT_EQ(doc, "file:///srv/users");
  }
}

TEST_F(Lockdown, RefusedLogOffKeepsTheProgramGoing) {
  // Not the shell: the frame goes without asking anyone.
  EXPECT_TRUE(lockdown_frame_destroyed());
  EXPECT_FALSE(file_exists(marker));

  be_the_shell();
  EXPECT_TRUE(lockdown_frame_destroyed());
  EXPECT_TRUE(file_exists(marker));

  set_log_off_answer(1);
  EXPECT_FALSE(log_user_off());
  // As the shell, the frame may go only after a log-off that was accepted, otherwise the user
  // would be left in a session without a shell. A script answering 1 counts as a refusal, and so
  // does a command that cannot be started.
  EXPECT_FALSE(lockdown_frame_destroyed());

  platform_set_log_off_command({dir + "no-such-command"});
  EXPECT_FALSE(lockdown_frame_destroyed());
}

TEST_F(Lockdown, DefaultLogOffCommand) {
  // With no command set, the environment decides. TARVO_LOGOFF_COMMAND is used when present and is
  // split with quotes respected. Otherwise loginctl ends the session, with the id added if
  // XDG_SESSION_ID gives one.
  platform_set_log_off_command({});
  unsetenv("TARVO_LOGOFF_COMMAND");
  setenv("XDG_SESSION_ID", "c7", 1);
  EXPECT_EQ(platform_log_off_command(), (std::vector<std::string>{"loginctl", "terminate-session", "c7"}));
  unsetenv("XDG_SESSION_ID");
  EXPECT_EQ(platform_log_off_command(), (std::vector<std::string>{"loginctl", "terminate-session"}));
  setenv("TARVO_LOGOFF_COMMAND", "\"/opt/kiosk tools/bye\" now", 1);
  EXPECT_EQ(platform_log_off_command(), (std::vector<std::string>{"/opt/kiosk tools/bye", "now"}));
  unsetenv("TARVO_LOGOFF_COMMAND");
}

TEST_F(Lockdown, ExitAndHomeKeysAreReadAtEachUse) {
  write(ini_path, "[Tarvo]\nNo_Exit=true\nHome_Allowed=TRUE\n");
  EXPECT_FALSE(exit_allowed());
  // Only Alt+F4 is held back, and only while exit is forbidden. F4 by itself stays free.
  EXPECT_TRUE(lockdown_key_refused(KEY_F4, MOD_ALT));
  EXPECT_FALSE(lockdown_key_refused(KEY_F4, 0));
  EXPECT_TRUE(home_allowed());

  write(ini_path, "[Tarvo]\nNo_Exit=FALSE\n");
  EXPECT_TRUE(exit_allowed());
  EXPECT_FALSE(lockdown_key_refused(KEY_F4, MOD_ALT));
  // The rewritten file no longer has Home_Allowed, and a missing key means not allowed.
  EXPECT_FALSE(home_allowed());

  // "-noexit" on the command line holds whatever the file says.
  startup.exit_allowed = false;
  EXPECT_FALSE(exit_allowed());
}

// Hands each pending change of position or order to the lockdown code, which may alter the
// WindowPos in place before it takes effect. Without this step window_raise would bring the frame
// forward.
MsgResult frame_proc(Window w, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_WINDOW_POS_CHANGING) {
    lockdown_frame_order_changing(reinterpret_cast<WindowPos*>(b));
    return 0;
  }
  return default_window_proc(w, message, a, b);
}

// Tells which of two windows lies nearer the front. The list runs from front to back, so the first
// match is the answer. It looks at no more than 64 windows and gives NO_WINDOW if neither is among
// them.
Window front_of(Window a, Window b) {
  Window order[64];
  int n = window_top_levels(order, 64);
  for (int i = 0; i < n; ++i)
    if (order[i] == a || order[i] == b) return order[i];
  return NO_WINDOW;
}

TEST_F(Lockdown, FramesKeepToTheBottomUnlessCtrlIsHeld) {
  WindowClass frame_class{"Lockdown_Frame", frame_proc};
  WindowClass other_class{"Lockdown_Other", default_window_proc};
  window_class_register(frame_class);
  window_class_register(other_class);
  Window frame = window_create("Lockdown_Frame", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200);
  Window other = window_create("Lockdown_Other", "other", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 100, 80);
  ASSERT_NE(frame, NO_WINDOW);
  ASSERT_NE(other, NO_WINDOW);
  // Lets the messages from creating both windows run before their order is examined.
  platform_pump();

  // A click without Ctrl leaves the other window on top.
  lockdown_frame_clicked(frame);
  EXPECT_EQ(front_of(frame, other), other);
  // Asking to raise it is turned into a move to the bottom.
  window_raise(frame);
  EXPECT_EQ(front_of(frame, other), other);
  // Painting also checks the order. It must leave the frame behind here, and must not push it back
  // while Ctrl is held further down.
  lockdown_frame_painted(frame);
  EXPECT_EQ(front_of(frame, other), other);

  // With Ctrl held the same click brings it to the front.
  platform_hold_modifiers(true, false, frame);
  ASSERT_TRUE(key_ctrl_down());
  lockdown_frame_clicked(frame);
  EXPECT_EQ(front_of(frame, other), frame);
  lockdown_frame_painted(frame);
  EXPECT_EQ(front_of(frame, other), frame);
  // The held key is state of the platform, not of the window, so it is released before the test
  // ends.
  platform_hold_modifiers(false, false, frame);
  EXPECT_FALSE(key_ctrl_down());

  window_destroy(frame);
  window_destroy(other);
}

}  // namespace
