/*
 * Checks the address and header-text helpers, from joining and splitting addresses to escaping,
 * caseless comparison, field reading and turning file paths into addresses. Larger sets of cases
 * sit in tables whose loop prints the input that failed. Helpers that take a mutable char pointer
 * get a local array, since a string literal may not be written to. The tests share only the
 * constant parse table, so their order does not matter.
 */
#include "core/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ParseCase {
  const char* name;
  const char* related;
  int wanted;
  const char* expected;
};

const ParseCase parse_cases[] = {
    {"http://host", "", URL_ALL, "http://host/"},
    {"http://Host:80/a", "", URL_ALL, "http://Host/a"},
    {"http://host:8080/a", "", URL_ALL, "http://host:8080/a"},
    {"HTTP://host:80/", "", URL_ALL, "HTTP://host:80/"},
    {"gopher://g:70/1x", "", URL_ALL, "gopher://g/1x"},
    {"https://h:443/a", "", URL_ALL, "https://h/a"},
    {"https://h:8443/a", "", URL_ALL, "https://h:8443/a"},
    {"https://h:80/a", "", URL_ALL, "https://h:80/a"},
    {"http://h:443/a", "", URL_ALL, "http://h:443/a"},
    {"b/c", "https://h/x/y", URL_ALL, "https://h/x/b/c"},
    {"http://other/p", "https://h/x", URL_ALL, "http://other/p"},
    {"gopher://g:7070/", "", URL_ALL, "gopher://g:7070/"},
    {"b/c", "http://h/x/y?q", URL_ALL, "http://h/x/b/c"},
    {"../c", "http://h/x/y/z", URL_ALL, "http://h/x/c"},
    {"../../c", "http://h/x/y", URL_ALL, "http://h/c"},
    {"../../../c", "http://h/x", URL_ALL, "http://h/../../c"},
    {"#top", "http://h/p", URL_ALL, "http://h/p#top"},
    {"http://h/q", "http://h/p#s", URL_ALL, "http://h/q#s"},
    {"ftp://other/f", "http://h/p", URL_ALL, "ftp://other/f"},
    {"http://h/a", "", URL_PATH | URL_PUNCT, "/a"},
    {"http://h/a", "", URL_HOST, "h"},
    {"http://h/a", "", URL_SCHEME, "http"},
    {"http://h/a#z", "", 27, "http://h#z"},
    {"http://h/a", "", 25, "http://h"},
    {"x", "", URL_PATH, "x"},
    {"news:", "", URL_PATH, "/"},
    {"http://h?x", "", URL_HOST, "h?x"},
    {"http://h?x", "", URL_ALL, "http://h?x/"},
    {"/abs", "http://h/x/y", URL_ALL, "http://h/abs"},
    {"//other/p", "http://h/x/y", URL_ALL, "http://other/p"},
    {"c", "http://h", URL_ALL, "http://h/c"},
    {"", "http://h/x", URL_ALL, "http://h/x"},
    {"", "", URL_ALL, "/"},
    {"a:b:c", "", URL_ALL, "a:c"},
    {"localhost:8080/x", "", URL_ALL, "localhost:8080/x"},
    {"x#a#b", "", URL_ALL, "x#a"},
    {"./d", "http://h/x/y", URL_ALL, "http://h/x/d"},
    {"http://user:pw@h:80/", "", URL_ALL, "http://user:pw@h/"},
    // The slash that makes "http://host" a path goes before the anchor.
    {"http://host#frag", "", URL_ALL, "http://host/#frag"},
};

TEST(UrlParse, EdgeCases) {
  for (const ParseCase& c : parse_cases) {
    EXPECT_EQ(url_parse(c.name, c.related, c.wanted), c.expected)
        << "name '" << c.name << "' base '" << c.related << "' wanted " << c.wanted;
  }
}

TEST(UrlParse, NullInputsCountAsEmpty) {
  EXPECT_EQ(url_parse(nullptr, nullptr, URL_ALL), "/");
  EXPECT_EQ(url_parse(static_cast<const char*>(nullptr), "http://h/p", URL_ALL), "http://h/p");
}

TEST(UrlParse, LongInputsAreCutAt1024) {
  // 9 + 5000 characters go in and exactly URL_MAX come back with the start intact, so the cut
  // takes the tail.
  std::string longpath = "http://h/" + std::string(5000, 'a');
  std::string r = url_parse(longpath, "", URL_ALL);
  EXPECT_EQ(r.size(), URL_MAX);
  EXPECT_EQ(r.substr(0, 9), "http://h/");

  // The base and the link each fill 1024; the joined result still stops there.
  std::string base = "http://h/" + std::string(1100, 'b') + "/";
  std::string rel(3000, 'c');
  r = url_parse(rel, base, URL_ALL);
  EXPECT_EQ(r.size(), URL_MAX);

  // A cut input that loses its anchor and slashes does not overrun.
  std::string hashes(4096, '#');
  EXPECT_LE(url_parse(hashes, hashes, URL_ALL).size(), URL_MAX);
}

