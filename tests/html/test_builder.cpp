// The document builder: small pages against golden dumps, and the edge
// cases of white space, styles, fonts, lists, images, colours and tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/dump.h"
#include "html/font_cache.h"
#include "load/charset.h"
#include "load/request.h"
#include "load/stream.h"
#include "platform/draw.h"
#include "core/browser_window.h"
#include "support/golden.h"
#include "support/platform_env.h"

namespace fs = std::filesystem;

// The toolkit's font library keeps a cache for the life of the process; it
// is not ours to free. Weak, so a shared definition in the support library
// takes its place.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr const char* PAGE_URL = "http://test.example/dir/page.html";

// Runs the whole path from bytes to a finished Document, with neither a window nor a request. A
// block of 0 means the page goes in as one piece; otherwise it is cut every so many bytes, the
// last piece being what is left, so 10 bytes with a block of 7 arrive as 7 and 3. Cuts fall
// anywhere, inside tags and references too.
std::unique_ptr<Document> build(const std::string& html, size_t block = 0) {
  auto d = std::make_unique<Document>(PAGE_URL);
  HtmlSink* s = html_sink_new(nullptr, d.get(), nullptr);
  SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, s, 0);
  // The step of the loop below must not be 0, so an empty page, which feeds no block at all, still
  // gets a step of 1.
  if (block == 0) block = html.size() ? html.size() : 1;
  for (size_t i = 0; i < html.size(); i += block)
    sgml_parse_block(p, html.data() + i, int32_t(std::min(block, html.size() - i)));
  // What the parser still holds reaches the Document only here, so the end comes before the
  // Document is handed out.
  sgml_parser_end(p);
  return d;
}

// The chain as "KIND" words, text runs as their text in quotes, written
// in the Windows Latin-1 page so the cases read as the bytes of a page.
std::string flow(const Document& d) {
  // The order is that of the next links, not of the elements vector, and the walk stops at EK_END,
  // which is never printed. Neighbouring runs are printed apart, so the result shows where the
  // builder started a new run as well as the words: a&amp;b gives "a" "&b", not "a&b".
  std::string out;
  for (int32_t i = d.first(); i != NO_ELEMENT; i = d.elements[size_t(i)].next) {
    const Element& e = d.elements[size_t(i)];
    if (e.kind == EK_END) break;
    if (!out.empty()) out += ' ';
    if (e.kind == EK_TEXT)
      out += '"' + text_encode(d.pool.copy_out(e.text, e.text_length), CHARSET_WINDOWS_1252) + '"';
    else if (e.kind == EK_SPACE)
      out += "SPACE" + std::to_string(e.count);
    else
      out += element_kind_name(e.kind);
  }
  return out;
}

// The pointers lead into d.elements, so they hold only while the Document lives and its vector
// does not grow. Callers keep the Document in a variable of its own next to the result.
std::vector<const Element*> of_kind(const Document& d, uint8_t kind) {
  std::vector<const Element*> out;
  for (int32_t i = d.first(); i != NO_ELEMENT; i = d.elements[size_t(i)].next)
    if (d.elements[size_t(i)].kind == kind) out.push_back(&d.elements[size_t(i)]);
  return out;
}

// Works for images as well as text runs: an image keeps its ALT text, or "(Image)" without one, in
// the same two fields. The bytes come back as UTF-8, unlike those in flow().
std::string text_of(const Document& d, const Element* e) { return d.pool.copy_out(e->text, e->text_length); }

// ------------------------------------------------------------ golden pages

const fs::path GOLDEN_DIR = fs::path(TARVO_SOURCE_DIR) / "tests/html/golden";

// The parameter is the path of one page, so each golden page is a test case of its own and fails
// by itself.
class Golden : public ::testing::TestWithParam<fs::path> {};

TEST_P(Golden, PageMatchesItsDump) {
  // The callback turns the page's text into the dump that is held against the golden file. It
  // builds the page twice on the way, and only the dump of the whole-page build is returned.
  check_golden_page(GetParam(), [](const std::string& html, const fs::path& page) {
    // The temporary Document lives to the end of the full expression, long enough for the dump to
    // be made into a string of its own.
    std::string got = dump_document(build(html).get());
    // Blocks of any size give the same Document.
    EXPECT_EQ(dump_document(build(html, 7).get()), got) << page;
    return got;
  });
}
INSTANTIATE_TEST_SUITE_P(Pages, Golden, ::testing::ValuesIn(golden_pages(GOLDEN_DIR)), golden_case_name);

// The cases above come from whatever golden_pages finds, so pages that go missing would take their
// tests with them and nothing would fail. This count notices that.
TEST(GoldenFolder, HoldsThePages) { EXPECT_GE(golden_pages(GOLDEN_DIR).size(), 12u); }

// ------------------------------------------------------------ white space

struct FlowCase {
  // Fed to build() as one block, so these cases say nothing about pages cut into pieces; the
  // golden pages do that.
  const char* html;
  // Must match the output of flow() to the letter: one blank between words, text in quotes and in
  // Windows-1252 bytes, and the count directly after SPACE.
  const char* flow;
};
class Flow : public ::testing::TestWithParam<FlowCase> {};
// The page is printed on failure because the generated case names carry only an index into the
// table.
TEST_P(Flow, Elements) { EXPECT_EQ(flow(*build(GetParam().html)), GetParam().flow) << GetParam().html; }

