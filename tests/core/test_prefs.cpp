#include <gtest/gtest.h>

#include <string>

#include "core/prefs.h"
#include "load/mime_viewer.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/window.h"
#include "support/platform_env.h"

namespace {

class PrefsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    ini_path = test_temp_dir() + "Tarvo.ini";
  }
  void load(const std::string& text) {
    ASSERT_TRUE(file_write_all(ini_path, text));
    profile_forget_cache();
    prefs_set_defaults();
    prefs_load();
  }
};

TEST_F(PrefsFile, OldProxyKeySeedsAllThreeAndAnEmptyKeyClearsOne) {
  load("[Services]\nProxy_Server=http://proxy:8080/\nFTP_Proxy_Server=\n");
  EXPECT_EQ(prefs.http_proxy, "http://proxy:8080/");
  EXPECT_EQ(prefs.gopher_proxy, "http://proxy:8080/");
  EXPECT_EQ(prefs.ftp_proxy, "");
}

TEST_F(PrefsFile, YesNoColoursAndIntegersFollowTheirRules) {
  load("[Main]\nAnchor Underline=TRUE\nDisable_KeepAlive=1\nStrict_HTML=Yes\nMax_Connections=12abc\n"
       "Reformat_Handling=junk\n[Settings]\nText_Color=300,20,-5\nAnchor Color=1,2,3\n"
       "[Mailto]\nEmail_Server=old.example\nSMTP_Server=new.example\n");
  EXPECT_TRUE(prefs.anchor_underline);
  EXPECT_FALSE(prefs.disable_keepalive);
  EXPECT_TRUE(prefs.strict_html);
  EXPECT_EQ(prefs.max_connections, 12);
  EXPECT_EQ(prefs.reformat_handling, 0);
  EXPECT_EQ(prefs.text_color, rgb(0, 20, 255));
  EXPECT_EQ(prefs.anchor_color, rgb(1, 2, 3));
  EXPECT_EQ(prefs.smtp_server, "new.example");

  load("[main]\nanchor underline=1\n");
  EXPECT_FALSE(prefs.anchor_underline);
}

TEST_F(PrefsFile, ViewersStopAtTheFirstMissingNumber) {
  load("[Viewers]\nTYPE0=video/mpeg\nTYPE2=audio/wav\nvideo/mpeg=mpv %ls\n[Suffixes]\nvideo/mpeg=.MPG,.mpeg\n");
  MimeViewer* v = find_viewer("video/mpeg");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->command, "mpv %s");
  EXPECT_EQ(v->suffixes, ".mpg .mpeg ");
  EXPECT_EQ(find_viewer("audio/wav"), nullptr);
  EXPECT_EQ(mime_table_count(), 8);
}

TEST_F(PrefsFile, FirstStartWritesTheBuiltInTypesAndHelpers) {
  file_delete(ini_path);
  profile_forget_cache();
  prefs_set_defaults();
  prefs_load();
  const char* types[] = {"text/html",   "image/jpeg", "image/gif", "audio/basic",
                         "audio/x-aiff", "image/png",  "text/plain"};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(profile_read_text(ini_path, "Viewers", "TYPE" + std::to_string(i), "?"), types[i]);
  EXPECT_FALSE(profile_has_key(ini_path, "Viewers", "TYPE7"));
  auto helpers = profile_read_section(ini_path, "Helpers");
  ASSERT_EQ(helpers.size(), 3u);
  EXPECT_EQ(helpers[0].first, "mailto");
  EXPECT_EQ(profile_read_text(ini_path, "Suffixes", "text/html", ""), ".htm .html");
  EXPECT_EQ(profile_read_text(ini_path, "Encodings", "text/html", ""), "8bit");
  EXPECT_EQ(profile_read_text(ini_path, "MIME Descriptions", "image/gif", ""), "GIF Images");
}

TEST_F(PrefsFile, GarbageAndOverlongValuesKeepDefaultsAndAreCut) {
  std::string junk = "\x01\x02[Main\n=\n[[[\n\xff\xfe garbage\n[Main]\nHome Page=" + std::string(5000, 'h') +
                     "\nAccept_Language_Header=" + std::string(100, 'l') + "\n" + std::string(1, '\0') +
                     "\n[Fonts]\nMain=" + std::string(200, 'f') + "\n";
  load(junk);
  EXPECT_EQ(prefs.home_page.size(), 1023u);
  EXPECT_EQ(prefs.accept_language.size(), 30u);
  EXPECT_EQ(prefs.font_main.size(), 62u);
  EXPECT_EQ(prefs.max_connections, 5);
  EXPECT_EQ(prefs.default_charset, "iso-8859-1");
}

TEST_F(PrefsFile, WindowPositionOffScreenFallsBackToTheDefaultPosition) {
  load("[Document Windows]\nwidth=640\nheight=480\nx=-20\ny=10\n");
  EXPECT_EQ(prefs.window_width, 640);
  EXPECT_EQ(prefs.window_x, USE_DEFAULT_POSITION);
  EXPECT_EQ(prefs.window_y, 0);
  load("[Document Windows]\nwidth=300\nheight=200\n");
  EXPECT_EQ(prefs.window_x, 300);  // a missing x defaults to the width
  EXPECT_EQ(prefs.window_y, 200);
}

}  // namespace