TEST(UrlParse, StopsAtNul) {
  // The length 15 counts 10 characters, the NUL and "evil"; without it the constructor would stop
  // at the NUL and the test would prove nothing.
  std::string with_nul("http://h/a\0evil", 15);
  EXPECT_EQ(url_parse(std::string_view(with_nul), "", URL_ALL), "http://h/a");
}

TEST(UrlSplit, Parts) {
  char text[] = "http://u@h:1/p/q?r#s#t";
  UrlParts parts;
  url_split(text, &parts);
  EXPECT_STREQ(parts.scheme, "http");
  EXPECT_STREQ(parts.host, "u@h:1");
  // The absolute path comes without its leading slash and keeps the query, since only the number
  // sign starts an anchor. A second number sign ends the anchor, so "t" is lost.
  EXPECT_STREQ(parts.absolute, "p/q?r");
  EXPECT_EQ(parts.relative, nullptr);
  EXPECT_STREQ(parts.anchor, "s");

  char rel[] = "a/b";
  url_split(rel, &parts);
  // The same struct is used again, so these nulls show that url_split clears what the previous
  // call left.
  EXPECT_EQ(parts.scheme, nullptr);
  EXPECT_EQ(parts.host, nullptr);
  EXPECT_STREQ(parts.relative, "a/b");

  char empty_rest[] = "mailto:";
  url_split(empty_rest, &parts);
  EXPECT_STREQ(parts.scheme, "mailto");
  EXPECT_EQ(parts.relative, nullptr);
  EXPECT_EQ(parts.absolute, nullptr);
}

TEST(UrlSimplify, Cases) {
  // Each pair is input and result. Removal repeats: "/a/b/../../c" becomes "/a/../c", then "/c". A
  // ".." needs a segment with a slash before it to remove, so "/a/../../b" ends as "/../b" and
  // "a/../b" is unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b", "/a/b"},         {"/a/b/..", "/a"},        {"/a/../../b", "/../b"},
      {"a/././b", "a/./b"},       {"a/../b", "a/../b"},     {"/..", "/.."},
      {"/a/..", "/"},             {"", ""},                 {"../../x", "../../x"},
      {"http://h/x/../y", "http://h/y"}, {"/a/b/../../c", "/c"}, {"/a/b/.", "/a/b"},
  };
  for (const auto& [in, out] : cases) {
    std::string s = in;
    url_simplify(s);
    EXPECT_EQ(s, out) << "simplifying '" << in << "'";
  }
}

TEST(UrlEscape, ClassesAndKeep) {
  EXPECT_EQ(url_escape("a b+c/d", ESC_XPALPHA), "a%20b+c%2Fd");
  EXPECT_EQ(url_escape("a b+c/d", ESC_PATH), "a%20b+c/d");
  EXPECT_EQ(url_escape("a+b", ESC_XALPHA), "a%2Bb");
  EXPECT_EQ(url_escape("a|b:c", ESC_PATH, '|'), "a|b%3Ac");
  EXPECT_EQ(url_escape("*-.@_AZaz09", ESC_XALPHA), "*-.@_AZaz09");
  // Bytes from 0x80 up must count as unsigned, or the hex digits would come out wrong.
  EXPECT_EQ(url_escape("\x7F\x80\xFF\t", ESC_PATH), "%7F%80%FF%09");
  EXPECT_EQ(url_escape(std::string_view("\0", 1), ESC_PATH), "%00");
  EXPECT_EQ(url_escape(static_cast<const char*>(nullptr), ESC_PATH), "");
}

TEST(UrlEscape, EveryPrintableCharacterHasItsClass) {
  // The expected masks rely on the class bits being 1, 2 and 4: 7 passes in all three, '+' with 6
  // in all but ESC_XALPHA, and '/' with 4 in ESC_PATH alone.
  const std::string all7 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-.@_";
  for (int c = 0x20; c < 0x80; ++c) {
    std::string one(1, char(c));
    int expected = 0;
    if (all7.find(char(c)) != std::string::npos) expected = 7;
    else if (c == '+') expected = 6;
    else if (c == '/') expected = 4;
    for (int bit : {ESC_XALPHA, ESC_XPALPHA, ESC_PATH}) {
      bool passes = url_escape(one, bit) == one;
      EXPECT_EQ(passes, (expected & bit) != 0) << "character " << c << " class " << bit;
    }
  }
}

TEST(UrlUnescape, Cases) {
  // Digits are not checked: with 'z' counted as 35, 35 * 16 + 35 = 595, whose low byte is 0x53. A
  // missing second digit counts as 0, so "%4" is 0x40, and a decoded NUL ends the text.
  const std::pair<std::string, std::string> cases[] = {
      {"%41%2f", "A/"},
      {"%zz", "\x53"},
      {"a%", "a%"},
      {"%4", "@"},
      {"100%25", "100%"},
      {"plain", "plain"},
      {"x%00y", "x"},
  };
  for (const auto& [in, out] : cases) {
    std::string s = in;
    EXPECT_EQ(url_unescape(s), out) << "unescaping '" << in << "'";
    // The buffer is filled from the input, not from s, which is already decoded; the pointer form
    // also needs the NUL added.
    std::vector<char> buf(in.begin(), in.end());
    buf.push_back('\0');
    EXPECT_STREQ(url_unescape(buf.data()), out.c_str());
  }
}