// To add a case, write the chain as flow() prints it. A hex escape in C++ swallows every hex digit
// that follows, so "\x95" for the bullet and "\xa0" for the hard blank need a character after them
// that is not one, as the quote and the y are here. Adjacent literals are joined by the compiler,
// so a long row may be split, but its blank must stay inside one of the halves.
const FlowCase FLOW_CASES[] = {
    {"a  b", "\"a b\""},
    {"a \t\r\n b", "\"a b\""},
    {"a<br>  b", "\"a\" BREAK \"b\""},
    // Blanks on both sides of a font change are one; a picture between
    // them keeps both.
    {"see <font size=-1><b>INVOCATION</b>\n\n</font>\nbelow", "\"see \" \"INVOCATION\" \" \" \"below\""},
    {"<a href=x>link </a> <b> b</b>", "\"link \" \"b\""},
    {"a <img src=i.gif> b", "\"a \" IMAGE \" b\""},
    {"a <b>&amp; </b> c", "\"a \" \"& \" \"c\""},
    {"<pre>a  b\n c\n</pre>", "BREAK SPACE1 \"a  b\" BREAK \" c\" BREAK BREAK SPACE1"},
    {"<pre>a\r\nb\n\rc\rd</pre>", "BREAK SPACE1 \"a\" BREAK \"b\" BREAK \"c\" BREAK \"d\" BREAK SPACE1"},
    {"<pre>a\tb</pre>", "BREAK SPACE1 \"a\" TAB \"b\" BREAK SPACE1"},
    // A code block stands apart from what is around it; the line end
    // right after its start tag is not a line of it.
    {"<pre>a</pre><pre>b</pre>", "BREAK SPACE1 \"a\" BREAK SPACE1 SPACE1 \"b\" BREAK SPACE1"},
    {"<pre>\nx</pre>", "BREAK SPACE1 \"x\" BREAK SPACE1"},
    {"<pre>\r\nx</pre>", "BREAK SPACE1 \"x\" BREAK SPACE1"},
    {"<pre>\n\nx</pre>", "BREAK SPACE1 BREAK \"x\" BREAK SPACE1"},
    {"<pre><b>\nx</b></pre>", "BREAK SPACE1 BREAK \"x\" BREAK SPACE1"},
    // References close the run they follow.
    {"a&amp;b", "\"a\" \"&b\""},
    {"x&nbsp;y", "\"x\" \"\xa0y\""},
    // Headings: a break and their blank lines around.
    {"a<h1>T</h1>b", "\"a\" BREAK SPACE1 \"T\" BREAK SPACE1 \"b\""},
    {"<blockquote>q</blockquote>", "BREAK INDENT \"q\" BREAK OUTDENT"},
    // Blanks while a style change waits are dropped.
    {"<h2>  x</h2>", "BREAK SPACE1 \"x\" BREAK SPACE1"},
    // Paragraphs and alignment.
    {"a<p>b<p align=center>c</p>d", "\"a\" SPACE1 \"b\" SPACE1 CENTER_ON \"c\" CENTER_OFF SPACE1 \"d\""},
    // A paragraph ends with a blank line too, so a definition's paragraph
    // stays with its own term; not right after a bullet.
    {"<dl><dt>t<dd><p>d</p><dt>u</dl>", "BREAK LIST_START BREAK \"t\" BREAK INDENT SPACE1 \"d\" SPACE1 BREAK OUTDENT \"u\" "
     "BREAK BREAK LIST_END"},
    {"<ul><li></p>x</ul>", "BREAK LIST_START BREAK \"\x95\" ITEM_START \"x\" BREAK ITEM_END BREAK LIST_END"},
    {"<p align=RIGHT>r<p>s", "SPACE1 RIGHT_ON \"r\" SPACE1 RIGHT_OFF \"s\""},
    {"<center>c</center>", "CENTER_ON \"c\" CENTER_OFF"},
    // Lists: OL numbers, UL bullets, items and their ends.
    {"<ol><li>a<li>b<li>c</ol>",
     "BREAK LIST_START BREAK \"1\" ITEM_START \"a\" BREAK ITEM_END \"2\" ITEM_START \"b\" BREAK ITEM_END \"3\" "
     "ITEM_START \"c\" BREAK ITEM_END BREAK LIST_END"},
    {"<ul><li>x</ul>", "BREAK LIST_START BREAK \"\x95\" ITEM_START \"x\" BREAK ITEM_END BREAK LIST_END"},
    {"<li>x", "\"x\""},
    {"<ul><li>x</ol></ul>y", "BREAK LIST_START BREAK \"\x95\" ITEM_START \"x\" BREAK ITEM_END BREAK LIST_END \"y\""},
    {"<dl><dt>t<dd>d<dd>e</dl>",
     "BREAK LIST_START BREAK \"t\" BREAK INDENT \"d\" BREAK \"e\" OUTDENT BREAK BREAK LIST_END"},
    // BR CLEAR.
    {"<br clear=left><br clear=right><br clear>",
     "BREAK CLEAR_LEFT BREAK CLEAR_RIGHT BREAK CLEAR_ALL"},
    // Comments and titles keep their text out of the flow, and so do style
    // sheets, scripts and templates; NOSCRIPT content is shown.
    {"<title>T</title><comment>c</comment>x", "\"x\""},
    {"<style>p { color: red }</style>x", "\"x\""},
    {"<script>document.write('<b>x</b>')</script>y<noscript>z</noscript>", "\"yz\""},
    {"<template><p>t<img src=i.gif></template>u", "\"u\""},
    {"a<style>b", "\"a\""},
    // XHTML empty tags.
    {"a<br/>b<hr/>", "\"a\" BREAK \"b\" RULE"},
    // Images only with SRC.
    {"<img alt=x>a", "\"a\""},
    {"<img src=i.gif>", "IMAGE"},
    // Forms.
    {"<form action=go><input name=q value=v><input type=submit></form>", "FORM_START INPUT_TEXT SUBMIT FORM_END"},
    {"<isindex>", "RULE \"This is a searchable index. Enter keyword(s): \" FORM_START INPUT_TEXT FORM_END RULE"},
    // Tables: an implicit row and cell, trimming of blanks.
    {"<table> <td> a </td> </table>", "TABLE_START CELL_START \"a \" CELL_END TABLE_END"},
    {"<table><tr><td>x<td>y</table>", "TABLE_START CELL_START \"x\" CELL_END CELL_START \"y\" CELL_END TABLE_END"},
    {"<td>x</td>", "\"x\""},
    {"<table>x</table>", "TABLE_START CELL_START \"x\" CELL_END TABLE_END"},
};
INSTANTIATE_TEST_SUITE_P(Table, Flow, ::testing::ValuesIn(FLOW_CASES));

// ------------------------------------------------------------ fonts and styles

TEST(Builder, FontSizesFollowBasefontAndClamp) {
  // With a base of 5, +1 gives 6. The rest are clamped to 1 through 7: 9 becomes 7, 0 becomes 1,
  // and -9 gives 5 - 9 = -4, which becomes 1 too. An absolute size such as 2 ignores the base.
  auto d = build("<basefont size=5><font size=+1>a</font><font size=9>b</font><font size=0>c</font>"
                 "<font size=-9>d</font><font size=2>e<font color=red>f</font></font>g");
  auto runs = of_kind(*d, EK_TEXT);
  // The count is an ASSERT because the lines below index the runs; with fewer runs they would read
  // past the end of the vector.
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(runs[0]->data.run.size, 6);
  EXPECT_EQ(runs[1]->data.run.size, 7);
  EXPECT_EQ(runs[2]->data.run.size, 1);
  EXPECT_EQ(runs[3]->data.run.size, 1);
  EXPECT_EQ(runs[4]->data.run.size, 2);
  EXPECT_EQ(runs[5]->data.run.size, 2) << "the inner FONT keeps the outer size";
  EXPECT_TRUE(runs[5]->flags & EF_COLOUR);
  // The last run stands outside every FONT, so both the size and the colour of the nested pair
  // must be gone: each end tag has to undo exactly one start.
  EXPECT_EQ(runs[6]->data.run.size, FONT_SIZE_NORMAL);
  EXPECT_FALSE(runs[6]->flags & EF_COLOUR);
}

