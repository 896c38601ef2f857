// The layout engine: small pages built by the real parser and builder and
// laid out with the real fonts, against golden layout dumps, plus the edge
// cases of wrapping, spacing, floats, alignment, tables, incremental
// layout, resized images and hostile pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/prefs.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/dump.h"
#include "html/font_cache.h"
#include "html/layout.h"
#include "html/layout_dump.h"
#include "html/parser.h"
#include "support/golden.h"
#include "support/platform_env.h"

namespace fs = std::filesystem;

// The toolkit's font library keeps a cache for the life of the process; it
// is not ours to free.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Stands in for the image cache: an image is as big as its WIDTH and
// HEIGHT, and "decodes" to another size when a test says so.
struct FakeImage {
  // A width or height of zero or less means the size is not known yet; fake_size then reports
  // failure.
  int32_t width = 0, height = 0;
  // False for every image as requested and after known_sizes; a test sets it to true when it gives
  // the picture its final size.
  bool complete = false;
};
// Each ImageEntry pointer in these tests really points at a FakeImage, so it must be cast back
// here before it is read. The const is cast away so that tests can change the size of a picture an
// element already holds.
FakeImage* fake(const ImageEntry* image) { return reinterpret_cast<FakeImage*>(const_cast<ImageEntry*>(image)); }

// With margins of 10 pixels on each side, text at this width runs from 10 to 390.
constexpr int32_t DEFAULT_WIDTH = 400;

// A deque, because push_back leaves the addresses of earlier entries unchanged; elements keep
// pointers to them while more images are requested. Nothing is removed during the run, so an entry
// outlives the documents that refer to it.
std::deque<FakeImage> images;

// Makes a new entry for each request and ignores the address, so two pictures with the same SRC
// can still be given different sizes. The size from the request is used as it comes, zero or
// negative included.
ImageEntry* fake_request(const char*, int32_t width, int32_t height, Document*, int32_t) {
  images.push_back(FakeImage{width, height, false});
  return reinterpret_cast<ImageEntry*>(&images.back());
}
// Does nothing, since the deque owns the entries.
void fake_release(ImageEntry*) {}
// Leaves both outputs untouched when it returns false, so a caller may read them only after true.
bool fake_size(const ImageEntry* image, int32_t* width, int32_t* height) {
  const FakeImage* f = fake(image);
  if (f->width <= 0 || f->height <= 0) return false;
  *width = f->width;
  *height = f->height;
  return true;
}
bool fake_complete(const ImageEntry* image) { return fake(image)->complete; }

// While a page is built the builder asks for layout after each block; the
// page under test is laid out at the test's width.
Document* arriving = nullptr;
// Set together with `arriving`, so that the layouts made during arrival use the same width as the
// final one.
int32_t arriving_width = DEFAULT_WIDTH;
// The window argument is ignored, as these pages are built with a null window; the document comes
// from `arriving` instead. When that is null the call does nothing.
void layout_arriving(BrowserWindow*) {
  if (arriving) layout_document_in(arriving, arriving_width, 300);
}

// Installs the fake image hooks and offers page(), which runs a string through the parser, the
// builder and layout. The hooks and the `arriving` pair are globals, so only one page at a time
// can be under construction.
class Layout : public ::testing::Test {
 protected:
  // Runs once for each suite. The hooks are global and stay set afterwards; setting them again for
  // a derived suite changes nothing.
  static void SetUpTestSuite() {
    test_platform_init();
    html_hooks.image_request = fake_request;
    html_hooks.image_release = fake_release;
    layout_hooks.image_size = fake_size;
    layout_hooks.image_complete = fake_complete;
  }
  // Also runs after a failed ASSERT has left a test early, when `arriving` may still point at a
  // document that has just been freed.
  void TearDown() override {
    arriving = nullptr;
    arriving_width = DEFAULT_WIDTH;
    html_hooks.layout_document = layout_arriving;
  }

  // Builds the page in blocks of `block` bytes (0: at once) with layout
  // after every block, as a page arriving from the network is, then lays
  // the finished page out.
  std::unique_ptr<Document> page(const std::string& html, int32_t width = DEFAULT_WIDTH, size_t block = 0) {
    auto d = std::make_unique<Document>("http://test.example/page.html");
    html_hooks.layout_document = layout_arriving;
    // Must be set before the first block is parsed, because the layout hook finds the document
    // only through this pointer.
    arriving = d.get();
    arriving_width = width;
    HtmlSink* s = html_sink_new(nullptr, d.get(), nullptr);
    SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, s, 0);
    // Keeps the loop's step from being zero; for an empty page the loop does not run at all.
    if (block == 0) block = html.empty() ? 1 : html.size();
    for (size_t i = 0; i < html.size(); i += block)
      sgml_parse_block(p, html.data() + i, int32_t(std::min(block, html.size() - i)));
    // Ends the input, so that elements still open, such as an unclosed table, are dealt with
    // before the final layout.
    sgml_parser_end(p);
    // Cleared only after the parser has ended, so that a layout asked for while it ends still
    // reaches the document. From here on the caller owns the document and may free it.
    arriving = nullptr;
    // The final layout is always made here, whatever was laid out during arrival, so a test can
    // rely on the boxes being current for `width`.
    layout_document_in(d.get(), width, 300);
    return d;
  }
};

// The index is not checked: test the result of run() against NO_ELEMENT first wherever the text
// might be absent.
const Element& el(const Document& d, int32_t i) { return d.elements[size_t(i)]; }

// Follows the `next` links instead of the storage order, so the result is in page order even when
// layout has split a run and the new element was stored elsewhere.
std::vector<int32_t> of_kind(const Document& d, uint8_t kind) {
  std::vector<int32_t> out;
  for (int32_t i = d.first(); i != NO_ELEMENT; i = el(d, i).next)
    if (el(d, i).kind == kind) out.push_back(i);
  return out;
}

// Pictures whose size is first known as w x h, the page laid out again:
// where a picture then turns out another size, its box no longer fits.
void known_sizes(Document* d, int32_t w, int32_t h) {
  // Overwrites the entries in place, so the pointers held by the elements stay good. The new size
  // replaces the one from the request, and `complete` goes back to false.
  for (int32_t i = d->first(); i != NO_ELEMENT; i = el(*d, i).next)
    if (el(*d, i).kind == EK_IMAGE) *fake(el(*d, i).data.image.image) = FakeImage{w, h, false};
  // Minus one means that no line is valid, which makes the next layout start at the top instead of
  // resuming.
  d->last_valid_line = -1;
  layout_document_in(d, DEFAULT_WIDTH, 300);
}