TEST(CompareNocase, Ordering) {
  EXPECT_EQ(compare_nocase("Content-Type", "content-type"), 0);
  EXPECT_LT(compare_nocase("abc", "abd"), 0);
  EXPECT_EQ(compare_nocase("abc", "ab"), 1);
  EXPECT_EQ(compare_nocase("ab", "abc"), -1);
  EXPECT_EQ(compare_nocase(nullptr, ""), 0);
  EXPECT_EQ(compare_nocase_n("HTTP/1.0", "http/1.1", 5), 0);
  // The result is the difference at the first mismatch: the end of "ab" against 'c' gives 0 - 'c'.
  EXPECT_EQ(compare_nocase_n("ab", "abc", 3), -'c');
  EXPECT_EQ(compare_nocase_n("AB", "abc", 2), 0);
  EXPECT_EQ(compare_nocase_n("ab", "ab", 10), 0);
  EXPECT_EQ(compare_nocase_n("x", "y", 0), 0);
}

TEST(NextField, Fields) {
  char line[] = "  GET \"a \\\"b\" last";
  char* cursor = line;
  EXPECT_STREQ(next_field(&cursor), "GET");
  // A backslash keeps the quote after it from ending the field, and stays in the result.
  EXPECT_STREQ(next_field(&cursor), "a \\\"b");
  EXPECT_STREQ(next_field(&cursor), "last");
  EXPECT_EQ(next_field(&cursor), nullptr);
  EXPECT_EQ(next_field(&cursor), nullptr);

  char open_quote[] = "\"never closed";
  cursor = open_quote;
  EXPECT_STREQ(next_field(&cursor), "never closed");
  EXPECT_EQ(next_field(&cursor), nullptr);

  // The backslash is the last character, so skipping the one after it would run past the
  // terminator.
  char trailing_backslash[] = "\"ends\\";
  cursor = trailing_backslash;
  EXPECT_STREQ(next_field(&cursor), "ends\\");

  std::string_view v = " one \"two three\"  ";
  std::string f;
  ASSERT_TRUE(next_field(&v, &f));
  EXPECT_EQ(f, "one");
  ASSERT_TRUE(next_field(&v, &f));
  EXPECT_EQ(f, "two three");
  EXPECT_FALSE(next_field(&v, &f));
}

TEST(TrimSpace, BothEnds) {
  char text[] = " \t\r\nmiddle part \r\n";
  EXPECT_STREQ(trim_space(text), "middle part");
  EXPECT_EQ(trim_space(std::string_view("\t x \n")), "x");
  char blank[] = "   ";
  EXPECT_STREQ(trim_space(blank), "");
}

TEST(PathToUrl, DriveAndLinuxPaths) {
  EXPECT_EQ(path_to_url("C:\\DIR\\A B.HTM"), "file:///C|/DIR/A%20B.HTM");
  EXPECT_EQ(path_to_url("/srv/My Pages/a.htm"), "file:///srv/My%20Pages/a.htm");
  // Both the colon and the bar become a bar, and '#' must be escaped or it would start an anchor.
  EXPECT_EQ(path_to_url("/a:b|c#d"), "file:///a|b|c%23d");
  // A drive-style address comes back to the same file through url_parse.
  EXPECT_EQ(url_parse(path_to_url("C:\\x\\y.htm"), "", URL_PATH | URL_PUNCT), "/C|/x/y.htm");
}

TEST(ResolveLink, ProgramLinksOnLocalPages) {
  // On a local page a link whose first word ends in .exe is put at the root, not in the page's
  // folder, and the space before its arguments stays unescaped.
  EXPECT_EQ(resolve_link("run.exe -x", "file:///C|/pages/page.htm"), "file:///run.exe -x");
  EXPECT_EQ(resolve_link("prog.exe", "http://h/p"), "http://h/prog.exe");
  EXPECT_EQ(resolve_link("  RUN.EXE", "FILE:///C|/p/q.htm"), "FILE:///RUN.EXE");
  EXPECT_EQ(resolve_link("file:///x/run.exe", "file:///C|/p/q.htm"), "file:///x/run.exe");
  // ".exe" inside a name is no program.
  EXPECT_EQ(resolve_link("a.exercise", "file:///p/q.htm"), "file:///p/a.exercise");
  EXPECT_EQ(resolve_link("  b.htm \r\n", "http://h/x/y"), "http://h/x/b.htm");
  EXPECT_EQ(resolve_link(nullptr, "http://h/x/y"), "http://h/x/y");
}

}  // namespace