TEST(Builder, HeadingStyleAndAttributes) {
  // Each letter is a run of its own, a to g at indexes 0 to 6, since every tag between them
  // changes the style or the font.
  auto d = build("<h1>a<b>b</b>c</h1>d<b>e</b>f<i>g</i>");
  auto runs = of_kind(*d, EK_TEXT);
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(runs[0]->style, STYLE_H1);
  EXPECT_EQ(runs[0]->data.run.font_flags, FF_BOLD | FF_HEADER);
  // Only the bold bit is compared: B inside a heading adds nothing new, and this line leaves the
  // other flags of that run open.
  EXPECT_EQ(runs[1]->data.run.font_flags & FF_BOLD, FF_BOLD);
  // Heading size 8 lies above the 7 at which FONT sizes are clamped, so the clamp must not be
  // applied to headings.
  EXPECT_EQ(runs[0]->data.run.size, 8);
  EXPECT_EQ(runs[3]->style, STYLE_NORMAL) << "text after H1 goes back to the enclosing style";
  EXPECT_EQ(runs[3]->data.run.font_flags, 0);
  EXPECT_EQ(runs[4]->data.run.font_flags, FF_BOLD);
  EXPECT_EQ(runs[5]->data.run.font_flags, 0) << "the end of B ends the bold run";
  EXPECT_EQ(runs[6]->data.run.font_flags, FF_ITALIC);
}

TEST(Builder, ThirtyTwoFontsAndListsAtMost) {
  std::string html;
  // Sizes cycle through 1 to 7 so that the run shows which FONT was the last to count. The 32nd
  // has i = 31, and 31 % 7 is 3, so its size is 4; the 40th, with i = 39, would give 5.
  for (int i = 0; i < 40; ++i) html += "<font size=" + std::to_string(1 + i % 7) + "><ul>";
  html += "x";
  // All 40 pairs are closed although only 32 were kept. The extra end tags must neither add
  // LIST_END elements nor upset the font that "y" gets afterwards.
  for (int i = 0; i < 40; ++i) html += "</ul></font>";
  html += "y";
  auto d = build(html);
  EXPECT_EQ(of_kind(*d, EK_LIST_START).size(), 32u);
  EXPECT_EQ(of_kind(*d, EK_LIST_END).size(), 32u);
  auto runs = of_kind(*d, EK_TEXT);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]->data.run.size, 1 + 31 % 7) << "the 32nd FONT is the last one kept";
  EXPECT_EQ(runs[1]->data.run.size, FONT_SIZE_NORMAL);
}

TEST(Builder, DeepNestingIsCut) {
  std::string html;
  // None of these is ever closed. One round is 47 bytes, so the page is about 4.7 million bytes,
  // and handling that recursed once for each level would be likely to run out of stack.
  for (int i = 0; i < 100000; ++i) html += "<blockquote><b><ol><font size=1><table><tr><td>";
  html += "deep";
  auto d = build(html);
  EXPECT_EQ(of_kind(*d, EK_LIST_START).size(), BUILDER_LIST_DEPTH);
  // Tables are not cut as lists are: all 100000 start elements stay in the chain, so later passes
  // over a Document must cope with that depth.
  EXPECT_EQ(of_kind(*d, EK_TABLE_START).size(), 100000u);
  // The limit grows with the input: 40 bytes for each byte of the page, here about 188 million.
  // State copied at every level would grow with the square of the depth and break it.
  EXPECT_LT(d->memory(), html.size() * 40);
}

// ------------------------------------------------------------ links and images

TEST(Builder, LinksAndNames) {
  auto d = build("<a href=\"sub/x.html\">x</a> <a href=\"#frag\">y</a> <a name=here>z</a>"
                 "<base href=\" http://other.example/b/ \"><a href=\"/abs\">w</a>");
  auto runs = of_kind(*d, EK_TEXT);
  // The blank between two anchors is a run of its own, so x is run 0 and y is run 2. The link
  // after BASE is taken from the back of the list, so its exact index does not matter.
  ASSERT_GE(runs.size(), 4u);
  EXPECT_TRUE(runs[0]->flags & EF_LINK);
  EXPECT_EQ(d->pool.copy_out(runs[0]->href, runs[0]->href_length), "http://test.example/dir/sub/x.html");
  // A link that is only a fragment stays as written and is not joined to the page's address.
  EXPECT_EQ(d->pool.copy_out(runs[2]->href, runs[2]->href_length), "#frag");
  int32_t named = find_named_element(d.get(), "here");
  ASSERT_GE(named, 0);
  EXPECT_EQ(text_of(*d, &d->elements[size_t(named)]), "z");
  // The whole name has to match; "her" is just the beginning of "here". No match is -1, so an
  // index must be checked before it is used.
  EXPECT_EQ(find_named_element(d.get(), "her"), -1);
  const Element* last = runs.back();
  // BASE applies to the links after it, and the blanks around its HREF are dropped before the
  // join.
  EXPECT_EQ(d->pool.copy_out(last->href, last->href_length), "http://other.example/abs");
}

TEST(Builder, IdsNameTheirTextLikeAnchors) {
  // Pages written today mark their targets with ID on any element.
  const struct {
    const char* page;
    // Looked up without a leading #, and the same lookup serves both ID and NAME.
    const char* id;
    const char* text;  // nullptr: no such target
  } cases[] = {
      {"<dl><dt id=\"binascii.crc_hqx\">crc_hqx()<dd>text</dl>", "binascii.crc_hqx", "crc_hqx()"},
      {"<div id=Introduction><p>Next: here</div>", "Introduction", "Next: here"},
      {"<section id=\"module-os\"><span id=\"index-0\"></span><h1>os</h1></section>", "module-os", "os"},
      {"<section id=\"module-os\"><span id=\"index-0\"></span><h1>os</h1></section>", "index-0", nullptr},
      {"<h2 id=top>Top</h2>", "top", "Top"},
      {"<p>x <a id=a1>one</a> <span id=s1>two</span>", "a1", "one"},
      {"<p>x <a id=a1>one</a> <span id=s1>two</span>", "s1", "two"},
      {"<a name=n id=i>both</a>", "n", "both"},
      {"<p id=\"\">empty id</p>", "", nullptr},
      {"<p id=pic><img src=a.gif alt=pic>", "pic", "pic"},
  };
  for (const auto& c : cases) {
    auto d = build(c.page);
    int32_t named = find_named_element(d.get(), c.id);
    // The empty id names nothing. Nor does index-0, whose SPAN closes before any text comes; the
    // heading text goes to the section around it, module-os.
    if (!c.text) {
      EXPECT_EQ(named, -1) << c.page;
      continue;
    }
    // An ASSERT returns from the whole test, so the first missing target also hides the cases
    // after it.
    ASSERT_GE(named, 0) << c.page << " #" << c.id;
    EXPECT_EQ(text_of(*d, &d->elements[size_t(named)]), c.text) << c.page;
  }
}