std::string text_of(const Document& d, int32_t i) { return d.pool.copy_out(el(d, i).text, el(d, i).text_length); }

// The first text run whose text starts with `start`.
int32_t run(const Document& d, const std::string& start) {
  // Matches a prefix and takes the first hit in page order. A short key such as "t" therefore
  // finds the earliest run beginning with that letter, and test pages have to be worded with this
  // in mind.
  for (int32_t i : of_kind(d, EK_TEXT))
    if (text_of(d, i).rfind(start, 0) == 0) return i;
  return NO_ELEMENT;
}

// Measures `text` in the font that element `i` uses; the text need not be what the element holds.
// This gives an expected width that does not depend on the element's box.
int32_t text_width(const Document& d, const std::string& text, int32_t i) {
  // The const is cast away only because font_for_element takes a document it may change.
  Document& m = const_cast<Document&>(d);
  int16_t font = font_for_element(&m, &m.elements[size_t(i)]);
  return font_text_width(font_cache_entry(font)->font, text.data(), text.size());
}

// A dump without element numbers and table-complete markers: a page that
// arrives in blocks may be cut into other elements by the builder, but its
// geometry must be the same.
std::string geometry(const std::string& dump) {
  // Cuts the first word from each line of the dump except those starting with "line" or "view",
  // and keeps the indentation. For example "  17 abc" becomes "  abc": `at` is 2, `word` is 4, and
  // the parts before 2 and after 4 are joined.
  std::istringstream in(dump);
  std::string out, line;
  while (std::getline(in, line)) {
    // Dropped whole, because these markers may fall at other places when the page comes in blocks.
    if (line.find(" TABLE_DONE") != std::string::npos) continue;
    size_t at = line.find_first_not_of(' ');
    size_t word = line.find(' ', at);
    // The comparison is made at column zero, so an indented line always loses its number. Blank
    // lines and lines of a single word have nothing to cut and pass unchanged.
    if (at != std::string::npos && word != std::string::npos && line.compare(0, 4, "line") != 0 &&
        line.compare(0, 4, "view") != 0)
      line = line.substr(0, at) + line.substr(word + 1);
    out += line + '\n';
  }
  return out;
}

// ------------------------------------------------------------ golden pages

// Each page may start with "<!-- width N -->" for its view width.
int32_t width_of(const std::string& html) {
  // The marker is 11 characters long, so the number starts at `at + 11` and atoi stops at the
  // blank behind it: "<!-- width 300 -->" gives 300. The marker is found anywhere in the page, not
  // just at its start.
  size_t at = html.find("<!-- width ");
  return at == std::string::npos ? DEFAULT_WIDTH : std::atoi(html.c_str() + at + 11);
}

const fs::path LAYOUT_GOLDEN_DIR = fs::path(TARVO_SOURCE_DIR) / "tests/html/layout_golden";

// Adds a file path as parameter to the Layout fixture, so golden pages use the same hooks and the
// same page() as the hand-written tests.
class LayoutGolden : public Layout, public ::testing::WithParamInterface<fs::path> {};

TEST_P(LayoutGolden, PageMatchesItsDump) {
  check_golden_page(GetParam(), [this](const std::string& html, const fs::path& path) {
    int32_t width = width_of(html);
    // The dump of the page laid out at once is the one handed back for the golden comparison,
    // element numbers included. The arrival in blocks of 13 bytes is held against it by geometry
    // alone.
    std::string got = dump_layout(page(html, width).get());
    // Arriving in small blocks, laid out after each, ends the same.
    EXPECT_EQ(geometry(dump_layout(page(html, width, 13).get())), geometry(got)) << path;
    return got;
  });
}
// The folder is read when the tests are registered, and each page becomes a test of its own.
INSTANTIATE_TEST_SUITE_P(Pages, LayoutGolden, ::testing::ValuesIn(golden_pages(LAYOUT_GOLDEN_DIR)),
                         golden_case_name);

// With an empty or wrongly named folder the suite above would have no cases and so nothing to
// fail; this lower bound catches that.
TEST(LayoutGoldenFolder, HoldsThePages) { EXPECT_GE(golden_pages(LAYOUT_GOLDEN_DIR).size(), 12u); }

// Real pages nobody here wrote, as Debian's documentation packages install
// them (the test script installs the packages): each NAME.page names the
// file; NAME.dump holds the layout of its first screen and of the lines
// from the first typographic quote or pilcrow on.
TEST_F(Layout, InstalledDocumentationPagesMatchTheirDumps) {
  // A line record is shown while the number after its first ": " is below this value.
  constexpr int32_t TOP_SHOWN = 1200;
  // Counts line records from the first typographic mark on, not lines of the dump.
  constexpr int LINES_SHOWN = 60;
  const char* rebase = std::getenv("TARVO_REBASELINE");
  bool rebaseline = rebase && std::string(rebase) == "1";
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TARVO_SOURCE_DIR) / "tests/html/layout_golden_installed")) {
    if (entry.path().extension() != ".page") continue;
    ++pages;
    // The .page file holds just a path. Trailing newlines and blanks are removed, as they would
    // otherwise become part of the file name.
    std::string installed = read_test_file(entry.path());
    while (!installed.empty() && (installed.back() == '\n' || installed.back() == ' ')) installed.pop_back();
    ASSERT_TRUE(fs::exists(installed)) << installed << " is missing: scripts/test installs its package";
    std::string full = dump_layout(page(read_test_file(installed), 800, 4096).get());
    std::istringstream in(full);
    std::string got, line;
    // Carries the decision made at a record over to the indented lines that follow it, so a line
    // is shown or hidden together with its elements.
    bool shown = true;
    // Minus one: no mark seen yet. It becomes 0 at the first mark and then counts the records, so
    // the same variable serves as flag and counter.
    int typographic_lines = -1;
    while (std::getline(in, line)) {
      bool record = line.rfind("line ", 0) == 0;
      // The dump writes these characters as escapes, so the search is for a literal backslash,
      // "x93" or "xb6". It is done before the record is handled: a mark inside a record counts
      // that record as the first, while a mark on an indented line starts the count at the next
      // record.
      if (typographic_lines < 0 &&
          (line.find("\\x93") != std::string::npos || line.find("\\xb6") != std::string::npos))
        typographic_lines = 0;
      if (record) {
        if (typographic_lines >= 0) ++typographic_lines;
        // Two windows are joined here: the top of the page, and the first 60 records from the mark
        // on. A record with 1300 after its colon is hidden before the mark, shown as number 1 to
        // 60 after it, and hidden again from number 61.
        shown = std::atoi(line.c_str() + line.find(": ") + 2) < TOP_SHOWN ||
                (typographic_lines >= 0 && typographic_lines <= LINES_SHOWN);
      } else if (line.rfind("  ", 0) != 0) {
        // A line that is neither a record nor indented by two blanks is always shown, and so are
        // the indented lines below it until the next record.
        shown = true;
      }
      if (shown) got += line + '\n';
    }
    // Without a mark the second window would be empty and the dump would cover only the top of the
    // page. This is checked when rebaselining too.
    EXPECT_GE(typographic_lines, 0) << installed << " shows no typographic quote or pilcrow";
    fs::path expected = entry.path();
    expected.replace_extension(".dump");
    // Writes the dump in place of comparing it, so a run in this mode says nothing about whether
    // the layout has changed.
    if (rebaseline) {
      std::ofstream(expected, std::ios::binary) << got;
      continue;
    }
    EXPECT_EQ(got, read_test_file(expected)) << installed << " (TARVO_REBASELINE=1 rewrites the dumps)";
  }
  // Keeps the test from passing on a folder with no .page files, where the loop body would check
  // nothing.
  EXPECT_GE(pages, 2);
}

