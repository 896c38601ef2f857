/*
 * Drives the dialog that comes up when a load meets a file type that has no viewer or helper,
 * using real Tasks and real dialog windows. The fixture writes a small local file, navigates to it
 * and runs Tasks until the dialog shows; a test then clicks items, runs the Tasks to their end and
 * checks the saved file, the helper call or the window's state. Answers and results pass through
 * globals, since the save dialog and the helper launcher are replaced by plain functions. A test
 * must therefore set its answer before the click that leads to the question.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "shell/wiring.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "nav/filetype_dialogs.h"
#include "load/load_hooks.h"
#include "nav/load_manager.h"
#include "load/mime_viewer.h"
#include "load/temp_files.h"
#include "platform/choose_file.h"
#include "platform/file_dialog.h"
#include "platform/dialog.h"
#include "resources/dialogs_filetype.h"
#include "core/browser_window.h"
#include "support/capture_stream.h"
#include "support/platform_env.h"

namespace {

// What answer_save types into the save dialog; empty means that the user cancels. SetUp empties
// it, so a test that sets nothing gets a cancelled chooser.
std::string chosen_path;
int chooser_calls = 0;
std::vector<std::pair<std::string, std::string>> helpers_run;

std::string proposed_name;

// Answers the real save dialog as a user would.
void answer_save(FileDialog* dialog) {
  ++chooser_calls;
  // Read before the name is replaced below, or the program's own proposal would be lost.
  proposed_name = file_dialog_name(dialog);
  if (chosen_path.empty()) {
    file_dialog_press_cancel(dialog);
    return;
  }
  file_dialog_set_name(dialog, chosen_path);
  file_dialog_press_save(dialog);
}

// Stands in for the launcher: it notes the command template and the file path and starts no
// process. The 0 reports success to the load.
int record_helper(const std::string& command, const std::string& path) {
  helpers_run.emplace_back(command, path);
  return 0;
}

// The edit field shows line ends the toolkit's way; compare without CRs.
std::string shown_text(Window dlg) {
  std::string t = dialog_item_text(dlg, UNHANDLED_TEXT_ID);
  std::erase(t, '\r');
  return t;
}

// Reads in binary so that CR and NUL bytes survive the comparison. A file that does not exist
// gives an empty string, which the polling loop in HelperProgramReallyStartsOnTheFile counts on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test a window, a temporary directory, a mime table with application/x-thing in it and
// recorded instead of real helpers. The type has a description and a suffix but no command, so
// loading a .thing file ends in the question.
class UnhandledType : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    mime_table_init();
    // The full set of hooks goes in first and the recorder on top of it; the other way round the
    // assignment would wipe out the recorder.
    load_hooks = wired_load_hooks();
    load_hooks.run_helper = record_helper;
    platform_set_file_dialog_hook(answer_save);
    chosen_path.clear();
    chooser_calls = 0;
    helpers_run.clear();
    dir = test_temp_dir();
    prefs.temp_directory = dir + "/tmp";
    std::string cmd = "mkdir -p '" + prefs.temp_directory + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    define_viewer("application/x-thing", "Thing Files", ".thing", "binary", nullptr, nullptr, nullptr);
    window = browser_window_new(WINDOW_KIND_DOCUMENT);
  }
  // The Tasks are cancelled and then run, so that they finish ending while the window they belong
  // to still exists; only then is it freed. The hooks are global and go back to the wired ones for
  // the next test.
  void TearDown() override {
    task_cancel_window(window);
    run_all_tasks(1000);
    close_errors_dialog(window);
    browser_window_free(window);
    platform_set_file_dialog_hook(nullptr);
    load_hooks = wired_load_hooks();
    prefs.temp_directory.clear();
  }
  // Starts showing a local file and runs until the dialog is up.
  Window open_dialog_for(const std::string& name, const std::string& bytes) {
    { std::ofstream(dir + "/" + name, std::ios::binary) << bytes; }
    // The stream above is a temporary that dies with its statement, so the bytes are on disk
    // before the load opens the file.
    navigate(window, ("file://" + dir + "/" + name).c_str());
    // The wait can end without a dialog, so callers check the result against NO_WINDOW before they
    // click in it.
    run_tasks_until([] { return unhandled_dialog_latest() != NO_WINDOW; });
    return unhandled_dialog_latest();
  }
  std::string dir;
  BrowserWindow* window = nullptr;
};

TEST_F(UnhandledType, SaveAsWritesTheFile) {
  // The length is given because the text holds a NUL: 5 + 2 + 1 + 4 = 12 bytes, the count the
  // dialog shows. Without it the string would end after 7. The CR LF must also come through
  // unchanged, as the type is binary.
  std::string bytes("thing\r\n\0data", 12);
  Window dlg = open_dialog_for("report.thing", bytes);
  ASSERT_NE(dlg, NO_WINDOW);
  EXPECT_EQ(shown_text(dlg), "Choose How to Handle:\n\napplication/x-thing (Thing Files) -- 12 bytes");
  EXPECT_TRUE(dialog_item_enabled(dlg, UNHANDLED_CONFIGURE_ID));
  EXPECT_TRUE(window->loading);  // the load waits for the user
  chosen_path = dir + "/saved-copy.thing";
  dialog_click_item(dlg, UNHANDLED_SAVE_AS_ID);
  ASSERT_TRUE(run_all_tasks());
  EXPECT_EQ(chooser_calls, 1);
  EXPECT_EQ(proposed_name, "report.thing");
  EXPECT_EQ(read_file(chosen_path), bytes);
  EXPECT_EQ(unhandled_dialog_latest(), NO_WINDOW);
  EXPECT_FALSE(window->loading);
  EXPECT_EQ(window->progress, nullptr);
  EXPECT_TRUE(window->errors_text.empty()) << window->errors_text;
}

TEST_F(UnhandledType, TextTypeIsAskedForAndSavedWithLocalLineEnds) {
  // Text types reach the file writer through the line-end converter; the
  // writer's question must still be asked.
  define_viewer("text/x-memo", "Memo", ".memo", "8bit", nullptr, nullptr, nullptr);
  Window dlg = open_dialog_for("note.memo", "one\r\ntwo\rthree\n");
  ASSERT_NE(dlg, NO_WINDOW);
  chosen_path = dir + "/note-copy.memo";
  dialog_click_item(dlg, UNHANDLED_SAVE_AS_ID);
  ASSERT_TRUE(run_all_tasks());
  // The input mixes CR LF, a lone CR and a lone LF; each becomes one LF, so 15 bytes turn into 14.
  EXPECT_EQ(read_file(chosen_path), "one\ntwo\nthree\n");
  EXPECT_TRUE(window->errors_text.empty()) << window->errors_text;
}

TEST_F(UnhandledType, CancelFailsQuietly) {
  Window dlg = open_dialog_for("other.thing", "abc");
  ASSERT_NE(dlg, NO_WINDOW);
  dialog_click_item(dlg, UNHANDLED_CANCEL_ID);
  ASSERT_TRUE(run_all_tasks());
  EXPECT_TRUE(window->errors_text.empty()) << window->errors_text;
  EXPECT_EQ(window->progress, nullptr);
  // Cancelling the file chooser is a cancel too.
  dlg = open_dialog_for("third.thing", "abc");
  ASSERT_NE(dlg, NO_WINDOW);
  dialog_click_item(dlg, UNHANDLED_SAVE_AS_ID);
  ASSERT_TRUE(run_all_tasks());
  // One call, from the second load: Cancel in the first dialog never opens the chooser. There
  // chosen_path is still empty, so answer_save presses Cancel.
  EXPECT_EQ(chooser_calls, 1);
  EXPECT_TRUE(window->errors_text.empty()) << window->errors_text;
}

// The suffix belongs to no defined type, so the load falls back to application/octet-stream. That
// has no description to show in brackets, and no helper can be tied to it.
TEST_F(UnhandledType, OctetStreamCannotBeConfigured) {
  Window dlg = open_dialog_for("blob.unknownext", "xyz");
  ASSERT_NE(dlg, NO_WINDOW);
  EXPECT_EQ(shown_text(dlg), "Choose How to Handle:\n\napplication/octet-stream -- 3 bytes");
  EXPECT_FALSE(dialog_item_enabled(dlg, UNHANDLED_CONFIGURE_ID));
  dialog_click_item(dlg, UNHANDLED_CANCEL_ID);
  run_all_tasks();
}

// Goes through the configure dialog twice, first cancelled and then confirmed, and follows the
// waiting load into the helper. A second file then shows that the choice was stored for the type.
TEST_F(UnhandledType, ConfiguredHelperGetsTheFile) {
  Window dlg = open_dialog_for("plan.thing", "plan bytes");
  ASSERT_NE(dlg, NO_WINDOW);
  dialog_click_item(dlg, UNHANDLED_CONFIGURE_ID);
  Window cfg = configure_dialog_window(unhandled_dialog_of(dlg));
  ASSERT_NE(cfg, NO_WINDOW);
  // The first dialog is disabled while the configure dialog is open, and enabled again once that
  // one is cancelled.
  EXPECT_FALSE(window_enabled(dlg));
  EXPECT_EQ(dialog_item_text(cfg, CONFIGURE_TYPE_TEXT_ID), "application/x-thing");
  EXPECT_EQ(dialog_item_text(cfg, CONFIGURE_DESCRIPTION_ID), "Thing Files");
  EXPECT_EQ(dialog_item_text(cfg, CONFIGURE_SUFFIXES_ID), ".thing ");
  EXPECT_TRUE(dialog_checked(cfg, CONFIGURE_BINARY_ID));
  EXPECT_FALSE(dialog_checked(cfg, CONFIGURE_TEXT_ID));
  EXPECT_EQ(dialog_item_text(cfg, CONFIGURE_BUILT_IN_ID), "");

  // Cancel keeps the first dialog open and the record as it was.
  dialog_click_item(cfg, ID_CANCEL);
  EXPECT_EQ(configure_dialog_window(unhandled_dialog_of(dlg)), NO_WINDOW);
  EXPECT_TRUE(window_enabled(dlg));
  EXPECT_EQ(find_viewer("application/x-thing")->command, "");

  dialog_click_item(dlg, UNHANDLED_CONFIGURE_ID);
  cfg = configure_dialog_window(unhandled_dialog_of(dlg));
  ASSERT_NE(cfg, NO_WINDOW);
  dialog_set_item_text(cfg, CONFIGURE_DESCRIPTION_ID, "Plans");
  dialog_set_item_text(cfg, CONFIGURE_HELPER_ID, "planviewer --show %s");
  dialog_set_item_text(cfg, CONFIGURE_SUFFIXES_ID, ".thing .PLN");
  dialog_click_item(cfg, ID_OK);
  EXPECT_EQ(unhandled_dialog_latest(), NO_WINDOW);  // both closed
  ASSERT_TRUE(run_all_tasks());

  MimeViewer* v = find_viewer("application/x-thing");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->description, "Plans");
  EXPECT_EQ(v->command, "planviewer --show %s");
  EXPECT_EQ(v->presentation, uint32_t(PRESENT_HELPER));
  // The typed list is stored in lower case with a space after each suffix, so \".thing .PLN\"
  // becomes \".thing .pln \".
  EXPECT_EQ(v->suffixes, ".thing .pln ");
  ASSERT_EQ(helpers_run.size(), 1u);
  EXPECT_EQ(helpers_run[0].first, "planviewer --show %s");
  EXPECT_EQ(helpers_run[0].second, prefs.temp_directory + "/plan.pln");  // the first short suffix
  EXPECT_EQ(read_file(helpers_run[0].second), "plan bytes");
  bool listed = false;
  // The comparison binds tighter than |=, so one match anywhere in the list is enough. The copy
  // made for the helper has to be on the list of temporary files.
  for (const std::string& f : temp_files()) listed |= f == helpers_run[0].second;
  EXPECT_TRUE(listed);
  EXPECT_EQ(window->progress, nullptr);

  // The next file of that type goes straight to the helper, with no dialog.
  helpers_run.clear();
  { std::ofstream(dir + "/next.thing") << "next"; }
  navigate(window, ("file://" + dir + "/next.thing").c_str());
  ASSERT_TRUE(run_all_tasks());
  ASSERT_EQ(helpers_run.size(), 1u);
  EXPECT_EQ(helpers_run[0].second, dir + "/next.thing");  // the local file itself
}

TEST_F(UnhandledType, BrowsePutsTheChosenProgramIntoTheHelperField) {
  // Static, so that the lambda can write to them without capturing anything.
  static std::string seen_title, seen_folder;
  static int seen_filters = 0;
  platform_set_choose_file_answer([](ChooseFileRequest& r) {
    seen_title = r.title;
    seen_folder = r.folder;
    seen_filters = int(r.filters.size());
    // Browse has to ask for an existing file to open. Any other request is answered as cancelled,
    // the helper field never gets the path and the check below fails.
    if (r.save || !r.must_exist) return false;
    r.name = "/opt/tools/viewer";
    r.folder = "/opt/tools/";
    r.filter = 2;
    return true;
  });
  Window dlg = open_dialog_for("b.thing", "b");
  ASSERT_NE(dlg, NO_WINDOW);
  dialog_click_item(dlg, UNHANDLED_CONFIGURE_ID);
  Window cfg = configure_dialog_window(unhandled_dialog_of(dlg));
  ASSERT_NE(cfg, NO_WINDOW);
  dialog_click_item(cfg, CONFIGURE_BROWSE_ID);
  EXPECT_EQ(seen_title, "Select Helper Application");
  EXPECT_EQ(seen_filters, 2);
  // The file's placeholder is added after the chosen path.
  EXPECT_EQ(dialog_item_text(cfg, CONFIGURE_HELPER_ID), "/opt/tools/viewer %s");
  dialog_click_item(cfg, CONFIGURE_BROWSE_ID);
  EXPECT_EQ(seen_folder, "/opt/tools/");  // the folder chosen last time
  dialog_click_item(cfg, ID_CANCEL);
  dialog_click_item(dlg, UNHANDLED_CANCEL_ID);
  // TearDown does not put this answer back, so it is removed here.
  platform_set_choose_file_answer(nullptr);
  ASSERT_TRUE(run_all_tasks());
}

TEST_F(UnhandledType, HelperProgramReallyStartsOnTheFile) {
  load_hooks = wired_load_hooks();  // the real launcher
  std::string got = dir + "/helper-got";
  // With the path in place of %s the command copies data.copyme to helper-got, whose contents then
  // prove that the program ran on the right file.
  define_viewer("application/x-copyme", "Copy", ".copyme", "binary", ("cp %s " + got).c_str(), nullptr, nullptr);
  { std::ofstream(dir + "/data.copyme", std::ios::binary) << "copied bytes"; }
  navigate(window, ("file://" + dir + "/data.copyme").c_str());
  ASSERT_TRUE(run_all_tasks());
  EXPECT_EQ(unhandled_dialog_latest(), NO_WINDOW);
  // The helper is a process of its own and may still be running when the Tasks are done, so its
  // output is polled for up to 200 times 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && read_file(got).empty(); ++i) usleep(10000);
  EXPECT_EQ(read_file(got), "copied bytes");
  EXPECT_TRUE(window->errors_text.empty()) << window->errors_text;
}

// Ending the load from outside must take its dialog along, or a click could answer a load that is
// gone.
TEST_F(UnhandledType, StoppingTheLoadClosesTheDialog) {
  Window dlg = open_dialog_for("gone.thing", "x");
  ASSERT_NE(dlg, NO_WINDOW);
  task_cancel_window(window);
  run_all_tasks(1000);
  EXPECT_EQ(unhandled_dialog_latest(), NO_WINDOW);
  EXPECT_FALSE(window_alive(dlg));
  EXPECT_EQ(window->progress, nullptr);
}

}  // namespace

namespace {

// Filled by record_line. SetUp does not know this list, so the test that uses it clears it.
std::vector<std::string> lines_run;
int record_line(const std::string& command) {
  lines_run.push_back(command);
  return 0;
}

}  // namespace

// Text typed into the configure dialog must have no effect when the dialog is cancelled: no
// command line, no helper call and no change to the stored record. Both launch hooks are recorded,
// so neither route can go unnoticed.
TEST_F(UnhandledType, ATypedHelperRunsNothingUntilConfirmed) {
  load_hooks.run_command_line = record_line;
  lines_run.clear();
  Window dlg = open_dialog_for("typed.thing", "t");
  ASSERT_NE(dlg, NO_WINDOW);
  dialog_click_item(dlg, UNHANDLED_CONFIGURE_ID);
  Window cfg = configure_dialog_window(unhandled_dialog_of(dlg));
  ASSERT_NE(cfg, NO_WINDOW);
  dialog_set_item_text(cfg, CONFIGURE_HELPER_ID, "xterm -e sh %s");
  dialog_set_item_text(cfg, CONFIGURE_SERVICE_ID, "SomeService");
  dialog_click_item(cfg, ID_CANCEL);
  run_all_tasks(500);
  EXPECT_TRUE(lines_run.empty());
  EXPECT_TRUE(helpers_run.empty());
  EXPECT_TRUE(find_viewer("application/x-thing")->command.empty());
  EXPECT_TRUE(window->loading);  // still waiting for the user's choice
  dialog_click_item(dlg, UNHANDLED_CANCEL_ID);
  ASSERT_TRUE(run_all_tasks());
  EXPECT_TRUE(lines_run.empty());
  EXPECT_TRUE(helpers_run.empty());
}

TEST_F(UnhandledType, NoHelperCanBeSetUpOnALockedTerminal) {
  // Answers for a terminal where helpers may not be set up; TearDown restores the wired hook.
  load_hooks.helpers_configurable = [] { return false; };
  Window dlg = open_dialog_for("locked.thing", "l");
  ASSERT_NE(dlg, NO_WINDOW);
  EXPECT_FALSE(dialog_item_enabled(dlg, UNHANDLED_CONFIGURE_ID));
  // A click sent to the disabled item must open nothing either.
  dialog_click_item(dlg, UNHANDLED_CONFIGURE_ID);
  EXPECT_EQ(configure_dialog_window(unhandled_dialog_of(dlg)), NO_WINDOW);
  dialog_click_item(dlg, UNHANDLED_CANCEL_ID);
  ASSERT_TRUE(run_all_tasks());
}