TEST(Builder, ImageAttributes) {
  auto d = build("<img src=a.gif><a href=x><img src=b.gif alt=\"B\"></a><img src=c.gif border=5 hspace=7 "
                 "vspace=1 align=left ismap><img src=d.gif align=middle dock=right usemap=\"#m\">");
  auto images = of_kind(*d, EK_IMAGE);
  ASSERT_EQ(images.size(), 4u);
  // The first image carries nothing but SRC and so pins the defaults: no border, "(Image)" as its
  // text and bottom alignment. The border of 2 on the next one comes only from the link around it.
  EXPECT_EQ(images[0]->border, 0);
  EXPECT_EQ(text_of(*d, images[0]), "(Image)");
  EXPECT_EQ(images[0]->align, ALIGN_BOTTOM);
  EXPECT_EQ(images[1]->border, 2) << "an image in a link without BORDER";
  EXPECT_EQ(text_of(*d, images[1]), "B");
  EXPECT_TRUE(images[1]->flags & EF_LINK);
  EXPECT_EQ(images[2]->border, 5);
  EXPECT_EQ(images[2]->data.image.hspace, 7);
  EXPECT_EQ(images[2]->data.image.vspace, 1);
  EXPECT_EQ(images[2]->align, ALIGN_LEFT);
  EXPECT_TRUE(images[2]->flags & EF_ISMAP);
  // DOCK=RIGHT wins over the ALIGN=MIDDLE of the same tag.
  EXPECT_EQ(images[3]->align, ALIGN_DOCK_RIGHT);
  EXPECT_TRUE(images[3]->flags & EF_USEMAP);
  // Two images stand at a side, the third through ALIGN and the fourth through DOCK, yet just one
  // entry is recorded.
  ASSERT_EQ(d->floats.size(), 1u);
}

TEST(Builder, ImageRequestsCarryTheSize) {
  struct Seen {
    std::string src;
    // The index of the image in d->elements. An index stays right when the vector grows during the
    // build, where a pointer would not.
    int32_t w, h, element;
  };
  // Static, so that the hook's lambda can reach it without a capture; clearing it keeps the test
  // right when it is run more than once in one process.
  static std::vector<Seen> seen;
  seen.clear();
  // The hooks are shared by the whole process, so every test that sets one puts the saved set
  // back.
  HtmlHooks saved = html_hooks;
  html_hooks.image_request = [](const char* src, int32_t w, int32_t h, Document*, int32_t element) -> ImageEntry* {
    seen.push_back({src, w, h, element});
    // A null entry lets the build go on without a real image; the element is still made, as the
    // check on its kind shows.
    return nullptr;
  };
  auto d = build("<img src=a.gif width=10 height=20><img src=/b.gif width=10><img src=c.gif width=0 height=5>");
  // Restored before the first ASSERT, which may leave the test early and would otherwise leave
  // this hook in place for later tests.
  html_hooks = saved;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].src, "http://test.example/dir/a.gif");
  EXPECT_EQ(seen[0].w, 10);
  EXPECT_EQ(seen[0].h, 20);
  EXPECT_EQ(d->elements[size_t(seen[0].element)].kind, EK_IMAGE);
  EXPECT_EQ(seen[1].src, "http://test.example/b.gif");
  // A size counts only when both halves are there and above zero. WIDTH=10 alone is asked for as
  // 0, and WIDTH=0 takes the HEIGHT=5 beside it down to 0.
  EXPECT_EQ(seen[1].w, 0);
  EXPECT_EQ(seen[2].h, 0);
}

TEST(Builder, RuleAttributes) {
  auto d = build("<hr><hr width=50% size=4 align=left noshade><hr width=300 align=right>");
  auto rules = of_kind(*d, EK_RULE);
  ASSERT_EQ(rules.size(), 3u);
  // A bare HR has size 2 and is centred. Its width of 0 means that none was given.
  EXPECT_EQ(rules[0]->data.rule.size, 2);
  EXPECT_EQ(rules[0]->data.rule.width, 0);
  EXPECT_EQ(rules[0]->align, ALIGN_CENTRE);
  // The width field holds the bare number, 50 here, and the flags tell whether it is per cent or
  // pixels. Read without the flag it means nothing.
  EXPECT_EQ(rules[1]->data.rule.width, 50);
  EXPECT_TRUE(rules[1]->flags & EF_WIDTH_PERCENT);
  EXPECT_TRUE(rules[1]->flags & EF_NOSHADE);
  EXPECT_EQ(rules[1]->align, ALIGN_LEFT);
  EXPECT_TRUE(rules[2]->flags & EF_WIDTH_PIXELS);
  EXPECT_EQ(rules[2]->align, ALIGN_RIGHT);
}

// ------------------------------------------------------------ colours and body