// ------------------------------------------------------------ wrapping

TEST_F(Layout, ParagraphWrapsAtBlanksWithinTheMargins) {
  auto d = page("one two three four five six seven eight nine ten eleven twelve thirteen", 200);
  // The checks on the second run below need at least one wrap.
  ASSERT_GT(d->line_count, 1);
  for (int32_t i : of_kind(*d, EK_TEXT)) {
    EXPECT_GE(el(*d, i).box.left, 10);
    EXPECT_LE(el(*d, i).box.right, 190) << text_of(*d, i);
  }
  // Every line but the last ends with a blank: breaks fall after blanks.
  auto runs = of_kind(*d, EK_TEXT);
  for (size_t k = 0; k + 1 < runs.size(); ++k) EXPECT_EQ(text_of(*d, runs[k]).back(), ' ');
  // The source holds a single run; wrapping splits it, and the pieces after the first carry this
  // flag so that a later layout can join them again.
  EXPECT_TRUE(el(*d, runs[1]).flags & EF_CONTINUED);
}

TEST_F(Layout, LongWordOnAnEmptyLineStaysWholeAndOverflows) {
  std::string word(60, 'w');
  auto d = page(word + " tail", 200);
  int32_t w = run(*d, "www");
  ASSERT_NE(w, NO_ELEMENT);
  // The blank after the word stays on its line, so the run is one character longer than the word
  // even though it already overflows.
  EXPECT_EQ(text_of(*d, w), word + " ");
  EXPECT_GT(el(*d, w).box.right, 190);
  EXPECT_EQ(el(*d, w).box.left, 10);
  EXPECT_EQ(el(*d, run(*d, "tail")).box.left, 10);  // the next word starts the next line
}

TEST_F(Layout, LongWordAfterOtherWordsStartsANewLine) {
  std::string word(60, 'w');
  auto d = page("short " + word, 200);
  int32_t w = run(*d, "www");
  ASSERT_NE(w, NO_ELEMENT);
  EXPECT_EQ(el(*d, w).box.left, 10);
  EXPECT_GT(el(*d, w).box.top, el(*d, run(*d, "short")).box.top);
}

TEST_F(Layout, WordAcrossRunsMovesWhole) {
  // "tailpiece" is one word made of two runs; it goes to the next line whole.
  auto d = page(std::string(20, 'a') + " " + std::string(20, 'b') + " tail<b>piece</b>", 330);
  int32_t tail = run(*d, "tail"), piece = run(*d, "piece");
  ASSERT_NE(tail, NO_ELEMENT);
  ASSERT_NE(piece, NO_ELEMENT);
  // Equal tops mean the two runs share a line; with `tail` at the left margin and `piece` starting
  // where it ends, the word was moved without being split at the change of font.
  EXPECT_EQ(el(*d, tail).box.top, el(*d, piece).box.top);
  EXPECT_EQ(el(*d, tail).box.left, 10);
  EXPECT_EQ(el(*d, piece).box.left, el(*d, tail).box.right);
}

// ------------------------------------------------------------ vertical space

TEST_F(Layout, TwoBlankLinesInARowGiveOne) {
  auto d = page("a<p><p>b");
  int32_t a = run(*d, "a"), b = run(*d, "b");
  // Two paragraph breaks in a row leave a single blank line of 12 pixels, not 24.
  EXPECT_EQ(el(*d, b).box.top - el(*d, a).box.bottom, 12);
}

TEST_F(Layout, EmptyBreakAddsNoHeightInTextButALineInPre) {
  auto text = page("a<br><br>b");
  // The first break ends the line of "a". The second finds an empty line and adds nothing, so "b"
  // starts exactly where "a" ends.
  EXPECT_EQ(el(*text, run(*text, "b")).box.top, el(*text, run(*text, "a")).box.bottom);
  auto pre = page("<pre>a\n\nb</pre>");
  // In preformatted text the empty line between the two newlines keeps its full height of 12
  // pixels.
  EXPECT_EQ(el(*pre, run(*pre, "b")).box.top - el(*pre, run(*pre, "a")).box.bottom, 12);
}

TEST_F(Layout, NoSpaceAboveTheFirstLine) {
  auto d = page("<h1>Title</h1>text");
  EXPECT_EQ(el(*d, run(*d, "Title")).box.top, 0);
}

// ------------------------------------------------------------ alignment

TEST_F(Layout, CentredAndRightAlignedIndentedLinesStayInsideTheirBox) {
  // At a width of 300 the right margin is at 290, and list and quote indents move the left edge
  // in. Alignment has to use that indented space: text placed by the full width could start left
  // of its indent.
  auto d = page("<ul><li><center>middle</center><li><p align=right>end</p></ul>"
                "<blockquote><p align=right>quoted</p></blockquote>",
                300);
  for (const char* word : {"middle", "end", "quoted"}) {
    int32_t r = run(*d, word);
    ASSERT_NE(r, NO_ELEMENT) << word;
    EXPECT_LE(el(*d, r).box.right, 290) << word;
    EXPECT_GE(el(*d, r).box.left, 30) << word;
  }
  int32_t end = run(*d, "end"), quoted = run(*d, "quoted");
  EXPECT_EQ(el(*d, end).box.right, 290);
  EXPECT_EQ(el(*d, quoted).box.right, 290);
  int32_t middle = run(*d, "middle");
  // Centred between the item's text stop and the right margin.
  int32_t left_room = el(*d, middle).box.left - 50, right_room = 290 - el(*d, middle).box.right;
  // An odd amount of free room cannot be halved in whole pixels, so the two sides may differ by
  // one.
  EXPECT_LE(std::abs(left_room - right_room), 1);
}

