/*
 * Drives save_file_dialog through a hook that plays the person at the dialog, and checks the
 * returned filter number, the name handed back, the remembered folder and filter, and the
 * questions asked. The fixture's run() makes the call; on_dialog records in seen how the dialog
 * came up and then lets user act on it, so expectations about seen concern the start state and not
 * what the test typed. Message boxes get their answer from answer_to_questions. These globals are
 * shared between tests, so SetUp resets them, and a test sets user before it calls run().
 */
#include "shell/save_dialog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/prefs.h"
#include "core/runtime.h"
#include "core/task.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "support/platform_env.h"

namespace {

// What the dialog looked like when it came up, and what the "user" does.
struct Seen {
  // Tells a dialog that never came up from one that was cancelled, since run() returns -1 for
  // both.
  bool shown = false;
  std::string title, folder, name;
  std::vector<std::string> filters;
  // Filters count from 1, so 0 means nothing was recorded.
  int filter = 0;
  bool read_only = false;
};
Seen seen;
// Left empty, the dialog is simply cancelled by on_dialog. Callbacks often capture a test's locals
// by reference, which is why TearDown clears it.
std::function<void(FileDialog*)> user;

// Records before user runs, because user changes the name and the filter. If the dialog comes up
// twice in one run, the second showing overwrites the first.
void on_dialog(FileDialog* d) {
  seen.shown = true;
  seen.title = file_dialog_title(d);
  seen.folder = file_dialog_folder(d);
  seen.name = file_dialog_name(d);
  seen.filters = file_dialog_filters(d);
  seen.filter = file_dialog_filter(d);
  seen.read_only = file_dialog_read_only(d);
  if (user) user(d);
  // A test that forgot to answer must not hang the program.
  if (file_dialog_open(d)) file_dialog_press_cancel(d);
}

std::vector<std::string> questions;
int answer_to_questions = ID_NO;
// Reads the answer at the moment of the question, so a user callback can change it between two
// presses of Save.
int answer_box(const std::string& text, const std::string&, uint32_t) {
  questions.push_back(text);
  return answer_to_questions;
}

// Copies the path and filter into the callback, which runs later, inside run(). A filter of 0
// keeps the one the dialog came up with.
auto save_as(const std::string& path, int filter = 0) {
  return [path, filter](FileDialog* d) {
    if (filter) file_dialog_select_filter(d, filter);
    file_dialog_set_name(d, path);
    file_dialog_press_save(d);
  };
}

class SaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    temp = test_temp_dir();
    prefs.temp_directory = temp;
    // Without this, the folder and filter of an earlier test would decide where this one's dialog
    // starts.
    save_dialog_forget();
    seen = Seen{};
    user = nullptr;
    questions.clear();
    answer_to_questions = ID_NO;
    platform_set_file_dialog_hook(on_dialog);
    platform_set_message_box_answer(answer_box);
  }
  void TearDown() override {
    platform_set_file_dialog_hook(nullptr);
    platform_set_message_box_answer(nullptr);
    prefs.temp_directory.clear();
    user = nullptr;
  }
  // Returns the chosen filter, counted from 1, or -1. last_name goes in as the proposed name and
  // comes back as the full path after a save, or unchanged after a cancel.
  int run(int kind, const char* folder = nullptr, std::string name = "", const char* title = "Save As") {
    last_name = name;
    return save_file_dialog(NO_WINDOW, folder, last_name, kind, title);
  }
  std::string temp;
  std::string last_name;
};

TEST_F(SaveDialog, StartsInTheTemporaryFolderWithTheKindsFilters) {
  user = save_as(temp + "page.htm");
  EXPECT_EQ(run(SAVE_FILTER_HTML_TEXT, nullptr, "page.htm", "Export History"), 1);
  EXPECT_EQ(seen.title, "Export History");
  // Folders carry their trailing slash, which is why a file path is built as temp + "page.htm"
  // with no separator.
  EXPECT_EQ(seen.folder, temp);
  EXPECT_EQ(seen.name, "page.htm");
  EXPECT_EQ(seen.filters, (std::vector<std::string>{"HTML (*.htm)", "Plain Text (*.txt)"}));
  EXPECT_EQ(seen.filter, 1);
  EXPECT_EQ(last_name, temp + "page.htm");
}