TEST(Builder, Colours) {
  // Text that is no name is read as hex digits, with any other character counting as 0. So
  // "whitee", one letter too long for a name, reads as 00 00 ee, and "fff" without its # as
  // 000fff, while "#fff" doubles each digit to ffffff.
  struct {
    const char* text;
    Colour colour;
  } cases[] = {
      {"#ff0000", rgb(255, 0, 0)}, {"00ff00", rgb(0, 255, 0)},   {"#0000FF", rgb(0, 0, 255)},
      {"", 0},                     {"zzz", 0},                   {"red", rgb(255, 0, 0)},
      {"  #123456", rgb(0x12, 0x34, 0x56)}, {"#ffffffffff", rgb(255, 255, 255)},
      // Colour names, letter case ignored; the short form of style sheets.
      {"white", rgb(255, 255, 255)}, {"Navy", rgb(0, 0, 128)},    {" SILVER ", rgb(192, 192, 192)},
      {"rebeccapurple", rgb(0x66, 0x33, 0x99)}, {"lightgoldenrodyellow", rgb(0xfa, 0xfa, 0xd2)},
      {"grey", rgb(128, 128, 128)}, {"#fff", rgb(255, 255, 255)}, {"#1a2", rgb(0x11, 0xaa, 0x22)},
      {"whitee", rgb(0, 0, 0xee)}, {"fff", rgb(0, 0x0f, 0xff)},
  };
  // Every parsed colour carries this bit above its three colour bytes, even for empty or senseless
  // text, so a result must not be compared with a plain rgb() value.
  for (const auto& c : cases) EXPECT_EQ(parse_colour(c.text), c.colour | 0x02000000) << c.text;
  auto d = build("<body bgcolor=\"#102030\" text=white link=\"#00ff00\" vlink=\"#ffffff\">x");
  EXPECT_EQ(d->background_colour, rgb(0x10, 0x20, 0x30) | 0x02000000);
  EXPECT_EQ(d->text_colour, rgb(255, 255, 255) | 0x02000000);
  EXPECT_EQ(d->link_colour, rgb(0, 255, 0) | 0x02000000);
  // Compared as a whole and not bit by bit: VLINK is given as well, but leaves no mark in the
  // flags.
  EXPECT_EQ(d->flags, DOC_BGCOLOR_GIVEN | DOC_LINK_GIVEN | DOC_TEXT_GIVEN);
}

TEST(Builder, TitleGoesToTheDocumentAndHistory) {
  static std::string recorded;
  recorded.clear();
  HtmlHooks saved = html_hooks;
  html_hooks.history_set_title = [](const char* url, const char* title) { recorded = std::string(url) + "|" + title; };
  auto d = std::make_unique<Document>(PAGE_URL);
  // build() passes no request, so the sink is set up by hand here to give it one that asks for a
  // history entry.
  Request request;
  request.flags = REQ_ADD_HISTORY;
  HtmlSink* s = html_sink_new(nullptr, d.get(), &request);
  SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, s, 0);
  std::string html = "<title>A\n  long\ttitle &amp; more</title>x";
  sgml_parse_block(p, html.data(), int32_t(html.size()));
  sgml_parser_end(p);
  html_hooks = saved;
  // A line end or a tab turns into one blank and runs of blanks are not joined: the line end and
  // the two blanks after it make the three between "A" and "long".
  EXPECT_EQ(d->title, "A   long title & more");
  EXPECT_EQ(recorded, std::string(PAGE_URL) + "|A   long title & more");
  EXPECT_EQ(d->complete, 1);
  // Ending the parser closes the chain: last then points to the EK_END element, the one flow()
  // stops at.
  EXPECT_EQ(d->elements[size_t(d->last)].kind, EK_END);
}

TEST(Builder, DisplayTitles) {
  test_platform_init();
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  // The order tried is title, then address, then "Untitled"; a window with no document at all has
  // a text of its own.
  EXPECT_STREQ(display_title(window), "(No Document)");
  Document d("http://test.example/page.html");
  window->current_document = &d;
  EXPECT_STREQ(display_title(window), "http://test.example/page.html");
  // 48 characters still fit whole. The next title has 50 and is cut to 45 and three dots, which
  // makes 48 again.
  d.title = std::string(48, 't');
  EXPECT_EQ(std::string(display_title(window)), d.title);
  d.title = std::string(45, 'a') + "bcdef";
  EXPECT_EQ(std::string(display_title(window)), std::string(45, 'a') + "...");
  d.title.clear();
  d.url.clear();
  EXPECT_STREQ(display_title(window), "Untitled");
  // The document is a local of this test, so the window must let go of it before it is freed.
  window->current_document = nullptr;
  browser_window_free(window);
}

TEST(Builder, NonLatinTitlesAreCutByCharacters) {
  test_platform_init();
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  auto d = build("<title>\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 &mdash; "
                 "&#x65E5;&#x672C;</title>x");
  EXPECT_EQ(d->title, "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac");
  window->current_document = d.get();
  EXPECT_EQ(std::string(display_title(window)), d->title);
  std::string dash = "\xe2\x80\x94";
  std::string long_title;
  // Fifty dashes of three bytes each are 150 bytes. The cut keeps 45 characters, which are 135
  // bytes; one made at 45 bytes would keep only 15 dashes.
  for (int i = 0; i < 50; ++i) long_title += dash;
  d->title = long_title;
  std::string cut;
  for (int i = 0; i < 45; ++i) cut += dash;
  EXPECT_EQ(std::string(display_title(window)), cut + "...");
  window->current_document = nullptr;
  browser_window_free(window);
}

TEST(Builder, UnicodeTextAndItsReferencesBuildTheSameRuns) {
  // Runs are the same words whichever way a character was written;
  // references only start a new run, as they always did.
  auto typed = build("<meta charset=utf-8>Caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d \xc2\xb6");
  auto numeric = build("Caf&#233; &#x2014; &#8220;quoted&#8221; &#182;");
  auto named = build("Caf&eacute; &mdash; &ldquo;quoted&rdquo; &para;");
  // The three pages split their runs at different places, so the runs are joined before comparing
  // and only the words have to agree.
  auto joined = [](const Document& d) {
    std::string all;
    for (const Element* e : of_kind(d, EK_TEXT)) all += text_of(d, e);
    return all;
  };
  EXPECT_EQ(joined(*typed), "Caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d \xc2\xb6");
  EXPECT_EQ(joined(*numeric), joined(*typed));
  EXPECT_EQ(joined(*named), joined(*typed));
  EXPECT_EQ(typed->encoding, "UTF-8");
  // A lone 0xE9 at the end is not valid UTF-8, and the page names no charset, so it is taken as
  // windows-1252.
  EXPECT_EQ(build("caf\xe9")->encoding, "windows-1252");
}