TEST_F(Layout, RunsOfDifferentSizesShareABaseline) {
  auto d = page("small <font size=7>BIG</font> small again");
  int32_t small = run(*d, "small"), big = run(*d, "BIG");
  // The largest run sets the height above the shared baseline. Its top is the top of the line, and
  // the smaller run starts further down.
  EXPECT_EQ(el(*d, small).baseline, el(*d, big).baseline);
  EXPECT_GT(el(*d, small).box.top, el(*d, big).box.top);
  EXPECT_EQ(el(*d, big).box.top, 0);
}

TEST_F(Layout, SuperscriptsRiseAndSubscriptsSinkInASmallerFont) {
  // "x16" and "H2O" read as other numbers when the small text stays on
  // the baseline.
  auto d = page("x<sup>16</sup> + 1, H<sub>2</sub>O");
  // The keys show how the builder cuts the text: each change of position starts a new run, and " +
  // 1, H" keeps its leading blank.
  for (const char* t : {"x", "16", " + 1, H", "2"}) ASSERT_NE(run(*d, t), NO_ELEMENT) << t;
  const Element& x = el(*d, run(*d, "x"));
  const Element& sup = el(*d, run(*d, "16"));
  const Element& h = el(*d, run(*d, " + 1, H"));
  const Element& sub = el(*d, run(*d, "2"));
  EXPECT_LT(sup.box.bottom - sup.box.top, x.box.bottom - x.box.top);
  EXPECT_LT(sub.box.bottom - sub.box.top, h.box.bottom - h.box.top);
  // Top and bottom are both compared, because a smaller font on the same baseline would already
  // move one edge; only a real shift moves both the same way.
  EXPECT_LT(sup.box.top, x.box.top);
  EXPECT_LT(sup.box.bottom, x.box.bottom);
  EXPECT_GT(sub.box.bottom, h.box.bottom);
  EXPECT_GT(sub.box.top, h.box.top);
  // All on one line that holds them, nothing above the page top.
  EXPECT_EQ(d->line_count, 1);
  EXPECT_GE(sup.box.top, 0);
  // The line must grow to hold the lowered text, or the next line would run into it.
  EXPECT_LE(sub.box.bottom, d->lines[0].bottom);
}

TEST_F(Layout, ImageAlignmentsOnALine) {
  auto d = page("x<img src=a width=20 height=40 align=top>"
                "<img src=b width=20 height=40 align=middle><img src=c width=20 height=40>");
  // In page order: 0 is aligned to the top, 1 to the middle, and 2 has no ALIGN and goes to the
  // bottom.
  auto imgs = of_kind(*d, EK_IMAGE);
  ASSERT_EQ(imgs.size(), 3u);
  int32_t x = run(*d, "x");
  EXPECT_EQ(el(*d, imgs[2]).box.bottom, el(*d, x).box.bottom);  // bottom: on the text's bottom
  EXPECT_EQ(el(*d, imgs[0]).box.top, el(*d, x).box.top);        // top: at the text's top
  int32_t mid = (el(*d, x).box.top + el(*d, x).box.bottom) / 2;
  // Both middles are rounded down to whole pixels, hence the tolerance of one.
  EXPECT_LE(std::abs((el(*d, imgs[1]).box.top + el(*d, imgs[1]).box.bottom) / 2 - mid), 1);
  // Nothing rises above the line.
  for (int32_t i : imgs) EXPECT_GE(el(*d, i).box.top, 0);
}

// ------------------------------------------------------------ floats

TEST_F(Layout, LeftFloatIndentsTextUntilALineStartsBelowIt) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
  auto d = page("<img src=f width=50 height=60 align=left>" + text, 300);
  int32_t f = of_kind(*d, EK_IMAGE)[0];
  EXPECT_EQ(el(*d, f).box.left, 10);
  EXPECT_EQ(el(*d, f).box.right, 60);
  bool below = false;
  for (int32_t i : of_kind(*d, EK_TEXT)) {
    const Element& e = el(*d, i);
    // A line is judged by its top: one that starts just above the float's lower edge is still
    // indented, even if most of it lies below.
    if (e.box.top < el(*d, f).box.bottom) {
      EXPECT_GE(e.box.left, 60 + 2) << text_of(*d, i);  // past the float and its hspace
    } else {
      below = true;
      EXPECT_EQ(e.box.left, 10) << text_of(*d, i);
    }
  }
  // Without this the test would also pass if no line ever got past the float, and the return to
  // the left margin would go unchecked.
  EXPECT_TRUE(below);
}

TEST_F(Layout, ClearLeftMovesTheNextLineBelowTheFloat) {
  auto d = page("<img src=f width=50 height=60 align=left>beside<br clear=left>below", 300);
  int32_t f = of_kind(*d, EK_IMAGE)[0];
  EXPECT_GE(el(*d, run(*d, "beside")).box.left, 60);
  // The line starts exactly at the float's lower edge, although the text beside the float is much
  // shorter than its 60 pixels.
  EXPECT_EQ(el(*d, run(*d, "below")).box.top, el(*d, f).box.bottom);
  EXPECT_EQ(el(*d, run(*d, "below")).box.left, 10);
}

TEST_F(Layout, RightFloatTakesRoomFromTheRight) {
  auto d = page("<img src=f width=50 height=60 align=right>text beside it", 300);
  int32_t f = of_kind(*d, EK_IMAGE)[0];
  // The right margin is 300 - 10 = 290. The float fills 240 to 290, so text beside it must end by
  // 240.
  EXPECT_EQ(el(*d, f).box.right, 290);
  EXPECT_LE(el(*d, run(*d, "text")).box.right, 240);
}

TEST_F(Layout, FloatsBeyondTheStackArePlacedButDoNotMoveTheMargin) {
  std::string html;
  // At 500 pixels high, each float still stands beside the first line of text, so all 20 compete
  // for the margin at once.
  for (int i = 0; i < 20; ++i) html += "<img src=f width=5 height=500 align=left>";
  auto d = page(html + "text", 400);
  auto imgs = of_kind(*d, EK_IMAGE);
  ASSERT_EQ(imgs.size(), 20u);
  for (int32_t i : imgs) EXPECT_GT(el(*d, i).box.right, 0);
  // 16 floats of 5 + 2 pixels move the margin; the rest do not.
  EXPECT_EQ(el(*d, run(*d, "text")).box.left, 10 + 16 * 7);
}

// ------------------------------------------------------------ tables

