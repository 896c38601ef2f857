#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/profile.h"
#include "support/platform_env.h"

namespace {

TEST(Profile, SectionsAndKeysIgnoreCaseAndMissingKeysGiveDefaults) {
  std::string f = test_temp_dir() + "a.ini";
  ASSERT_TRUE(file_write_all(f, "; comment\r\n[Main]\r\n  Home Page = start.htm \r\nQuoted=\"a b\"\r\n"
                                "[Other]\nhome page=other\n[Old]\rone=1\rtwo=2\r"));
  EXPECT_EQ(profile_read_text(f, "main", "HOME PAGE", "d"), "start.htm");
  EXPECT_EQ(profile_read_text(f, "Main", "Quoted", "d"), "a b");
  EXPECT_EQ(profile_read_text(f, "Main", "Missing", "dflt"), "dflt");
  // Lines ended by CR alone, as some editors still write them.
  EXPECT_EQ(profile_read_text(f, "Old", "two", "d"), "2");
  EXPECT_EQ(profile_read_text(f, "Nowhere", "x", "dflt"), "dflt");
  EXPECT_EQ(profile_read_text(f, "Main", "Home Page", "", 5), "star");
  EXPECT_EQ(profile_read_text(test_temp_dir() + "none.ini", "Main", "x", "d"), "d");
}

TEST(Profile, IntegerRule) {
  std::string f = test_temp_dir() + "i.ini";
  ASSERT_TRUE(file_write_all(f, "[N]\na=12abc\nb=junk\nc=-7\nd=\ne=99999999999\n"));
  EXPECT_EQ(profile_read_int(f, "N", "a", 5), 12);
  EXPECT_EQ(profile_read_int(f, "N", "b", 5), 0);
  EXPECT_EQ(profile_read_int(f, "N", "c", 5), -7);
  EXPECT_EQ(profile_read_int(f, "N", "d", 5), 0);
  EXPECT_EQ(profile_read_int(f, "N", "e", 5), 0x7FFFFFFF);
  EXPECT_EQ(profile_read_int(f, "N", "missing", 5), 5);
}

TEST(Profile, WritingCreatesReplacesAndDeletes) {
  std::string dir = test_temp_dir();
  std::string f = dir + "w.ini";
  ASSERT_TRUE(profile_write_text(f, "Viewers", "TYPE0", "text/html"));
  ASSERT_TRUE(profile_write_text(f, "Viewers", "TYPE1", "image/gif"));
  ASSERT_TRUE(profile_write_text(f, "viewers", "type0", "text/plain"));
  ASSERT_TRUE(profile_write_text(f, "Helpers", "telnet", ""));
  auto section = profile_read_section(f, "Viewers");
  ASSERT_EQ(section.size(), 2u);
  EXPECT_EQ(section[0].second, "text/plain");
  ASSERT_TRUE(profile_write_text(f, "Viewers", "TYPE1", nullptr));
  EXPECT_FALSE(profile_has_key(f, "Viewers", "TYPE1"));
  EXPECT_TRUE(profile_has_key(f, "Helpers", "telnet"));
  ASSERT_TRUE(profile_write_text(f, "Helpers", nullptr, nullptr));
  EXPECT_FALSE(profile_has_key(f, "Helpers", "telnet"));
  // Only the finished file is ever there: no temporary is left beside it.
  struct stat st;
  EXPECT_NE(stat((f + ".tmp").c_str(), &st), 0);
  std::string text;
  ASSERT_TRUE(file_read_all(f, text));
  // Written with this system's line ends, as an operator's editor expects.
  EXPECT_EQ(text, "[Viewers]\nTYPE0=text/plain\n");
}

TEST(Profile, BinaryJunkNeverBreaksReading) {
  std::string f = test_temp_dir() + "junk.ini";
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += char((i * 131) & 255);
  junk += "\n[Good]\nkey=value\n";
  ASSERT_TRUE(file_write_all(f, junk));
  EXPECT_EQ(profile_read_text(f, "Good", "key", ""), "value");
  EXPECT_TRUE(profile_write_text(f, "Good", "other", "1"));
  EXPECT_EQ(profile_read_text(f, "Good", "other", ""), "1");
}

TEST(Profile, UnwritableFolderFailsQuietly) {
  EXPECT_FALSE(profile_write_text("/proc/no/such/dir/x.ini", "A", "b", "c"));
  EXPECT_EQ(profile_read_text("/proc/no/such/dir/x.ini", "A", "b", "d"), "d");
}

}  // namespace