TEST_F(SaveDialog, EveryKindHasItsList) {
  // The last row, 42, has no list of its own and gets the same one as kind 1.
  const std::pair<int, std::vector<std::string>> kinds[] = {
      {1, {"HTML files (*.htm)"}},
      {SAVE_FILTER_ALL, {"All Files (*.*)"}},
      {SAVE_FILTER_GIF, {"GIF (*.gif)", "Bitmap (*.bmp)"}},
      {SAVE_FILTER_JPEG, {"JPEG (*.jpg)", "Bitmap (*.bmp)"}},
      {SAVE_FILTER_AU, {"AU (*.au)"}},
      {SAVE_FILTER_AIFF, {"AIFF (*.aif)"}},
      {SAVE_FILTER_TEXT, {"Plain Text (*.txt)"}},
      {42, {"HTML files (*.htm)"}},
  };
  for (const auto& [kind, filters] : kinds) {
    // Cleared on each round, or a dialog that failed to open could pass with the filters of the
    // kind before it.
    seen = Seen{};
    EXPECT_EQ(run(kind), -1);  // on_dialog cancels
    EXPECT_EQ(seen.filters, filters) << "kind " << kind;
  }
}

TEST_F(SaveDialog, RemembersFolderAndFilter) {
  std::string other = test_temp_dir();
  user = save_as(other + "list.txt", 2);
  EXPECT_EQ(run(SAVE_FILTER_HTML_TEXT), 2);
  EXPECT_EQ(last_save_folder(), other);
  EXPECT_EQ(last_save_filter(), 2);

  // The next dialog of a kind without a fixed start comes up where the
  // last one ended, on the filter chosen last.
  user = [](FileDialog* d) { file_dialog_press_cancel(d); };
  EXPECT_EQ(run(SAVE_FILTER_HTML_TEXT), -1);
  EXPECT_EQ(seen.folder, other);
  EXPECT_EQ(seen.filter, 2);

  // A picture always starts on its first filter.
  EXPECT_EQ(run(SAVE_FILTER_GIF), -1);
  EXPECT_EQ(seen.filter, 1);
  // Unlike the filter, the remembered folder does apply to pictures.
  EXPECT_EQ(seen.folder, other);
}

TEST_F(SaveDialog, CancelChangesNothing) {
  std::string other = test_temp_dir();
  user = save_as(other + "x.gif", 2);
  // Saves on filter 2 first, so the remembered values differ from what the cancelled dialog tries
  // to set: filter 1 and /tmp.
  EXPECT_EQ(run(SAVE_FILTER_GIF), 2);
  std::string folder = last_save_folder();

  user = [](FileDialog* d) {
    file_dialog_select_filter(d, 1);
    file_dialog_set_name(d, "/tmp/elsewhere.htm");
    file_dialog_press_cancel(d);
  };
  EXPECT_EQ(run(SAVE_FILTER_HTML_TEXT, nullptr, "kept.htm"), -1);
  EXPECT_EQ(last_name, "kept.htm");
  EXPECT_EQ(last_save_folder(), folder);
  EXPECT_EQ(last_save_filter(), 2);
}

TEST_F(SaveDialog, GivenFolderIsUsedAndRemembered) {
  std::string given = test_temp_dir();
  // No user is set, so this dialog is cancelled, and the folder passed in is remembered all the
  // same.
  EXPECT_EQ(run(SAVE_FILTER_ALL, given.c_str()), -1);
  EXPECT_EQ(seen.folder, given);
  EXPECT_EQ(last_save_folder(), given);
}