TEST_F(Layout, TableOfLongWordsIsAsWideAsTheWords) {
  auto d = page("<table><tr><td>Alphabetical<td>Bo<td>Characteristically</table>", 600);
  int32_t t = of_kind(*d, EK_TABLE_START)[0];
  int32_t sum = 0;
  for (const char* w : {"Alphabetical", "Bo", "Characteristically"}) sum += text_width(*d, w, run(*d, w));
  // Each column adds one pixel between columns and 4 of padding, 2 on each side of its word, so
  // three columns are 15 pixels wider than the words themselves.
  EXPECT_EQ(el(*d, t).box.right - el(*d, t).box.left, sum + 3 * 1 + 3 * 4);
}

TEST_F(Layout, NarrowTableShrinksColumnsByTheirStretch) {
  std::string a = "aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa";
  std::string b = "bbbbbbbbbbbb b b b b b b b b b b b b b b b b b b b b b b";
  // Room enough for both cells on one line, so these columns show the widths that the narrow
  // layout has to cut down.
  auto wide = page("<table><tr><td>" + a + "<td>" + b + "</table>", 2000);
  auto narrow = page("<table><tr><td>" + a + "<td>" + b + "</table>", 300);
  const TableRecord& tw = wide->tables[0];
  const TableRecord& tn = narrow->tables[0];
  int32_t wide0 = tw.column_x[1] - tw.column_x[0], wide1 = tw.column_x[2] - tw.column_x[1];
  int32_t narrow0 = tn.column_x[1] - tn.column_x[0], narrow1 = tn.column_x[2] - tn.column_x[1];
  EXPECT_LT(narrow0, wide0);
  EXPECT_LT(narrow1, wide1);
  // A column is one pixel wider than its content's minimum; shrinking must stop there.
  EXPECT_GE(narrow0, tn.min_widths[0] + 1);
  EXPECT_GE(narrow1, tn.min_widths[1] + 1);
  // Fits the room: 300 - 2 x 10 margins.
  EXPECT_LE(tn.column_x[2] - tn.column_x[0], 280);
  // The column with more stretch gave up more.
  int32_t stretch0 = tn.max_widths[0] - tn.min_widths[0], stretch1 = tn.max_widths[1] - tn.min_widths[1];
  // Compares only which column has more stretch and which one lost more, so rounding in the shares
  // does not matter.
  EXPECT_EQ(stretch0 > stretch1, wide0 - narrow0 > wide1 - narrow1);
}

TEST_F(Layout, NarrowestContentIsNeverCut) {
  // After the margins only 20 pixels are left, less than the long word needs, so the table has to
  // be wider than its room.
  auto d = page("<table><tr><td>Supercalifragilistic<td>x</table>", 40);
  const TableRecord& t = d->tables[0];
  int32_t word = run(*d, "Super");
  EXPECT_GE(t.column_x[1] - t.column_x[0], el(*d, word).box.right - el(*d, word).box.left + 4);
}

TEST_F(Layout, RowspanSharesItsHeightBetweenItsRows) {
  auto d = page("<table border><tr><td rowspan=2><img src=i width=10 height=100><td>a<tr><td>b</table>");
  const TableRecord& t = d->tables[0];
  ASSERT_EQ(t.row_count, 2);
  // The picture's 100 pixels plus 2 of padding above and below. Half of that, rounded up, is (104
  // + 1) / 2 = 52, the least each of the two rows must get.
  int32_t tall = 100 + 4;
  EXPECT_GE(t.row_heights[0], (tall + 1) / 2);
  EXPECT_GE(t.row_heights[1], (tall + 1) / 2);
  // The spanning cell covers both rows.
  int32_t cell = of_kind(*d, EK_CELL_START)[0];
  EXPECT_EQ(el(*d, cell).box.top, t.row_y[0]);
  // row_y holds one entry more than there are rows: the last one is the bottom of the table's
  // grid.
  EXPECT_EQ(el(*d, cell).box.bottom, t.row_y[2]);
}

TEST_F(Layout, CellContentFollowsVerticalAlign) {
  auto d = page("<table><tr><td><img src=i width=10 height=80>"
                "<td valign=top>t<td valign=middle>m<td valign=bottom>b</table>");
  const TableRecord& t = d->tables[0];
  int32_t top = run(*d, "t"), middle = run(*d, "m"), bottom = run(*d, "b");
  EXPECT_EQ(el(*d, top).box.top, t.row_y[0] + 2);
  EXPECT_LT(el(*d, top).box.top, el(*d, middle).box.top);
  EXPECT_LT(el(*d, middle).box.top, el(*d, bottom).box.top);
  // From the next row's start go back one pixel between the rows and two of padding. The
  // top-aligned cell needs only the two pixels of padding.
  EXPECT_EQ(el(*d, bottom).box.bottom, t.row_y[1] - 1 - 2);
}

// Does the work of page() by hand, because it has to look at the document between two blocks. The
// order is the same: hook and `arriving` first, then sink and parser.
TEST_F(Layout, TableArrivingInBlocksIsLaidOutOnlyWhenComplete) {
  std::string html = "before<table><tr><td>one<td>two<tr><td>three<td>four</table>after";
  auto d = std::make_unique<Document>("http://test.example/t.html");
  html_hooks.layout_document = layout_arriving;
  arriving = d.get();
  HtmlSink* s = html_sink_new(nullptr, d.get(), nullptr);
  SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, s, 0);
  // The first block ends inside the second row, with the table open and one cell begun but still
  // empty.
  size_t cut = html.find("three");
  sgml_parse_block(p, html.data(), int32_t(cut));
  EXPECT_EQ(d->waiting_for_table, 1);
  // Walks each line from its first element to its last, both included. The end test comes after
  // the check, because the links run on into the next line.
  for (int32_t l = 0; l < d->line_count; ++l)
    for (int32_t i = d->lines[size_t(l)].first;; i = el(*d, i).next) {
      EXPECT_NE(el(*d, i).kind, EK_TABLE_START);
      if (i == d->lines[size_t(l)].last) break;
    }
  sgml_parse_block(p, html.data() + cut, int32_t(html.size() - cut));
  // The end tag adds exactly one marker, and that is what lets the waiting table be laid out.
  EXPECT_EQ(of_kind(*d, EK_TABLE_DONE).size(), 1u);
  sgml_parser_end(p);
  arriving = nullptr;
  int32_t t = of_kind(*d, EK_TABLE_START)[0];
  EXPECT_GT(el(*d, t).box.right, el(*d, t).box.left);
  EXPECT_EQ(d->waiting_for_table, 0);
  // page() sets the shared arrival state anew, so it may be called only now that the first
  // document is finished.
  EXPECT_EQ(geometry(dump_layout(d.get())), geometry(dump_layout(page(html).get())));
}

