// Pages of today as tarvo-render draws them from a real nginx: the same
// text written in UTF-8, as references, in Windows-1252, declared by the
// server, by a META or not at all, with and without a style sheet, must
// come out as the same pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/picture.h"
#include "support/nginx.h"
#include "support/platform_env.h"

// LeakSanitizer calls this hook by its fixed name when it is linked in, and drops reports whose
// stack passes through a module matching libfontconfig. It is weak so that a strong definition
// elsewhere wins instead of clashing at link time.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// The text of the pages: typographic quotes, dashes, a pilcrow, an
// ellipsis, a bullet list, accented and Greek letters, a euro sign.
const std::string BODY_UTF8 =
    "<h1>Caf\xc3\xa9 \xe2\x80\x94 \xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1</h1>\n"
    "<p>\xe2\x80\x9cQuoted\xe2\x80\x9d and \xe2\x80\x98single\xe2\x80\x99 \xe2\x80\x93 then\xe2\x80\xa6 "
    "\xc2\xb6 costs 5 \xe2\x82\xac.\n"
    "<ul><li>na\xc3\xafve<li>\xc3\x85ngstr\xc3\xb6m</ul>\n";
// Must stay the same text as BODY_UTF8 character for character, since the two pages are compared
// by pixels. Decimal and hexadecimal forms are mixed so that both are read: &#8364; is U+20AC, the
// bytes e2 82 ac above.
const std::string BODY_REFERENCES =
    "<h1>Caf&#233; &#x2014; &#922;&#945;&#955;&#951;&#956;&#941;&#961;&#945;</h1>\n"
    "<p>&#8220;Quoted&#8221; and &#x2018;single&#x2019; &#8211; then&#8230; &#182; costs 5 &#8364;.\n"
    "<ul><li>na&#239;ve<li>&#197;ngstr&#246;m</ul>\n";
// The same without the Greek, as Windows-1252 bytes.
const std::string LATIN_UTF8 =
    "<h1>Caf\xc3\xa9 \xe2\x80\x94 ok</h1>\n<p>\xe2\x80\x9cQuoted\xe2\x80\x9d \xe2\x80\x93 then\xe2\x80\xa6 "
    "\xc2\xb6 5 \xe2\x82\xac \xe2\x80\xa2 na\xc3\xafve\n";
// A \x escape takes in every hex digit after it, so a letter from a to f must not follow one
// directly; split the literal there if the text changes.
const std::string LATIN_1252 = "<h1>Caf\xe9 \x97 ok</h1>\n<p>\x93Quoted\x94 \x96 then\x85 \xb6 5 \x80 \x95 na\xefve\n";
// The tags inside the CSS string and the script would alter the picture if they were read as
// markup. The 3000 blanks push the first non-ASCII byte of the body far from the start, so the
// character set has to be found late in the page.
const std::string STYLE_SHEET =
    "<style type=\"text/css\">\nbody { font-family: serif; margin: 0 }\n"
    "p.note:before { content: \"<b>not drawn</b>\" }\n" + std::string(3000, ' ') + "\n</style>\n"
    "<script>document.write(\"<h1>nor this</h1>\");</script>\n";

NginxServer* nginx = nullptr;
std::string site;

// The unnamed stream closes at the end of the statement, so the page is on disk before the server
// starts. Binary mode keeps the bytes as given, and the folder must exist already.
void write_page(const std::string& name, const std::string& bytes) {
  std::ofstream(site + "/" + name, std::ios::binary) << bytes;
}

class UnicodePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_platform_init();
    site = test_temp_dir() + "/site";
    std::string declared = site + "/declared";
    ASSERT_EQ(system(("mkdir -p '" + declared + "' '" + site + "/latin'").c_str()), 0);
    // This page names no character set anywhere and is the picture the other BODY pages are held
    // against.
    write_page("utf8.html", "<html><head><title>t</title></head><body>" + BODY_UTF8);
    write_page("references.html", "<html><head><title>t</title></head><body>" + BODY_REFERENCES);
    write_page("meta.html", "<html><head><meta charset=\"utf-8\"><title>t</title></head><body>" + BODY_UTF8);
    write_page("meta_old.html",
               "<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"
               "<title>t</title></head><body>" + BODY_UTF8);
    write_page("styled.html", "<html><head><title>t</title>" + STYLE_SHEET + "</head><body>" + BODY_UTF8);
    write_page("latin_utf8.html", "<title>t</title>" + LATIN_UTF8);
    write_page("latin_1252.html", "<title>t</title>" + LATIN_1252);
    // The same bytes as latin_utf8.html in the folder above; only the charset the server sends for
    // this folder differs.
    write_page("declared/latin_utf8.html", "<title>t</title>" + LATIN_UTF8);
    write_page("latin/latin_1252.html", "<title>t</title>" + LATIN_1252);
    write_page("unknown_meta.html", "<meta charset=x-no-such-set><title>t</title>" + LATIN_1252);
    nginx = new NginxServer;
    // The server names a charset only where a test wants one.
    ASSERT_TRUE(nginx->start(site, "location /declared/ { charset utf-8; }\n"
                                   "location /latin/ { charset iso-8859-1; }\n"));
  }
  // Deleting the server here ends it while the rest of the program still stands, not during static
  // destruction.
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
};

// Pixels lie row by row from the top. A picture that failed to load gives 0 by 0 with no pixels,
// and two such shots compare equal.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Shot& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
  int count(uint32_t colour) const {
    int n = 0;
    for (uint32_t p : pixels) n += p == colour;
    return n;
  }
};

// Each call overwrites the same shot.png and copies its pixels out before returning. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
Shot render(const std::string& path) {
  Shot shot;
  std::string out = test_temp_dir() + "/shot.png";
  std::string cmd = std::string("'") + TARVO_BIN_DIR + "/tarvo-render' --width 480 --height 200 '" +
                    nginx->url(path) + "' '" + out + "' 2>/dev/null";
  // The exit status matters by itself: a picture left by an earlier call could still load after a
  // failed run.
  EXPECT_EQ(system(cmd.c_str()), 0) << path;
  Picture* picture = picture_load(out);
  EXPECT_NE(picture, nullptr) << path;
  if (!picture) return shot;
  shot.width = picture_width(picture);
  shot.height = picture_height(picture);
  OffscreenBitmap* bitmap = offscreen_create(shot.width, shot.height);
  draw_picture(offscreen_context(bitmap), picture, 0, 0);
  // With y outside and x inside, pixel (3, 1) of a picture 480 wide lands at index 483.
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) shot.pixels.push_back(offscreen_pixel(bitmap, x, y));
  offscreen_free(bitmap);
  picture_free(picture);
  return shot;
}

TEST_F(UnicodePages, Utf8AndNumericReferencesDrawTheSamePixels) {
  Shot typed = render("/utf8.html");
  // An empty shot has no pixels[0] to read below.
  ASSERT_GT(typed.width, 0);
  Shot background_only = typed;
  // A copy filled with the first pixel stands for a blank page; without this check two blank pages
  // would pass as equal.
  std::fill(background_only.pixels.begin(), background_only.pixels.end(), typed.pixels[0]);
  EXPECT_FALSE(typed == background_only) << "the page has text";
  EXPECT_TRUE(render("/references.html") == typed);
}

TEST_F(UnicodePages, UndeclaredUtf8DrawsLikeTheDeclaredPage) {
  Shot undeclared = render("/utf8.html");
  EXPECT_TRUE(render("/meta.html") == undeclared);
  EXPECT_TRUE(render("/meta_old.html") == undeclared);
}

TEST_F(UnicodePages, AStyleSheetAtTheTopIsNotDrawn) {
  EXPECT_TRUE(render("/styled.html") == render("/utf8.html"));
}

TEST_F(UnicodePages, Windows1252PagesDrawTheirCharactersAsBefore) {
  Shot utf8 = render("/latin_utf8.html");
  EXPECT_TRUE(render("/latin_1252.html") == utf8) << "undeclared, read as Windows-1252";
  // In ISO-8859-1 proper, 0x97 is a control character. The pictures agree only if that label is
  // read as Windows-1252, where it is the long dash.
  EXPECT_TRUE(render("/latin/latin_1252.html") == utf8) << "declared ISO-8859-1";
  EXPECT_TRUE(render("/declared/latin_utf8.html") == utf8) << "declared UTF-8";
  EXPECT_TRUE(render("/unknown_meta.html") == utf8) << "a META naming no known set is passed over";
}

}  // namespace
