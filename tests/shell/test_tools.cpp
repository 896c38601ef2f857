// The headless tools as an operator runs them from a shell: local paths
// as the browser's command line takes them, the browser's preferences file,
// and the bytes exactly as they arrived.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/png.h"
#include "support/platform_env.h"
#include "support/script_server.h"

namespace {

// The status stays -1 when the tool could not be started or did not exit normally, so it cannot be
// mistaken for success.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs a tool of the build in `dir` with a configuration folder of its own.
ToolRun run_tool(const std::string& dir, const std::string& config, const std::string& args) {
  // The change of folder lets relative paths in `args` resolve against `dir`. `args` must begin
  // with the tool's name, since it is joined straight to the program folder. Leak detection is off
  // so that a sanitizer build does not turn a leak report into a failing exit code.
  std::string cmd = "cd '" + dir + "' && XDG_CONFIG_HOME='" + config +
                    "' QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 timeout 120 " TARVO_BIN_DIR "/" + args +
                    " 2>/dev/null";
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  // Output is appended by count, not as a C string, so zero bytes and carriage returns reach the
  // comparison unchanged.
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

class Tools : public ::testing::Test {
 protected:
  // Folder and file names contain blanks on purpose, to test how paths are taken. Each stream is a
  // temporary that closes at the end of its statement, so the files are complete before a tool
  // runs.
  void SetUp() override {
    dir = test_temp_dir();
    config = test_temp_dir();
    std::filesystem::create_directories(dir + "my pages");
    std::ofstream(dir + "my pages/a b.txt", std::ios::binary) << "one\r\ntwo\n";
    // Holds all three line endings, CR LF, a lone CR and a lone LF, for the --text case.
    std::ofstream(dir + "my pages/lines.htm", std::ios::binary) << "<P>one\r\ntwo\rthree\n";
    std::ofstream(dir + "my pages/a b.htm", std::ios::binary) << "<HTML><BODY BGCOLOR=\"#00FF00\">Hi</BODY></HTML>";
  }
  std::string dir, config;
};

TEST_F(Tools, FetchTakesLocalPathsAndPrintsTheBytesAsTheyArrived) {
  struct Case {
    const char* args;
    const char* bytes;
  };
  // Only --text changes the bytes: its three kinds of line ending all come out as LF, while the
  // <P> tag stays. With --raw or no option the output equals the file.
  const Case cases[] = {
      {"tarvo-fetch --quiet 'my pages/a b.txt'", "one\r\ntwo\n"},
      {"tarvo-fetch --quiet --raw 'my pages/a b.txt'", "one\r\ntwo\n"},
      {"tarvo-fetch --quiet 'my pages/lines.htm'", "<P>one\r\ntwo\rthree\n"},
      {"tarvo-fetch --quiet --text 'my pages/lines.htm'", "<P>one\ntwo\nthree\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = run_tool(dir, config, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.bytes);
  }
  // An absolute path with a blank, too.
  ToolRun r = run_tool("/", config, "tarvo-fetch --quiet '" + dir + "my pages/a b.txt'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "one\r\ntwo\n");
}

TEST_F(Tools, FetchReadsThePreferencesFile) {
  std::filesystem::create_directories(config + "tarvo");
  std::ofstream(config + "tarvo/Tarvo.ini") << "[Main]\nAccept_Language_Header=fi, en\nDisable_KeepAlive=yes\n";
  ScriptServer server;
  ASSERT_TRUE(server.start_case("ok"));
  ToolRun r = run_tool(dir, config, "tarvo-fetch --quiet " + server.url("/x"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<P>fine</P>");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The line breaks on both sides make this match the whole header line, not part of a longer
  // value.
  EXPECT_NE(requests[0].find("\r\nAccept-Language: fi, en\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Keep-Alive"), std::string::npos) << requests[0];
}

TEST_F(Tools, FetchHelpNamesEveryOption) {
  ToolRun r = run_tool(dir, config, "tarvo-fetch --help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--raw", "--text", "--quiet", "--out", "--download", "URL-OR-PATH"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(Tools, RenderTakesALocalPath) {
  ToolRun r = run_tool(dir, config, "tarvo-render --width 200 --height 100 'my pages/a b.htm' 'my pages/shot.png'");
  EXPECT_EQ(r.status, 0);
  struct stat st;
  // The output path was relative too, so the picture must appear under `dir`. The size check
  // catches a file that was created but left empty.
  ASSERT_EQ(stat((dir + "my pages/shot.png").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
}

// The pixels of a picture the tool wrote that are not the page's green,
// and of those the dark ones (text).
struct Marks {
  // Every dark pixel is counted in not_page as well, since its green is far below the page's.
  int not_page = 0, dark = 0;
  std::vector<uint8_t> pixels;
};
Marks marks_of(const std::string& png) {
  std::ifstream in(png, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Marks m;
  int width = 0, height = 0;
  bool alpha = false;
  // If no pixels come back, the loop is skipped and both counts stay zero.
  m.pixels = decode_png_buffer(file.data(), file.size(), width, height, alpha);
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, a width
  // of 300 needs exactly 900.
  size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  for (int y = 0; y < height && !m.pixels.empty(); ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &m.pixels[size_t(y) * stride + size_t(x) * 3];
      // Allows each channel to be up to 8 away from pure green before a pixel counts as a mark.
      if (p[0] > 8 || p[1] < 247 || p[2] > 8) ++m.not_page;
      if (p[0] < 80 && p[1] < 80 && p[2] < 80) ++m.dark;
    }
  return m;
}

TEST_F(Tools, RenderDrawsFormControlsInTheirState) {
  const char* page = "<BODY BGCOLOR=\"#00FF00\"><FORM><INPUT TYPE=submit VALUE=\"Send it\"> <INPUT TYPE=checkbox%s>";
  char text[256];
  // The same suffix goes into the markup and the file name, giving form.htm and "form
  // CHECKED.htm", which differ in nothing but the box's state.
  for (const char* checked : {"", " CHECKED"}) {
    snprintf(text, sizeof text, page, checked);
    std::ofstream(dir + "my pages/form" + checked + ".htm", std::ios::binary) << text;
  }
  ASSERT_EQ(run_tool(dir, config, "tarvo-render --width 300 --height 80 'my pages/form.htm' off.png").status, 0);
  ASSERT_EQ(run_tool(dir, config, "tarvo-render --width 300 --height 80 'my pages/form CHECKED.htm' on.png").status, 0);
  Marks off = marks_of(dir + "off.png"), on = marks_of(dir + "on.png");
  // Without this check a picture that failed to decode could pass for one that differs from the
  // other.
  ASSERT_FALSE(off.pixels.empty());
  // The button's face and frame, and its label.
  EXPECT_GT(off.not_page, 500);
  EXPECT_GT(off.dark, 20);
  // The check box shows its mark.
  EXPECT_NE(off.pixels, on.pixels);
}

}  // namespace