TEST_F(Layout, CentredTableMovesWithItsCells) {
  auto d = page("<center><table border><tr><td>a<td>b</table></center>", 400);
  int32_t t = of_kind(*d, EK_TABLE_START)[0];
  const Element& table = el(*d, t);
  int32_t left_room = table.box.left - 10, right_room = 390 - table.box.right;
  EXPECT_LE(std::abs(left_room - right_room), 1);
  int32_t a = run(*d, "a");
  // Moving the table must move its content as well: the text still starts 2 pixels inside the
  // table's left edge.
  EXPECT_EQ(el(*d, a).box.left, table.box.left + 2);
  // Column positions are page coordinates, not offsets within the table, so centring has to shift
  // them too.
  EXPECT_EQ(d->tables[0].column_x[0], table.box.left);
}

// ------------------------------------------------------------ re-layout

TEST_F(Layout, NewWidthAndBackGivesTheSameLayout) {
  std::string html = "<h2>Head</h2><p>Some words that wrap over several lines at a narrow width, "
                     "and then some more words.<table><tr><td>cell text that wraps too<td>x</table>";
  auto d = page(html, 300);
  std::string first = dump_layout(d.get());
  // Taken after the first layout, so it already includes the pieces made by wrapping at 300.
  int32_t elements = d->count();
  layout_document_in(d.get(), 120, 300);
  // Shows that the narrow layout really changed something; otherwise getting the first dump back
  // would prove nothing.
  EXPECT_NE(dump_layout(d.get()), first);
  layout_document_in(d.get(), 300, 300);
  EXPECT_EQ(dump_layout(d.get()), first);
  // Split runs are joined again before they are split anew.
  layout_document_in(d.get(), 120, 300);
  layout_document_in(d.get(), 300, 300);
  // Each pass at 120 splits runs. Were the pieces not joined or used again, the count would grow
  // with every change of width; the 16 leaves some slack.
  EXPECT_LE(d->count(), elements + 16);
}

TEST_F(Layout, ResizedImageRelaysOutFromItsLine) {
  std::string html = "<p>first paragraph<p>second<img src=i> line<p>third";
  auto d = page(html);
  known_sizes(d.get(), 20, 20);
  int32_t img = of_kind(*d, EK_IMAGE)[0];
  // With every box matching its picture there is nothing to lay out again. This is the state the
  // change below is measured against.
  EXPECT_EQ(find_resized_image(d.get()), 0);
  FakeImage* entry = fake(el(*d, img).data.image.image);
  // Changes the entry behind the element's back, as a picture does when its data arrives and its
  // real size turns out different.
  entry->width = 60;
  entry->height = 50;
  entry->complete = true;
  int32_t line = layout_line_of(d.get(), img);
  // The picture must not be on the first line, so that there are earlier lines to keep and `line -
  // 1` is a real line.
  ASSERT_GT(line, 0);
  EXPECT_EQ(find_resized_image(d.get()), 1);
  // Everything above the picture's line stays valid; the line itself has to be made again.
  EXPECT_EQ(d->last_valid_line, line - 1);
  layout_document_in(d.get(), DEFAULT_WIDTH, 300);
  EXPECT_EQ(el(*d, img).box.right - el(*d, img).box.left, 60);
  EXPECT_EQ(find_resized_image(d.get()), 0);
  // The same as laying the page out from the top.
  std::string resumed = dump_layout(d.get());
  // Forces a layout from the top, to show that resuming did not leave stale positions behind.
  d->last_valid_line = -1;
  layout_document_in(d.get(), DEFAULT_WIDTH, 300);
  EXPECT_EQ(dump_layout(d.get()), resumed);
}

TEST_F(Layout, ResizedImageInsideATableIsMeasuredAgain) {
  auto d = page("<table><tr><td><img src=i><td>b</table>");
  known_sizes(d.get(), 20, 20);
  int32_t img = of_kind(*d, EK_IMAGE)[0];
  FakeImage* entry = fake(el(*d, img).data.image.image);
  // Only the width changes; the height stays at the 20 from known_sizes.
  entry->width = 90;
  entry->complete = true;
  EXPECT_EQ(find_resized_image(d.get()), 1);
  layout_document_in(d.get(), DEFAULT_WIDTH, 300);
  EXPECT_EQ(el(*d, img).box.right - el(*d, img).box.left, 90);
  // 90 pixels of picture plus 2 of padding on each side. A table that kept its old column widths
  // would still be sized for 20.
  EXPECT_GE(d->tables[0].column_x[1] - d->tables[0].column_x[0], 94);
}

TEST_F(Layout, ResumingDeepInALongPageGivesTheSameLayout) {
  std::string html;
  for (int i = 0; i < 150; ++i) {
    html += "<p>paragraph " + std::to_string(i);
    if (i == 100) html += " <img src=i> with a picture";
  }
  auto d = page(html);
  known_sizes(d.get(), 20, 20);
  int32_t img = of_kind(*d, EK_IMAGE)[0];
  // Makes sure the resume point lies far down the page, so a good many lines above it are kept and
  // not rebuilt.
  ASSERT_GT(layout_line_of(d.get(), img), 64);
  FakeImage* entry = fake(el(*d, img).data.image.image);
  entry->width = 70;
  entry->height = 45;
  entry->complete = true;
  EXPECT_EQ(find_resized_image(d.get()), 1);
  layout_document_in(d.get(), DEFAULT_WIDTH, 300);
  EXPECT_EQ(el(*d, img).box.bottom - el(*d, img).box.top, 45);
  std::string resumed = dump_layout(d.get());
  d->last_valid_line = -1;
  layout_document_in(d.get(), DEFAULT_WIDTH, 300);
  EXPECT_EQ(dump_layout(d.get()), resumed);
}

// Unlike the test before it, the change starts outside the table, so the table is reached only by
// laying out the lines below the first picture.
TEST_F(Layout, AResizedPictureAboveATableAlsoMeasuresThatTableAgain) {
  // Both pictures arrive before the page is laid out again: the first one
  // found restarts layout above the table, which must not keep its old grid.
  auto d = page("<p><img src=a><p>text<table><tr><td><img src=b><td>x</table>");
  known_sizes(d.get(), 20, 20);
  auto pictures = of_kind(*d, EK_IMAGE);
  ASSERT_EQ(pictures.size(), 2u);
  for (int32_t img : pictures) {
    FakeImage* entry = fake(el(*d, img).data.image.image);
    entry->width = 120;
    entry->height = 60;
    entry->complete = true;
  }
  EXPECT_EQ(find_resized_image(d.get()), 1);
  layout_document_in(d.get(), DEFAULT_WIDTH, 300);
  // Both pictures now fit their boxes, though the document was laid out again only once.
  EXPECT_EQ(find_resized_image(d.get()), 0);
  const Element& inner = el(*d, pictures[1]);
  EXPECT_EQ(inner.box.right - inner.box.left, 120);
  // The picture's 120 pixels plus 4 of padding.
  EXPECT_GE(d->tables[0].column_x[1] - d->tables[0].column_x[0], 124);
}