TEST_F(SaveDialog, AsksBeforeReplacingAFile) {
  std::string existing = temp + "old.htm";
  ASSERT_TRUE(file_write_all(existing, "keep me"));
  bool still_open_after_no = false;
  // The first Save is answered with ID_NO and must leave the dialog open. The second, with the
  // same name and ID_YES, closes it. One question per press makes the two counted below.
  user = [&](FileDialog* d) {
    file_dialog_set_name(d, existing);
    file_dialog_press_save(d);
    still_open_after_no = file_dialog_open(d);
    answer_to_questions = ID_YES;
    file_dialog_press_save(d);
  };
  EXPECT_EQ(run(1), 1);
  EXPECT_TRUE(still_open_after_no);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_NE(questions[0].find("already exists"), std::string::npos);
  EXPECT_EQ(last_name, existing);
}

TEST_F(SaveDialog, RefusesMissingFoldersAndOverlongNames) {
  std::vector<bool> open_after;
  user = [&](FileDialog* d) {
    file_dialog_set_name(d, temp + "no/such/folder/x.htm");
    file_dialog_press_save(d);
    open_after.push_back(file_dialog_open(d));
    // The name alone is 304 characters, more than the 255 bytes that common Linux file systems
    // accept.
    file_dialog_set_name(d, temp + std::string(300, 'n') + ".htm");
    file_dialog_press_save(d);
    open_after.push_back(file_dialog_open(d));
    file_dialog_press_cancel(d);
  };
  EXPECT_EQ(run(1), -1);
  EXPECT_EQ(open_after, (std::vector<bool>{true, true}));
  EXPECT_EQ(questions.size(), 2u);
}

TEST_F(SaveDialog, BusySemaphoreShowsNothing) {
  // Held here as another modal dialog would hold it. It has to be released before the second run,
  // which would otherwise be refused too.
  ASSERT_EQ(modal_semaphore_try(), 1);
  EXPECT_EQ(run(1), -1);
  EXPECT_FALSE(seen.shown);
  modal_semaphore_release();
  // And the dialog releases it again once it is done.
  EXPECT_EQ(run(1), -1);
  EXPECT_TRUE(seen.shown);
  EXPECT_FALSE(modal_semaphore_held());
}

TEST_F(SaveDialog, NeverOverTheProgramsOwnFiles) {
  // startup is global and outlives the test, so both folders are put back at the end.
  std::string saved_config = startup.config_dir, saved_exe = startup.exe_dir;
  startup.config_dir = temp + "/config/";
  startup.exe_dir = temp + "/program/";
  std::filesystem::create_directories(startup.config_dir + "sub");
  std::filesystem::create_directories(startup.exe_dir + "help");
  std::filesystem::create_directories(temp + "/mine");
  // Tarvo.ini is not created here, so the link dangles. It must be refused although its target
  // does not exist.
  std::filesystem::create_symlink(startup.config_dir + "Tarvo.ini", temp + "/mine/innocent.txt");
  std::filesystem::create_directory_symlink(startup.config_dir, temp + "/mine/folder");
  struct Case {
    std::string path;
    bool allowed;
  };
  // The paths reach the two folders directly, through "..", and through links. Dot files are
  // refused elsewhere too. configuration.txt begins like the config folder's name but lies outside
  // it, so a plain prefix comparison would be wrong.
  const Case cases[] = {
      {startup.config_dir + "Tarvo.ini", false},
      {startup.config_dir + "sub/page.htm", false},
      {temp + "/mine/../config/Tarvo.ini", false},
      {temp + "/mine/innocent.txt", false},  // a link to the settings
      {temp + "/mine/folder/Tarvo.ini", false},
      {startup.exe_dir + "tarvo", false},
      {startup.exe_dir + "help/index.htm", false},
      {temp + "/mine/.profile", false},
      {temp + "/mine/.config", false},
      {temp + "/mine/report.txt", true},
      {temp + "/configuration.txt", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save_path_allowed(c.path), c.allowed) << c.path;
    // Refused: the dialog comes up again until a good place or Cancel.
    int shown = 0;
    // Runs once per showing: the first types the path under test, the second a good one. A refused
    // path therefore gives shown == 2 and still a result of 1.
    user = [&](FileDialog* d) {
      ++shown;
      file_dialog_set_name(d, shown == 1 ? c.path : temp + "/mine/instead.txt");
      file_dialog_press_save(d);
    };
    EXPECT_EQ(run(SAVE_FILTER_ALL), 1) << c.path;
    EXPECT_EQ(shown, c.allowed ? 1 : 2) << c.path;
    EXPECT_EQ(last_name, c.allowed ? c.path : temp + "/mine/instead.txt");
  }
  startup.config_dir = saved_config;
  startup.exe_dir = saved_exe;
}

