#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "support/platform_env.h"

namespace {

std::string read(const std::string& path) {
  std::string text;
  file_read_all(path, text);
  return text;
}

TEST(OperatorLog, LinesCarryTimeAndKindAndTheFileRotatesBelowOneMegabyte) {
  test_platform_init();
  std::string path = log_file_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path, std::string(getenv("XDG_STATE_HOME")) + "/tarvo/tarvo.log");
  file_delete(path);
  file_delete(path + ".1");
  log_event("start", "two\r\nlines");
  std::string first = read(path);
  // "2026-12-21T13:48:31Z start: two / lines"
  ASSERT_GE(first.size(), 21u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[19], 'Z');
  EXPECT_EQ(first.substr(20), " start: two / lines\n");

  std::string filler(1000, 'x');
  for (int i = 0; i < 2100; ++i) log_event("error", filler);
  EXPECT_LT(file_size(path), LOG_SIZE_LIMIT);
  EXPECT_LT(file_size(path + ".1"), LOG_SIZE_LIMIT);
  EXPECT_GT(file_size(path + ".1"), LOG_SIZE_LIMIT - 2000);
  // The one old file is all that is kept: it starts with filler now.
  EXPECT_EQ(read(path + ".1").find("start:"), std::string::npos);
}

TEST(OperatorLog, PasswordsAndFormContentsNeverReachIt) {
  struct Case {
    const char* text;
    const char* kept;
  } cases[] = {
      {"The attempt to load 'http://ann:secret@host/a.htm' failed.", "The attempt to load 'http://host/a.htm' failed."},
      {"'http://host/find?name=ann&pin=1234' could not be found.", "'http://host/find?...' could not be found."},
      {"mailto:ann@example.org?body=hello", "mailto:ann@example.org?..."},
      {"http://host/path@x/ stays", "http://host/path@x/ stays"},
      {"no address? here", "no address? here"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_scrub(c.text), c.kept) << c.text;
}

TEST(OperatorSettings, JunkValuesFallBackToTheirDefaultsWithALogLine) {
  test_platform_init();
  ini_path = test_temp_dir() + "Tarvo.ini";
  std::string log = log_file_path();
  struct Case {
    const char* value;
    int expected;
    bool logged;
  } cases[] = {
      {nullptr, 30, false}, {"", 30, false},   {"5", 5, false},      {" 7 ", 7, false}, {"0", 0, false},
      {"-3", 30, true},     {"abc", 30, true}, {"99999999999", 30, true}, {"12abc", 30, true},
  };
  for (const Case& c : cases) {
    file_delete(log);
    std::string text = "[Tarvo]\n";
    if (c.value) text += std::string("Retry_Seconds=") + c.value + "\n";
    ASSERT_TRUE(file_write_all(ini_path, text));
    profile_forget_cache();
    EXPECT_EQ(prefs_terminal_number("Retry_Seconds", 30, 0, 86400), c.expected) << (c.value ? c.value : "(none)");
    EXPECT_EQ(read(log).find("Retry_Seconds") != std::string::npos, c.logged) << (c.value ? c.value : "(none)");
  }
  struct Switch {
    const char* value;
    bool expected;
    bool logged;
  } switches[] = {{"true", true, false}, {"FALSE", false, false}, {"yes", true, true}, {"1", true, true}};
  for (const Switch& c : switches) {
    file_delete(log);
    ASSERT_TRUE(file_write_all(ini_path, std::string("[Tarvo]\nDownloads_Allowed=") + c.value + "\n"));
    profile_forget_cache();
    EXPECT_EQ(prefs_terminal_switch("Downloads_Allowed", true), c.expected) << c.value;
    EXPECT_EQ(read(log).find("Downloads_Allowed") != std::string::npos, c.logged) << c.value;
  }
}

}  // namespace