TEST_F(Layout, LinesCanBeFoundByRowAndElement) {
  auto d = page("a<br>b<br>c");
  ASSERT_EQ(d->line_count, 3);
  EXPECT_EQ(layout_line_at(d.get(), 0), 0);
  // A line's top row belongs to that line, not to the one above it.
  EXPECT_EQ(layout_line_at(d.get(), d->lines[1].top), 1);
  // Below the last line the result is the line count, one past the last valid index, so it must be
  // checked before it is used as an index.
  EXPECT_EQ(layout_line_at(d.get(), 100000), 3);
  EXPECT_EQ(layout_line_of(d.get(), run(*d, "c")), 2);
}

// ------------------------------------------------------------ hostile pages

TEST_F(Layout, TablesNestedFiftyDeep) {
  std::string html;
  for (int i = 0; i < 50; ++i) html += "<table border><tr><td>";
  html += "deep";
  for (int i = 0; i < 50; ++i) html += "</table>";
  auto d = page(html);
  int32_t deep = run(*d, "deep");
  ASSERT_NE(deep, NO_ELEMENT);
  EXPECT_GT(el(*d, deep).box.right, el(*d, deep).box.left);
  // Counts the tables too, as text that is still visible would not show that a level had been
  // dropped.
  EXPECT_EQ(of_kind(*d, EK_TABLE_START).size(), 50u);
}

TEST_F(Layout, TablesNestedThousandsDeep) {
  std::string html;
  // None of these tables is ever closed, so all 3000 are still open when the input ends.
  for (int i = 0; i < 3000; ++i) html += "<table><tr><td>x";
  auto d = page(html + "bottom", DEFAULT_WIDTH, 4096);
  EXPECT_EQ(of_kind(*d, EK_TABLE_START).size(), 3000u);
  EXPECT_GT(d->height, 0);
}

TEST_F(Layout, EmptyAndOddTables) {
  for (const char* html : {"<table></table>x", "<table><caption>only a caption</caption></table>x",
                           "<table><tr><tr></table>x", "<table><td colspan=0 rowspan=0>a</table>x",
                           "<table><caption>c</caption><caption>d</caption></table>x",
                           "<table><td>a<table></table></table>x", "<table><td>unclosed",
                           "<table><caption align=bottom>below</caption></table>x",
                           "<table><td>a<table><caption align=bottom>below</caption></table></table>x"}) {
    // Blocks of 3 bytes cut through the tags, so each odd table is also seen half built.
    auto d = page(html, DEFAULT_WIDTH, 3);
    EXPECT_GT(d->line_count, 0) << html;
    // An empty table may have no width at all, but its edges must not change places.
    for (int32_t t : of_kind(*d, EK_TABLE_START)) EXPECT_GE(el(*d, t).box.right, el(*d, t).box.left) << html;
  }
}

TEST_F(Layout, OneMegabyteWord) {
  // About a million characters with no place to break.
  std::string word(1 << 20, 'm');
  auto d = page("before " + word + " after", DEFAULT_WIDTH, 4096);
  // The page grows wider than the view instead of cutting the word.
  EXPECT_GT(d->width, DEFAULT_WIDTH);
  EXPECT_EQ(el(*d, run(*d, "after")).box.left, 10);
}

// A word of thousands of runs (every entity is a run of its own) fills the
// last line while the page arrives; laid out after every block, the page
// ends up laid out exactly as when it comes at once (element numbers of
// split runs aside).
TEST_F(Layout, LongLinesArrivingInBlocksEndAsAWholePage) {
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string cases[] = {
      "<p>" + repeat("&amp;", 3000) + " and then words that wrap",
      "<p>before " + repeat("&amp;", 2000) + " after",
      "<p>" + repeat("a&amp;<b>b</b>&lt;", 600) + " tail",
      "<p>" + repeat("&amp;<font size=7>&amp;</font>", 400),
      "<center>" + repeat("&amp;", 800) + "</center>after",
      "<p>" + repeat("&amp;", 500) + "<img src=i width=10 height=30>" + repeat("&amp;", 500),
      "<p>" + repeat("x&amp;y ", 900),
      "<pre>" + repeat("&amp;", 900) + "\n" + repeat("&lt;", 900) + "</pre>",
  };
  for (const std::string& html : cases) {
    // The page given at once is the reference; geometry() removes the element numbers, which
    // depend on where runs were split.
    std::string whole = geometry(dump_layout(page(html).get()));
    // Blocks of 7 bytes cut through tags and entities and ask for layout very often; those of 4096
    // end in the middle of long lines.
    for (size_t block : {7, 64, 4096})
      EXPECT_EQ(geometry(dump_layout(page(html, DEFAULT_WIDTH, block).get())), whole)
          << html.substr(0, 40) << " in " << block;
  }
}

TEST_F(Layout, TwentyThousandCells) {
  std::string html = "<table border>";
  for (int r = 0; r < 2000; ++r) {
    html += "<tr>";
    for (int c = 0; c < 10; ++c) html += "<td>" + std::to_string(r * 10 + c);
  }
  html += "</table>";
  auto d = page(html, 800, 4096);
  EXPECT_EQ(of_kind(*d, EK_CELL_START).size(), 20000u);
  EXPECT_EQ(d->tables[0].row_count, 2000);
  // At least 10 pixels a row on average, which shows that the rows are stacked and not laid over
  // one another.
  EXPECT_GT(d->height, 2000 * 10);
}

TEST_F(Layout, TenThousandFloats) {
  std::string html;
  // Even numbers float right and odd ones left, each followed by a short word, so both margins
  // keep changing from line to line.
  for (int i = 0; i < 10000; ++i) html += "<img src=f width=3 height=3 align=" + std::string(i % 2 ? "left" : "right") + ">w ";
  auto d = page(html, DEFAULT_WIDTH, 4096);
  // Every float is recorded, however many stand beside one another.
  EXPECT_EQ(d->floats.size(), 10000u);
  EXPECT_GT(d->height, 0);
}