TEST(Builder, HostileUnicodeInputStaysBounded) {
  // Ten megabytes of the last character there is: runs cut between
  // characters, never inside one.
  std::string refs;
  // One reference is 10 bytes, so the loop stops at exactly 10485760 bytes, or 1048576 characters.
  // Each takes 4 bytes in UTF-8, about 4 million bytes of text in all.
  refs.reserve(10 << 20);
  while (refs.size() < (10u << 20)) refs += "&#x10FFFF;";
  auto d = build(refs);
  size_t chars = 0;
  for (const Element* e : of_kind(*d, EK_TEXT)) {
    std::string t = text_of(*d, e);
    EXPECT_TRUE(utf8_valid(t));
    // Every character here is 4 bytes long, so any other remainder means a run was cut inside one.
    EXPECT_EQ(t.size() % 4, 0u);
    chars += utf8_count(t);
  }
  EXPECT_EQ(chars, refs.size() / 10);
  // The bound is about 42 million bytes, ten times the text itself. An element for each single
  // reference would have to fit in 40 bytes to stay under it.
  EXPECT_LT(d->memory(), refs.size() * 4);
  // A style sheet that never ends hides the rest of the page and keeps
  // nothing of it.
  std::string endless = "<p>before<style>" + std::string(8 << 20, 'p') + "</styl";
  // The input stops inside the end tag, and the small blocks make the parser carry its state
  // through some two thousand calls. The hidden text must not pile up in the pool, which may hold
  // less than 64 KB after 8 MB of input.
  auto e = build(endless, 4096);
  EXPECT_EQ(flow(*e), "SPACE1 \"before\"");
  EXPECT_LT(e->pool.data.size(), 65536u);
  // A long run of two-byte letters goes on in new runs between letters.
  std::string letters;
  for (int i = 0; i < 100000; ++i) letters += "\xc3\xa9";
  auto l = build(letters);
  size_t total = 0;
  for (const Element* t : of_kind(*l, EK_TEXT)) {
    EXPECT_TRUE(utf8_valid(text_of(*l, t)));
    total += t->text_length;
  }
  // The lengths are in bytes, so the sum is 200000 for 100000 letters: nothing may be lost or
  // doubled where one run goes on in the next.
  EXPECT_EQ(total, letters.size());
}

TEST(Builder, ShortAddressAndFragments) {
  EXPECT_STREQ(short_address("http://a.example/short.html"), "http://a.example/short.html");
  std::string long_url = "http://www.example.com/one/two/three/four/five/six/seven.html";
  std::string s = short_address(long_url.c_str());
  EXPECT_LE(s.size(), 48u);
  // The address has 61 characters and the limit is 48. The host with "/..." takes 26 and the last
  // three parts 20, together 46; keeping "/four" as well would make 51.
  EXPECT_EQ(s, "http://www.example.com/.../five/six/seven.html");
  std::string no_slash = "http://www.example.com/" + std::string(60, 'x');
  // With no later slash to cut at, the end of the address is kept: three dots and the last 45
  // characters, 48 in all.
  EXPECT_EQ(std::string(short_address(no_slash.c_str())), "..." + no_slash.substr(no_slash.size() - 45));
}

// ------------------------------------------------------------ tables

TEST(Builder, TableGrid) {
  // The caption takes row 0. In row 1, a fills column 0 and reaches into row 2, and b fills
  // columns 1 and 2. Row 2 therefore starts at column 1 with c, and e lands in column 3, which
  // makes the table four columns wide though row 1 has only three.
  auto d = build("<table border><caption>Cap</caption><tr><td rowspan=2>a<td colspan=2>b"
                 "<tr><td>c<td>d<td>e</table>");
  ASSERT_EQ(d->tables.size(), 1u);
  const TableRecord& t = d->tables[0];
  EXPECT_EQ(t.column_count, 4);
  EXPECT_EQ(t.row_count, 3);
  auto cells = of_kind(*d, EK_CELL_START);
  ASSERT_EQ(cells.size(), 6u);
  // Prints columns, then rows, each as first-end with the end one past the last: "1-3/1-2" is
  // columns 1 and 2 of row 1.
  auto place = [](const Element* c) {
    return std::to_string(c->data.cell.first_column) + "-" + std::to_string(c->data.cell.end_column) + "/" +
           std::to_string(c->data.cell.first_row) + "-" + std::to_string(c->data.cell.end_row);
  };
  EXPECT_EQ(place(cells[0]), "0-4/0-1") << "the caption spans all columns";
  EXPECT_EQ(place(cells[1]), "0-1/1-3");
  EXPECT_EQ(place(cells[2]), "1-3/1-2");
  EXPECT_EQ(place(cells[3]), "1-2/2-3") << "the ROWSPAN keeps column 0 busy";
  EXPECT_EQ(place(cells[4]), "2-3/2-3");
  EXPECT_EQ(place(cells[5]), "3-4/2-3");
  // BORDER on the table reaches its ordinary cells but not the caption.
  EXPECT_EQ(cells[0]->border, 0);
  EXPECT_EQ(cells[1]->border, 1);
  auto start = of_kind(*d, EK_TABLE_START)[0];
  auto end = of_kind(*d, EK_TABLE_END)[0];
  // The two ends of a table hold each other's index, so a pass can jump either way without
  // counting nested tables.
  EXPECT_EQ(&d->elements[size_t(start->data.table_start.end)], end);
  EXPECT_EQ(&d->elements[size_t(end->data.table_end.start)], start);
  // One entry more than there are columns or rows: 5 for 4 and 4 for 3.
  EXPECT_EQ(t.column_x.size(), 5u);
  EXPECT_EQ(t.row_y.size(), 4u);
}

TEST(Builder, SpansAreCutToTheTable) {
  auto d = build("<table><tr><td rowspan=3>a<td>b<tr><td>c</table>");
  // ROWSPAN=3 asks for a row that never comes. It makes no new row; the cell's end is pulled back
  // to 2 when the table is known to have two.
  EXPECT_EQ(d->tables[0].row_count, 2);
  auto cells = of_kind(*d, EK_CELL_START);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0]->data.cell.end_row, 2);
  // The cell a still covers column 0 in the second row, so c moves on to column 1.
  EXPECT_EQ(cells[2]->data.cell.first_column, 1);
  // Spans taken at their word would need a grid of 2 billion columns, and adding the second span
  // could overflow 32 bits. The bound on memory shows that no space is set aside for them.
  auto huge = build("<table><tr><td rowspan=2000000000 colspan=2000000000>a<td colspan=99999999>b</table>");
  EXPECT_EQ(huge->tables[0].row_count, 1);
  EXPECT_LE(huge->tables[0].column_count, TABLE_MAX_COLUMNS);
  EXPECT_LT(huge->memory(), 200000u);
}

TEST(Builder, BottomCaptionAndHeaderCells) {
  auto d = build("<table><tr><th>h<td align=right valign=top>r</tr><caption align=bottom>c</caption></table>");
  const TableRecord& t = d->tables[0];
  // The row opened by the end of TR stays, empty, above the caption.
  EXPECT_EQ(t.row_count, 3);
  auto cells = of_kind(*d, EK_CELL_START);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0]->data.cell.halign, ALIGN_CENTRE);
  EXPECT_EQ(cells[1]->data.cell.halign, ALIGN_RIGHT);
  EXPECT_EQ(cells[1]->data.cell.valign, ALIGN_TOP);
  EXPECT_EQ(cells[2]->data.cell.first_row, 2);
  EXPECT_EQ(cells[2]->data.cell.end_column, 2);
  auto runs = of_kind(*d, EK_TEXT);
  // TH makes its text bold and centred by default; the plain cell beside it shows that the bold
  // ends with its cell.
  EXPECT_EQ(runs[0]->data.run.font_flags, FF_BOLD);
  EXPECT_EQ(runs[1]->data.run.font_flags, 0);
}