TEST_F(SaveDialog, NoFileManagerWhenLeavingIsNotAllowed) {
  for (bool allowed : {true, false}) {
    startup.exit_allowed = allowed;
    EXPECT_EQ(run(SAVE_FILTER_ALL), -1);
    EXPECT_EQ(seen.read_only, !allowed);
  }
  startup.exit_allowed = true;
}

}  // namespace

namespace {

TEST_F(SaveDialog, SaveDirectoryKeepsTheDialogInsideItsFolder) {
  std::string kiosk = test_temp_dir();
  ASSERT_TRUE(file_create_empty(kiosk + "already.txt"));
  ini_path = temp + "Tarvo.ini";
  ASSERT_TRUE(file_write_all(ini_path, "[Tarvo]\nSave_Directory=" + kiosk + "\n"));
  // Settings are cached, so a rewritten file takes effect only after this call.
  profile_forget_cache();
  std::string elsewhere = test_temp_dir();
  ASSERT_EQ(symlink("/etc/passwd", (kiosk + "link.txt").c_str()), 0);
  struct Attempt {
    std::string name;
    bool refused;
  };
  static std::vector<Attempt> attempts;
  // The accepted name comes last, because it closes the dialog and ends the loop.
  attempts = {{"../escape.txt", true}, {elsewhere + "other.txt", true}, {"/etc/x.txt", true},
              {"link.txt", true},      {"sub/x.txt", true},             {"fine.txt", false}};
  static std::vector<std::string> folders, places;
  folders.clear();
  user = [](FileDialog* d) {
    places = file_dialog_places(d);
    // Going up or elsewhere by the folder list comes back at once.
    file_dialog_enter_folder(d, "/");
    folders.push_back(file_dialog_folder(d));
    for (const Attempt& a : attempts) {
      if (!file_dialog_open(d)) break;
      file_dialog_set_name(d, a.name);
      file_dialog_press_save(d);
      EXPECT_EQ(file_dialog_open(d), a.refused) << a.name;
    }
  };
  // A folder is passed in as well, and Save_Directory must win over it.
  EXPECT_EQ(run(SAVE_FILTER_ALL, elsewhere.c_str(), "x.txt"), 1);
  EXPECT_EQ(seen.folder, kiosk);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0], kiosk);
  EXPECT_EQ(places.size(), 1u);
  EXPECT_EQ(last_name, kiosk + "fine.txt");
  // Five of the six names are refused, each with a message; the lower bound leaves room for
  // others.
  EXPECT_GE(questions.size(), 5u);
  // A folder that is not there allows no saving rather than any folder.
  ASSERT_TRUE(file_write_all(ini_path, "[Tarvo]\nSave_Directory=/no/such/folder\n"));
  profile_forget_cache();
  seen = Seen{};
  EXPECT_EQ(run(SAVE_FILTER_ALL), -1);
  EXPECT_FALSE(seen.shown);
  ini_path.clear();
}

}  // namespace