TEST_F(Layout, AbsurdPictureSizesStayWithinTheGeometry) {
  // The first width does not fit in 32 bits: cut down to them, 55555555200 would become -279019648
  // and the box would turn inside out. It has to be bounded before it is used.
  auto d = page("<pre>a <img src=a width=55555555200 height=10> <img src=b width=99999 height=99999> b</pre>");
  auto pictures = of_kind(*d, EK_IMAGE);
  ASSERT_EQ(pictures.size(), 2u);
  for (int32_t img : pictures) {
    const Element& e = el(*d, img);
    EXPECT_GT(e.box.right, e.box.left);
    EXPECT_LE(e.box.right - e.box.left, IMAGE_LAYOUT_MAX);
  }
}

TEST_F(Layout, WidthOfOnePixel) {
  std::string html = "<h1>Head</h1><p align=center>centred words<ul><li>item</ul>"
                     "<img src=f width=30 height=30 align=left><table border><tr><td>a b<td>c</table><hr>"
                     "<pre>pre\ttab</pre>";
  // All three are less than the two margins together, so the room for text is negative from the
  // start.
  for (int32_t width : {1, 0, -5}) {
    auto d = page(html, width, 7);
    EXPECT_GT(d->line_count, 0);
    for (int32_t i : of_kind(*d, EK_TEXT)) EXPECT_GE(el(*d, i).box.right, el(*d, i).box.left);
  }
}

}  // namespace

// ------------------------------------------------------------ page-given sizes

namespace {

// The right edge is exclusive: a box from 10 to 60 is 50 wide.
int32_t box_width(const Element& e) { return e.box.right - e.box.left; }
int32_t box_height(const Element& e) { return e.box.bottom - e.box.top; }

}  // namespace

TEST_F(Layout, PicturesTakeTheSizeThePageGives) {
  // The picture sizes are what the image itself reports; width and height are the box the page
  // should end up with.
  struct {
    const char* attributes;
    int32_t picture_width, picture_height;
    int32_t width, height;
  } cases[] = {
      {"width=64 height=64", 16, 16, 64, 64},
      {"width=64", 16, 8, 64, 32},          // the other side keeps the aspect
      {"height=30", 20, 10, 60, 30},
      {"", 16, 16, 16, 16},
      {"width=10 height=40", 16, 16, 10, 40},
      {"width=100000 height=100000", 16, 16, PAGE_SIZE_MAX, PAGE_SIZE_MAX},  // bounded
      {"width=100000", 10, 20, PAGE_SIZE_MAX, PAGE_SIZE_MAX},
  };
  // A missing side follows the picture's aspect: WIDTH 64 on a 16 x 8 picture gives 64 * 8 / 16 =
  // 32, and HEIGHT 30 on a 20 x 10 one gives 60. In the last case the derived height would be
  // twice the width, so it reaches the bound as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    auto d = page(std::string("<img src=i ") + c.attributes + ">");
    // Replaces the size the request passed on, so that the picture's own size and the page's
    // attributes can disagree.
    known_sizes(d.get(), c.picture_width, c.picture_height);
    const Element& img = el(*d, of_kind(*d, EK_IMAGE)[0]);
    EXPECT_EQ(box_width(img), c.width);
    EXPECT_EQ(box_height(img), c.height);
    // A box that follows the page's attributes counts as fitting even when the picture's own size
    // differs.
    EXPECT_TRUE(element_box_fits_picture(img, c.picture_width, c.picture_height));
  }
}

TEST_F(Layout, TablesTakeTheirPaddingSpacingAndWidths) {
  auto cells_of = [&](const Document& d) { return of_kind(d, EK_CELL_START); };
  {
    // Without the attributes a cell's content starts 2 pixels in and the
    // columns are one pixel apart.
    auto plain = page("<table><tr><td>a<td>b</table>");
    auto padded = page("<table cellpadding=10 cellspacing=6><tr><td>a<td>b</table>");
    auto pc = cells_of(*plain), qc = cells_of(*padded);
    ASSERT_EQ(qc.size(), 2u);
    EXPECT_EQ(el(*plain, run(*plain, "a")).box.left - el(*plain, pc[0]).box.left, CELL_INSET);
    EXPECT_EQ(el(*padded, run(*padded, "a")).box.left - el(*padded, qc[0]).box.left, 10);
    EXPECT_EQ(el(*padded, run(*padded, "a")).box.top - el(*padded, qc[0]).box.top, 10);
    EXPECT_EQ(el(*plain, pc[1]).box.left, el(*plain, pc[0]).box.right);
    EXPECT_EQ(el(*padded, qc[1]).box.left - el(*padded, qc[0]).box.right, 6);
    // The cell's box includes its padding of 10 on both sides but not the spacing, which lies
    // between the boxes.
    EXPECT_EQ(box_width(el(*padded, qc[0])), box_width(el(*padded, run(*padded, "a"))) + 20);
  }
  {
    auto zero = page("<table cellpadding=0 cellspacing=0><tr><td>a<td>b</table>");
    auto zc = cells_of(*zero);
    EXPECT_EQ(el(*zero, run(*zero, "a")).box.left, el(*zero, zc[0]).box.left);
    EXPECT_EQ(el(*zero, zc[1]).box.left, el(*zero, zc[0]).box.right);
  }
  // A cell size of 0 sets no real bound, because those checks only ask for at least that much.
  struct {
    const char* html;
    int32_t table_width;  // 0: not checked
    int32_t first_cell_width, first_cell_height;  // at least
  } cases[] = {
      {"<table width=300><tr><td>a<td>b</table>", 300, 0, 0},
      {"<table width=50%><tr><td>a<td>b</table>", (DEFAULT_WIDTH - 20) / 2, 0, 0},
      {"<table width=100000><tr><td>a</table>", PAGE_SIZE_MAX, 0, 0},
      {"<table><tr><td width=150>a<td>b</table>", 0, 150, 0},
      {"<table><tr><td height=80>a<td>b</table>", 0, 0, 80},
      {"<table width=200><tr><td width=50%>a<td>b</table>", 200, 100, 0},
  };
  // The percentage table takes half of the 380 pixels between the margins, 190. The percentage
  // cell takes half of its 200 pixel table, 100, and passes from 98 on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    auto d = page(c.html);
    const Element& table = el(*d, of_kind(*d, EK_TABLE_START)[0]);
    const Element& cell = el(*d, cells_of(*d)[0]);
    // Columns share the width out in whole pixels: a few may be left over.
    if (c.table_width) {
      EXPECT_LE(box_width(table), c.table_width + 1);
      EXPECT_GE(box_width(table), c.table_width - 2);
    }
    // Widths get the same two pixels of slack as the table, while heights are not shared out and
    // must be met in full.
    EXPECT_GE(box_width(cell), c.first_cell_width - 2);
    EXPECT_GE(box_height(cell), c.first_cell_height);
  }
}