// ------------------------------------------------------------ hostile input

TEST(Builder, HostileInputStaysBounded) {
  std::string huge_value = "<a href=\"" + std::string(3 << 20, 'h') + "\">x</a><img src=" + std::string(2 << 20, 's') +
                           " alt=" + std::string(1 << 20, 'a') + ">";
  auto d = build(huge_value);
  // The elements are read straight from the vector and not along the chain, so anything left
  // unlinked is checked too.
  for (const Element& e : d->elements) {
    EXPECT_LE(size_t(e.text_length), ELEMENT_TEXT_MAX);
    if (e.text_length) {
      // Offset and length together must stay inside the pool. The offset is widened to size_t
      // first, so the sum cannot wrap and slip under the limit.
      EXPECT_LE(size_t(e.text) + e.text_length, d->pool.data.size());
    }
  }
  std::string long_run(200000, 'w');
  auto runs = build(long_run);
  auto texts = of_kind(*runs, EK_TEXT);
  // Three 16-bit lengths cover at most 3 * 65535 = 196605 bytes, so 200000 need a fourth run.
  ASSERT_EQ(texts.size(), 4u) << "a run longer than a 16-bit length goes on in new runs";
  size_t total = 0;
  for (auto* t : texts) total += t->text_length;
  EXPECT_EQ(total, long_run.size());
  std::string junk;
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end. The literal has 57 characters with that zero, and the 58th is its own terminator, so each
  // round ends in a "<" followed by another zero. Change the text and the count must change with
  // it.
  for (int i = 0; i < 20000; ++i) junk += std::string("<td colspan=9999><tr><caption><font color=#zz size=+99>\0<", 58);
  auto j = build(junk);
  EXPECT_LT(j->memory(), junk.size() * 60);
}

// ------------------------------------------------------------ the Stream

struct HookCounts {
  int layouts = 0;
  // -1 stands for no scroll yet, since 0 would be a real element index.
  int32_t scrolled_to = -1;
};
// At file scope, so that the hooks, lambdas without captures, can write to it. Tests that use it
// reset it first.
HookCounts hook_counts;

TEST(Stream, ConverterBuildsTheWindowsDocumentBlockByBlock) {
  test_platform_init();
  hook_counts = {};
  HtmlHooks saved = html_hooks;
  // Layout is only counted, not done, so the test sees when the stream asks for it without needing
  // any real layout.
  html_hooks.layout_document = [](BrowserWindow*) { ++hook_counts.layouts; };
  html_hooks.scroll_to_element = [](BrowserWindow*, int32_t element) {
    hook_counts.scrolled_to = element;
    return true;
  };
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  TargetUrl* target = target_url_new("http://test.example/page.html#there");
  Request request;
  request.target = target;
  // With 0 the length is unknown; ProgressFollowsTheBytesWhenTheLengthIsKnown covers the other
  // case.
  request.expected_length = 0;
  Stream* stream = html_converter(window, &request, nullptr, intern_atom("text/html"), intern_atom("www/present"),
                                  nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(stream->cls->name, "SGMLParser");
  EXPECT_STREQ(stream->cls->progress_sized_text, "Receiving HTML document (%s): %s");
  // The converter has already put a new Document into the window before any byte arrives. Its
  // address has lost the fragment, which serves only to find the anchor.
  Document* d = window->current_document;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->url, "http://test.example/page.html");
  // This block opens a paragraph but holds no anchor, so nothing may be laid out yet; the anchor
  // "there" comes with the second block.
  std::string first = "<title>Stream</title><p>one";
  std::string second = " two<a name=there>here</a> and after";
  stream_put_block(stream, first.data(), int32_t(first.size()));
  EXPECT_EQ(hook_counts.layouts, 0) << "layout waits for the fragment's anchor";
  EXPECT_EQ(hook_counts.scrolled_to, -1);
  stream_put_block(stream, second.data(), int32_t(second.size()));
  EXPECT_EQ(hook_counts.layouts, 1);
  EXPECT_GE(hook_counts.scrolled_to, 0) << "the fragment's anchor has arrived";
  std::string third = " more text";
  stream_put_block(stream, third.data(), int32_t(third.size()));
  EXPECT_EQ(hook_counts.layouts, 2) << "then every block is laid out as it arrives";
  // Layout of a part does not make a page complete; only stream_end does that.
  EXPECT_EQ(d->complete, 0);
  stream_end(stream);
  EXPECT_EQ(d->complete, 1);
  EXPECT_EQ(d->title, "Stream");
  // The stream is finished by now, so the text is read through the window's document. Scrolling
  // must have gone to the element with the anchor's words and not to the run before it.
  EXPECT_EQ(d->pool.copy_out(d->elements[size_t(hook_counts.scrolled_to)].text, 4), "here");
  html_hooks = saved;
  target_url_free(target);
}

TEST(Stream, AbortStillEndsThePage) {
  test_platform_init();
  hook_counts = {};
  HtmlHooks saved = html_hooks;
  html_hooks.layout_document = [](BrowserWindow*) { ++hook_counts.layouts; };
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  TargetUrl* target = target_url_new("http://test.example/cut.html");
  Request request;
  request.target = target;
  request.expected_length = 1000;
  Stream* stream = html_converter(window, &request, nullptr, intern_atom("text/html"), intern_atom("www/present"),
                                  nullptr);
  ASSERT_NE(stream, nullptr);
  Document* d = window->current_document;
  // Cut inside a word, a cell, a row and a table, so the end has to close all of them, and far
  // short of the 1000 bytes announced.
  std::string part = "<table><tr><td>cut off in a ce";
  stream_put_block(stream, part.data(), int32_t(part.size()));
  // The block may already have been laid out once, so the count is taken here to show that the
  // abort itself asks for another layout.
  int before = hook_counts.layouts;
  stream_abort(stream, -10000);
  // An aborted page stays marked incomplete, although its chain is closed with EK_END just as
  // after a normal end.
  EXPECT_EQ(d->complete, 0);
  EXPECT_GT(hook_counts.layouts, before) << "what arrived is laid out";
  EXPECT_EQ(d->elements[size_t(d->last)].kind, EK_END);
  EXPECT_FALSE(of_kind(*d, EK_TABLE_END).empty()) << "the open table is closed";
  html_hooks = saved;
  target_url_free(target);
}

TEST(Stream, ProgressFollowsTheBytesWhenTheLengthIsKnown) {
  test_platform_init();
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  // The progress belongs to an entry that must be there before the stream reports to it; the pop
  // at the end of the test matches this push.
  progress_push(window, BUSY_LOADING, "loading");
  TargetUrl* target = target_url_new("http://test.example/sized.html");
  Request request;
  request.target = target;
  // The page has 3 + 1000 + 3 + 993 = 1999 bytes, so the first 1000 are just over half and the
  // other 999 bring it to exactly 100.
  std::string page = "<p>" + std::string(1000, 'x') + "<b>" + std::string(993, 'y');
  request.expected_length = int32_t(page.size());
  Stream* stream = html_converter(window, &request, nullptr, intern_atom("text/html"), intern_atom("www/present"),
                                  nullptr);
  ASSERT_NE(stream, nullptr);
  stream_put_block(stream, page.data(), 1000);
  EXPECT_NEAR(progress_percent(window), 50, 2);
  stream_put_block(stream, page.data() + 1000, int32_t(page.size() - 1000));
  EXPECT_EQ(progress_percent(window), 100);
  stream_end(stream);
  progress_pop(window);
  target_url_free(target);
}

TEST(TextPool, DrawsARangeInsideItsClip) {
  test_platform_init();
  TextPool pool;
  // The drawn range is the eight wide letters from offset 4, with other letters on both sides of
  // it in the pool.
  pool.append("xxxxMMMMMMMMyyyy");
  Atom latin1 = intern_atom("iso-8859-1");
  const FontEntry* font = font_cache_entry(font_cache_find(5, FF_BOLD, 9, latin1, 96));
  ASSERT_NE(font, nullptr);
  OffscreenBitmap* bitmap = offscreen_create(200, 40);
  DrawContext* dc = offscreen_context(bitmap);
  draw_select_font(dc, font->font);
  draw_set_text_colour(dc, 0);
  Rect clip{0, 0, 30, 40};
  pool.draw(dc, 4, 8, 2, 4, &clip);
  // Counts dark pixels by the lowest byte alone, which is enough for black text on a light ground.
  auto dark_in = [&](int x0, int x1) {
    int dark = 0;
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < 40; ++y) dark += (offscreen_pixel(bitmap, x, y) & 0xFF) < 128;
    return dark;
  };
  EXPECT_GT(dark_in(0, 30), 20) << "the range is drawn";
  EXPECT_EQ(dark_in(30, 200), 0) << "nothing outside the clip";
  // The range is wider than the clip. Without this the empty area to the right would prove
  // nothing, as a short text would not have reached it anyway.
  EXPECT_GT(pool.width(4, 8, font_cache_find(5, FF_BOLD, 9, latin1, 96)), 30);
  offscreen_free(bitmap);
}

TEST(Stream, FirstBlockLowersTheBusyLevel) {
  test_platform_init();
  HtmlHooks saved = html_hooks;
  html_hooks.layout_document = [](BrowserWindow*) {};
  BrowserWindow* window = browser_window_new(WINDOW_KIND_CONTEXT);
  // Two levels are pushed, and the two pops at the end match them: the first block lowers the busy
  // level but does not take an entry away.
  progress_push(window, BUSY_MODAL, "connecting");
  progress_push(window, BUSY_MODAL, "receiving");
  TargetUrl* target = target_url_new("http://test.example/busy.html");
  Request request;
  request.target = target;
  Stream* stream = html_converter(window, &request, nullptr, intern_atom("text/html"), intern_atom("www/present"),
                                  nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(busy_level(window), BUSY_MODAL);
  std::string block = "<p>first words";
  stream_put_block(stream, block.data(), int32_t(block.size()));
  EXPECT_EQ(busy_level(window), BUSY_BUSY) << "the page can be looked at while it arrives";
  stream_end(stream);
  progress_pop(window);
  progress_pop(window);
  html_hooks = saved;
  target_url_free(target);
}

TEST(Fonts, PointsAndCacheKeys) {
  // The arguments are the HTML size, the flags and the base size. A base of 9 gives 12 points for
  // size 3, and fixed-width text of the same size is set smaller, at 10.
  EXPECT_EQ(font_points(3, 0, 9), 12);
  EXPECT_EQ(font_points(3, FF_MONOSPACE, 9), 10);
  EXPECT_EQ(font_points(8, FF_BOLD | FF_HEADER, 9), 24);
  EXPECT_EQ(font_points(0, 0, 9), 9);
  EXPECT_EQ(font_points(3, 0, 14), 18);
  EXPECT_EQ(font_points(1, 0, 6), 6);
  // Points become pixels as points * dpi / 72: 12 * 96 / 72 is 16, and 10 * 96 / 72 is 13.3,
  // rounded to 13.
  EXPECT_EQ(font_pixel_height(12, 96), 16);
  EXPECT_EQ(font_pixel_height(10, 96), 13);
  // The scale runs backwards: the larger argument, 7, gives the smaller base, 9.
  EXPECT_EQ(base_size_for_text_size(3), 14);
  EXPECT_EQ(base_size_for_text_size(7), 9);
  test_platform_init();
  Atom latin1 = intern_atom("iso-8859-1");
  int16_t a = font_cache_find(3, 0, 9, latin1, 96);
  int16_t b = font_cache_find(3, 0, 9, latin1, 96);
  int16_t c = font_cache_find(3, FF_BOLD, 9, latin1, 96);
  // Equal requests must share one entry, and a change in the flags alone must make another.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const FontEntry* entry = font_cache_entry(a);
  ASSERT_NE(entry, nullptr);
  // The key holds the points worked out, 12, and not the size 3 and base 9 that were asked for.
  EXPECT_EQ(entry->key, "Times New Roman,0,12,96,iso-8859-1");
  EXPECT_GT(entry->metrics.height, 10);
  EXPECT_GT(font_text_width(entry->font, "wide text", 9), font_text_width(entry->font, "i", 1));
  // Fonts made before the toolkit started (the style sheet's, for the tab
  // width) turn into real ones.
  EXPECT_FALSE(font_is_estimated(font_cache_entry(font_default_monospace(9, latin1, 96))->font));
  // Entries may move when the cache grows: look them up again.
  entry = font_cache_entry(a);
  const FontEntry* bold = font_cache_entry(c);
  EXPECT_GE(font_text_width(bold->font, "Bold text", 9), font_text_width(entry->font, "Bold text", 9));
}

}  // namespace
