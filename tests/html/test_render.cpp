// Drawing laid-out pages into an offscreen bitmap and looking at the pixels
// where the layout's geometry says things are: page colours, links, rules,
// table outlines, images with transparency, placeholders and progressive
// rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/prefs.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/layout.h"
#include "html/render.h"
#include "media/image_entry.h"
#include "media/palette.h"
#include "platform/draw.h"
#include "platform/window.h"
#include "support/platform_env.h"

// The toolkit's font library keeps a cache for the life of the process.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// The same size goes to layout_document_in and to the offscreen bitmap, so with no scroll a
// document point is also a bitmap pixel.
constexpr int VIEW_W = 400;
constexpr int VIEW_H = 300;
constexpr Colour WHITE = rgb(255, 255, 255);
constexpr Colour BLACK = rgb(0, 0, 0);
constexpr Colour RED = rgb(255, 0, 0);
constexpr Colour GREEN = rgb(0, 255, 0);
constexpr Colour BLUE = rgb(0, 0, 255);
constexpr Colour YELLOW = rgb(255, 255, 0);

// Pictures the pages ask for, by SRC; the test owns them.
std::map<std::string, std::unique_ptr<ImageEntry>> pictures;

ImageEntry* picture_for(const char* src, int32_t, int32_t, Document*, int32_t) {
  std::string key = src ? src : "";
  size_t slash = key.rfind('/');
  if (slash != std::string::npos) key = key.substr(slash + 1);
  auto it = pictures.find(key);
  return it == pictures.end() ? nullptr : it->second.get();
}

// Returns false for a null entry or one without a positive size and leaves *w and *h untouched, so
// a failed picture has no size to offer the layout.
bool picture_size(const ImageEntry* e, int32_t* w, int32_t* h) {
  if (!e || e->width <= 0 || e->height <= 0) return false;
  *w = e->width, *h = e->height;
  return true;
}

BitmapColour quad(Colour c) {
  BitmapColour q;
  q.red = uint8_t(colour_red(c)), q.green = uint8_t(colour_green(c)), q.blue = uint8_t(colour_blue(c));
  return q;
}

// An 8-bit picture from top-down indices and a colour table.
std::unique_ptr<ImageEntry> picture_8(int w, int h, const std::vector<uint8_t>& top_down,
                                      const std::vector<Colour>& table, int transparent = -1) {
  // No flags are set, so the fixture's image_complete hook takes the picture as finished; a test
  // that wants another state changes the flags before rendering.
  auto e = std::make_unique<ImageEntry>();
  e->width = w, e->height = h, e->flags = 0, e->transparent = transparent;
  e->bitmap_header = std::make_unique<BitmapHeader>();
  e->bitmap_header->width = w, e->bitmap_header->height = h, e->bitmap_header->bits = 8;
  for (Colour c : table) e->bitmap_header->colours.push_back(quad(c));
  size_t stride = bitmap_row_bytes(w, 8);
  e->pixels.assign(stride * size_t(h), 0);
  // Pixels are stored bottom row first: top-down row y goes to stored row h - 1 - y. In a 4x2
  // picture the first index lands at offset 1 * stride and the fifth at offset 0. Bytes of a row
  // beyond w stay 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) e->pixels[size_t(h - 1 - y) * stride + size_t(x)] = top_down[size_t(y * w + x)];
  return e;
}

// Each channel is compared by itself and the limit is inclusive; tolerance 0 demands the exact
// colour. A channel of 215 is near 255 at the default 40, one of 214 is not.
bool near(uint32_t a, Colour b, int tolerance = 40) {
  return std::abs(colour_red(a) - colour_red(b)) <= tolerance &&
         std::abs(colour_green(a) - colour_green(b)) <= tolerance &&
         std::abs(colour_blue(a) - colour_blue(b)) <= tolerance;
}

// Pages go through build(), which parses and lays out, and then paint(), which draws into one
// bitmap kept for the whole test. Tests read element boxes from doc and pixels through at(), both
// in document coordinates. at() and count() need the bitmap, so target() or paint() must have run
// first.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    prefs.text_color = BLACK;
    prefs.background_color = WHITE;
    prefs.anchor_color = BLUE;
    prefs.anchor_underline = true;
    prefs.ignore_document_attributes = false;
    prefs.use_system_colors = false;
    // Saved before the lines below replace single members, so TearDown can put the complete hook
    // tables back.
    saved_html = html_hooks;
    saved_layout = layout_hooks;
    html_hooks.image_request = picture_for;
    html_hooks.image_release = [](ImageEntry*) {};
    layout_hooks.image_size = picture_size;
    layout_hooks.image_complete = [](const ImageEntry* e) { return e && !(e->flags & IMAGE_NOT_LOADED); };
  }
  void TearDown() override {
    offscreen_free(bitmap);
    // The document goes first, while the pictures its elements may point to are still alive and
    // the test's hooks are still installed. Clearing the map or restoring the hooks earlier would
    // let its destruction meet freed entries or the real release hook.
    doc.reset();
    pictures.clear();
    html_hooks = saved_html;
    layout_hooks = saved_layout;
    prefs.ignore_document_attributes = false;
    // Undoes the depth of 8 that the palette test sets, which would otherwise carry over to later
    // tests.
    set_screen_colour_depth(0);
  }

  // Builds and lays out a page; nothing is drawn yet.
  void build(const std::string& html) {
    // Replaces the document of any earlier build() in the same test, so references and element
    // indices taken from that one are no longer valid.
    doc = std::make_unique<Document>("http://test.example/page.html");
    html_build(nullptr, doc.get(), html);
    layout_document_in(doc.get(), VIEW_W, VIEW_H);
    // A fatal failure here leaves build() only; the calling test goes on.
    ASSERT_GE(doc->last_valid_line, 0);
  }
  RenderTarget target() {
    // Created once and then reused, so later drawing lands on top of what is already there. The
    // odd fill colour marks pixels nothing has drawn on yet.
    if (!bitmap) bitmap = offscreen_create(VIEW_W, VIEW_H, rgb(1, 2, 3));
    RenderTarget t;
    t.dc = offscreen_context(bitmap);
    t.scroll_x = scroll_x, t.scroll_y = scroll_y;
    t.view_width = VIEW_W, t.view_height = VIEW_H;
    return t;
  }
  // Erases and draws the whole view, as the view's paint does.
  void paint() {
    RenderTarget t = target();
    Rect all{0, 0, VIEW_W, VIEW_H};
    // The background covers the whole view, so a second paint() wipes the first one before the
    // elements are drawn.
    draw_page_background(doc.get(), t, all);
    draw_document_to(doc.get(), t, all);
  }
  void render(const std::string& html) {
    build(html);
    paint();
  }
  // Pixel at a document point.
  uint32_t at(int x, int y) { return offscreen_pixel(bitmap, x - scroll_x, y - scroll_y); }
  // Counts pixels in a box given in document coordinates, with right and bottom exclusive. The
  // default tolerance counts exact matches only.
  int count(const ElementBox& b, Colour c, int tolerance = 0) {
    int n = 0;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x)
        if (near(at(x, y), c, tolerance)) ++n;
    return n;
  }
  std::vector<int32_t> of_kind(uint8_t kind) {
    std::vector<int32_t> out;
    // Follows the next links from first() instead of the vector's order, so the indices come out
    // in the order of the document's chain.
    for (int32_t i = doc->first(); i != NO_ELEMENT; i = doc->elements[size_t(i)].next)
      if (doc->elements[size_t(i)].kind == kind) out.push_back(i);
    return out;
  }
  Element& el(int32_t i) { return doc->elements[size_t(i)]; }
  // A row of the run's box where its colour runs almost all the way.
  bool has_underline(const Element& e, Colour c) {
    // Scans from the baseline to one row below the box for a row with at least nine tenths of its
    // pixels near c: a run 100 wide needs 90. Glyph strokes leave gaps, so text alone should not
    // reach that.
    int width = e.box.right - e.box.left;
    for (int y = e.baseline; y < e.box.bottom + 2; ++y) {
      int n = 0;
      for (int x = e.box.left; x < e.box.right; ++x)
        if (near(at(x, y), c, 90)) ++n;
      if (n * 10 >= width * 9) return true;
    }
    return false;
  }

  std::unique_ptr<Document> doc;
  OffscreenBitmap* bitmap = nullptr;
  // Document point shown at the view's top left corner. target() passes it to the renderer and
  // at() subtracts it, so tests keep using document coordinates after scrolling.
  int scroll_x = 0, scroll_y = 0;
  HtmlHooks saved_html;
  LayoutHooks saved_layout;
};

// The sampled points lie away from the one line of text. The second paint() runs without a new
// build(), so the preference has to take effect at drawing time.
TEST_F(Render, BodyBgcolorFillsTheBackground) {
  render("<body bgcolor=\"#336699\">Hello</body>");
  EXPECT_EQ(at(VIEW_W - 3, VIEW_H - 3), rgb(0x33, 0x66, 0x99));
  EXPECT_EQ(at(2, VIEW_H / 2), rgb(0x33, 0x66, 0x99));
  prefs.ignore_document_attributes = true;
  paint();
  EXPECT_EQ(at(VIEW_W - 3, VIEW_H - 3), WHITE);
}

// A false result means the background was not drawn, and the pixel must still hold the bitmap's
// marker fill. Only the background call is made here, since text could cover the sampled point.
TEST_F(Render, SystemColoursLeaveTheEraseToThePlatform) {
  build("<p>Hello</p>");
  prefs.use_system_colors = true;
  RenderTarget t = target();
  EXPECT_FALSE(draw_page_background(doc.get(), t, Rect{0, 0, VIEW_W, VIEW_H}));
  EXPECT_EQ(at(5, 5), rgb(1, 2, 3));
  prefs.use_system_colors = false;
}

TEST_F(Render, LinkTextIsInTheLinkColourAndUnderlined) {
  render("<body link=\"#cc0000\" text=\"#000080\"><a href=\"next.html\">Follow this link</a> plain words</body>");
  int32_t link = NO_ELEMENT, plain = NO_ELEMENT;
  // Sorts the runs by their link flag; the conditional picks which variable is assigned, and if a
  // kind has several runs the last one stays.
  for (int32_t i : of_kind(EK_TEXT)) (el(i).flags & EF_LINK ? link : plain) = i;
  ASSERT_NE(link, NO_ELEMENT);
  ASSERT_NE(plain, NO_ELEMENT);
  Colour red = rgb(0xcc, 0, 0), navy = rgb(0, 0, 0x80);
  EXPECT_GT(count(el(link).box, red, 30), 30);
  EXPECT_EQ(count(el(link).box, navy, 30), 0);
  EXPECT_TRUE(has_underline(el(link), red));
  EXPECT_GT(count(el(plain).box, navy, 30), 30);
  // A glyph's ink may reach a pixel or two past its advance.
  ElementBox after = el(plain).box;
  // Skips the first two columns, where ink of the link's last glyph may spill into the plain run's
  // box.
  after.left += 2;
  EXPECT_EQ(count(after, red, 30), 0);
  EXPECT_FALSE(has_underline(el(plain), navy));
}

// Drawn text must end where its measured box ends, or runs side by side
// would overlap or leave gaps.
TEST_F(Render, DrawnRunsFillTheirMeasuredBoxes) {
  for (const char* html : {"<body bgcolor=#ffffff>mwmwmwmwmwmwmwmwmwmwmwmwmwmwmw",
                           "<body bgcolor=#ffffff><tt>il1il1il1il1il1il1il1il1il1il1il1il1il1il1il1il1</tt>",
                           "<body bgcolor=#ffffff><h1>AVAWAYAVAWAY</h1>"}) {
    render(html);
    auto runs = of_kind(EK_TEXT);
    ASSERT_FALSE(runs.empty()) << html;
    const ElementBox b = el(runs[0]).box;
    // The scan goes on to the view's edge instead of stopping at b.right, so text that overruns
    // its box is noticed too. The last inked column may lie from 4 pixels before b.right to 1
    // after it.
    int rightmost = -1;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < VIEW_W; ++x)
        if (!near(at(x, y), WHITE, 60)) rightmost = std::max(rightmost, x);
    EXPECT_GE(rightmost, b.right - 4) << html;
    EXPECT_LE(rightmost, b.right + 1) << html;
  }
}

// Asks text_colour_of directly and paints nothing. With attributes ignored, the expected colours
// are the ones SetUp puts in prefs: BLUE for links and BLACK for other text.
TEST_F(Render, TextColourRules) {
  struct Case {
    const char* html;
    bool ignore;
    Colour link, other;
  } cases[] = {
      {"<body link=#cc0000><a href=x>a</a> b", false, rgb(0xcc, 0, 0), BLACK},
      {"<body link=#cc0000><a href=x>a</a> b", true, BLUE, BLACK},
      {"<a href=x>a</a> b", false, BLUE, BLACK},
      {"<body text=#008000><a href=x>a</a> b", false, BLUE, rgb(0, 0x80, 0)},
      {"<body text=#008000><a href=x>a</a> b", true, BLUE, BLACK},
      // FONT COLOR wins, inside links and with attributes ignored too.
      {"<body link=#cc0000><a href=x><font color=#00ff00>a</font></a> <font color=#00ff00>b</font>", true, GREEN,
       GREEN},
  };
  for (const Case& c : cases) {
    build(c.html);
    prefs.ignore_document_attributes = c.ignore;
    for (int32_t i : of_kind(EK_TEXT)) {
      const Element& e = el(i);
      // The blank between the two words may be a run of its own; it has no visible colour and is
      // left out.
      if (doc->pool.copy_out(e.text, e.text_length) == " ") continue;
      Colour want = (e.flags & EF_LINK) ? c.link : c.other;
      // The mask keeps just the colour bits, so other bits in the returned value do not disturb
      // the comparison.
      EXPECT_EQ(text_colour_of(&e, doc.get()) & DRAW_COLOUR_BITS, want) << c.html << " ignore=" << c.ignore;
    }
    // Reset before the next build(), so each page is built with its attributes honoured and the
    // flag is varied for the colour lookup alone.
    prefs.ignore_document_attributes = false;
  }
}

TEST_F(Render, NoshadeRuleIsASolidBarOfItsSize) {
  render("<body text=\"#008000\"><hr size=10 width=50% align=right noshade></body>");
  auto rules = of_kind(EK_RULE);
  ASSERT_EQ(rules.size(), 1u);
  const ElementBox b = el(rules[0]).box;
  // The box is the bar's 10 rows plus 2 more. With top 20 and bottom 32 the centre is 26, and the
  // bar takes rows 21 to 30.
  EXPECT_EQ(b.bottom - b.top, 12);
  int box_width = b.right - b.left;
  int bar_width = box_width * 50 / 100;
  int centre = (b.top + b.bottom) / 2;
  // The width is half the box and align=right puts the bar's end at b.right: in a box 380 wide it
  // covers the last 190 columns. Counting the colour first in the bar and then in the whole view
  // proves that it is full and that nothing spills out.
  ElementBox bar{b.right - bar_width, centre - 5, b.right, centre + 5};
  Colour green = rgb(0, 0x80, 0);
  EXPECT_EQ(count(bar, green), bar_width * 10);
  // Nothing of it outside that bar.
  EXPECT_EQ(count(ElementBox{0, 0, VIEW_W, VIEW_H}, green), bar_width * 10);
}

// The rule is two rows high, shadow above highlight, with the end columns closing the frame. The
// left edge is therefore shadow even on the highlight row, and the rows just above and below keep
// the page's blue.
TEST_F(Render, EtchedRuleHasItsTwoEdgeColours) {
  render("<body bgcolor=#0000ff><hr></body>");
  auto rules = of_kind(EK_RULE);
  ASSERT_EQ(rules.size(), 1u);
  const ElementBox b = el(rules[0]).box;
  int centre = (b.top + b.bottom) / 2;
  int x = (b.left + b.right) / 2;
  EXPECT_EQ(at(x, centre - 1), draw_system_colour(SYSCOLOR_BUTTON_SHADOW));
  EXPECT_EQ(at(x, centre), draw_system_colour(SYSCOLOR_BUTTON_HIGHLIGHT));
  EXPECT_EQ(at(b.left, centre), draw_system_colour(SYSCOLOR_BUTTON_SHADOW));  // left edge
  EXPECT_EQ(at(b.right - 1, centre), draw_system_colour(SYSCOLOR_BUTTON_HIGHLIGHT));
  EXPECT_EQ(at(x, centre - 2), rgb(0, 0, 255));
  EXPECT_EQ(at(x, centre + 1), rgb(0, 0, 255));
}

TEST_F(Render, TableAndCellOutlinesFollowTheGrid) {
  render("<body bgcolor=#ffffff><table border><tr><td>one<td>two</tr><tr><td>three<td>four</table>");
  ASSERT_EQ(doc->tables.size(), 1u);
  const TableRecord& t = doc->tables[0];
  ASSERT_EQ(t.column_count, 2);
  ASSERT_EQ(t.row_count, 2);
  // Samples are taken half way between grid lines, so a black pixel on a column edge cannot come
  // from a row line crossing there, nor the other way round. Two columns have three edges, hence
  // the inclusive loops.
  int mid_row0 = (t.row_y[0] + t.row_y[1]) / 2;
  int mid_col0 = (t.column_x[0] + t.column_x[1]) / 2;
  for (int c = 0; c <= 2; ++c) EXPECT_EQ(at(t.column_x[size_t(c)], mid_row0), BLACK) << "column edge " << c;
  for (int r = 0; r <= 2; ++r) EXPECT_EQ(at(mid_col0, t.row_y[size_t(r)]), BLACK) << "row edge " << r;
  EXPECT_EQ(at(t.column_x[2] + 3, mid_row0), WHITE);

  // This replaces the document that t refers into, so the new table is fetched again. Without
  // BORDER the left edge must stay the page colour.
  render("<body bgcolor=#ffffff><table><tr><td>one<td>two</table>");
  const TableRecord& plain = doc->tables[0];
  EXPECT_EQ(at(plain.column_x[0], (plain.row_y[0] + plain.row_y[1]) / 2), WHITE);
}

TEST_F(Render, EmptyCellsHaveNoOutlineUnlessEveryCellIsFramed) {
  // The empty cell ends its row early, so its right edge is its own.
  struct Case {
    const char* html;
    bool empty_cell_outlined;
  } cases[] = {
      {"<body bgcolor=#ffffff><table border><tr><td>word<td>word<td>word<tr><td>word<td> </table>", false},
      {"<body bgcolor=#ffffff><table border borderstyle=all><tr><td>word<td>word<td>word<tr><td>word<td> </table>",
       true},
  };
  for (const Case& c : cases) {
    render(c.html);
    const TableRecord& t = doc->tables[0];
    ASSERT_EQ(t.column_count, 3) << c.html;
    ASSERT_EQ(t.row_count, 2) << c.html;
    // The second row has a word, a cell holding only a space, and no third cell. Edge 2 can thus
    // be drawn only by the empty cell itself, while edge 1 belongs to the first cell and edge 3 to
    // the table's frame, which are black in both cases.
    int second_row = (t.row_y[1] + t.row_y[2]) / 2;
    EXPECT_EQ(at(t.column_x[2], second_row) == BLACK, c.empty_cell_outlined) << c.html;
    EXPECT_EQ(at(t.column_x[1], second_row), BLACK) << c.html;  // the first cell's own edge
    EXPECT_EQ(at(t.column_x[3], second_row), BLACK) << c.html;  // the table's frame
  }
}

TEST_F(Render, TopCaptionStaysOutsideTheOutline) {
  render("<body bgcolor=#ffffff><table border><caption>Caption text</caption><tr><td>a<td>b</table>");
  const TableRecord& t = doc->tables[0];
  // The caption takes a grid row of its own, here row 0, so the outline starts at row_y[1] and not
  // at row_y[0].
  ASSERT_GE(t.row_count, 2);
  int left = t.column_x[0], right = t.column_x[size_t(t.column_count)];
  int caption_mid = (t.row_y[0] + t.row_y[1]) / 2;
  int row_mid = (t.row_y[1] + t.row_y[2]) / 2;
  EXPECT_NE(at(left, caption_mid), BLACK);
  EXPECT_NE(at(right, caption_mid), BLACK);
  EXPECT_NE(at((left + right) / 2, t.row_y[0]), BLACK);
  EXPECT_EQ(at(left, row_mid), BLACK);
  EXPECT_EQ(at(right, row_mid), BLACK);
  EXPECT_EQ(at(left + 1, t.row_y[1]), BLACK);

  render("<body bgcolor=#ffffff><table border><tr><td>a<td>b</tr><caption align=bottom>Below</caption></table>");
  const TableRecord& b = doc->tables[0];
  // A bottom caption is the last grid row, between row_y[last - 1] and row_y[last]; the outline
  // must have ended above it.
  int last = b.row_count;
  int bottom_caption_mid = (b.row_y[size_t(last - 1)] + b.row_y[size_t(last)]) / 2;
  EXPECT_NE(at(b.column_x[0], bottom_caption_mid), BLACK);
  EXPECT_EQ(at(b.column_x[0], (b.row_y[0] + b.row_y[1]) / 2), BLACK);
}

TEST_F(Render, TransparentPixelsShowThePageColour) {
  // Index 1 is the transparent one. The rows read 0 1 0 1 and 1 0 1 0, so red and page green
  // alternate like a chessboard, and the BLACK entry must not show.
  pictures["t.gif"] = picture_8(4, 2, {0, 1, 0, 1, 1, 0, 1, 0}, {RED, BLACK}, 1);
  render("<body bgcolor=#00ff00><img src=\"t.gif\"></body>");
  auto images = of_kind(EK_IMAGE);
  ASSERT_EQ(images.size(), 1u);
  const ElementBox b = el(images[0]).box;
  ASSERT_EQ(b.right - b.left, 4);
  EXPECT_EQ(at(b.left, b.top), RED);
  EXPECT_EQ(at(b.left + 1, b.top), GREEN);
  EXPECT_EQ(at(b.left, b.top + 1), GREEN);
  EXPECT_EQ(at(b.left + 1, b.top + 1), RED);
}

TEST_F(Render, TransparentPixelsShowTheTiledBackgroundFromTheDocumentOrigin) {
  // A 2x2 tile: a blue row over a yellow row.
  pictures["bg.gif"] = picture_8(2, 2, {0, 0, 1, 1}, {BLUE, YELLOW});
  pictures["t.gif"] = picture_8(2, 2, {1, 1, 1, 0}, {RED, BLACK}, 1);
  build("<body background=\"bg.gif\" bgcolor=#00ff00><img src=\"t.gif\"></body>");
  paint();
  EXPECT_EQ(at(0, 0), BLUE);
  EXPECT_EQ(at(0, 1), YELLOW);
  EXPECT_EQ(at(VIEW_W - 1, VIEW_H - 1), YELLOW);
  const ElementBox b = el(of_kind(EK_IMAGE)[0]).box;
  // Tiles are counted from document row 0, so even rows are blue and odd rows yellow. An image at
  // row 8 shows blue through its first row and yellow through its second; only its bottom right
  // pixel is opaque.
  EXPECT_EQ(at(b.left, b.top), b.top % 2 ? YELLOW : BLUE);
  EXPECT_EQ(at(b.left, b.top + 1), b.top % 2 ? BLUE : YELLOW);
  EXPECT_EQ(at(b.left + 1, b.top + 1), RED);

  // Scrolled by one row the tiles stay where the document has them.
  scroll_y = 1;
  paint();
  EXPECT_EQ(at(0, 1), YELLOW);
  EXPECT_EQ(at(0, 2), BLUE);
  EXPECT_EQ(at(b.left, b.top + 1), b.top % 2 ? BLUE : YELLOW);
  EXPECT_EQ(at(b.left + 1, b.top + 1), RED);
}

TEST_F(Render, FailedImageWithAltShowsBorderTextAndCross) {
  auto broken = std::make_unique<ImageEntry>();
  broken->flags = IMAGE_FAILED;
  pictures["bad.gif"] = std::move(broken);
  render("<body link=#cc00cc bgcolor=#ffffff><a href=\"x.html\"><img src=\"bad.gif\" alt=\"Broken\"></a></body>");
  auto images = of_kind(EK_IMAGE);
  ASSERT_EQ(images.size(), 1u);
  const Element& e = el(images[0]);
  // No BORDER attribute is given; the image gets 2 pixels from being inside a link, and they are
  // drawn in the link colour.
  ASSERT_EQ(e.border, 2);
  const ElementBox b = e.box;
  Colour link = rgb(0xcc, 0, 0xcc);
  EXPECT_EQ(at(b.left, (b.top + b.bottom) / 2), link);
  EXPECT_EQ(at(b.left + 1, (b.top + b.bottom) / 2), link);
  EXPECT_EQ(at(b.right - 1, b.top), link);
  // Leaves out the border, so the link colour counted in here can only be the ALT text. The
  // tolerance lets partly shaded glyph pixels count as well.
  ElementBox inside{b.left + 2, b.top + 2, b.right - 2, b.bottom - 2};
  EXPECT_GT(count(inside, RED), 8);  // the cross
  EXPECT_EQ(at(b.left + 3, b.top + 3), RED);
  EXPECT_GT(count(inside, link, 40), 10);  // the ALT text
}

TEST_F(Render, ImageWithoutAltTextDrawsNothing) {
  auto broken = std::make_unique<ImageEntry>();
  broken->flags = IMAGE_FAILED;
  pictures["bad.gif"] = std::move(broken);
  build("<body bgcolor=#ffffff><a href=\"x.html\"><img src=\"bad.gif\"></a></body>");
  int32_t image = of_kind(EK_IMAGE)[0];
  // Done after layout, so the box keeps the size it had with the label. All of it must be white:
  // with no text, neither the border nor the cross is drawn.
  el(image).text_length = 0;  // the builder's "(Image)" label taken away
  paint();
  EXPECT_EQ(count(el(image).box, WHITE), (el(image).box.right - el(image).box.left) * (el(image).box.bottom - el(image).box.top));
}

TEST_F(Render, ProgressiveImagesShowOnlyTheReadyRows) {
  std::vector<uint8_t> rows;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) rows.push_back(uint8_t(y % 2));
  pictures["p.gif"] = picture_8(4, 8, rows, {RED, BLUE});
  ImageEntry* p = pictures["p.gif"].get();
  // Rows are red when even and blue when odd, so the colour tells which row was drawn. With 3 rows
  // ready, rows 0 to 2 appear and row 3 still shows the page.
  p->flags = IMAGE_LOADING;
  p->first_pass = 1;
  p->rows_ready = 3;
  render("<body bgcolor=#ffffff><img src=\"p.gif\"></body>");
  const ElementBox b = el(of_kind(EK_IMAGE)[0]).box;
  ASSERT_EQ(b.bottom - b.top, 8);
  EXPECT_EQ(at(b.left, b.top + 2), RED);
  EXPECT_EQ(at(b.left, b.top + 3), WHITE);

  // Says that the first 3 of the 6 ready rows are on screen already, so this call adds rows 3 to
  // 5. There is no erase in between; row 6 must stay white.
  p->rows_drawn = 3;
  p->rows_ready = 6;
  draw_new_rows_to(doc.get(), target(), of_kind(EK_IMAGE)[0]);
  EXPECT_EQ(at(b.left, b.top + 3), BLUE);
  EXPECT_EQ(at(b.left, b.top + 5), BLUE);
  EXPECT_EQ(at(b.left, b.top + 6), WHITE);

  // A new interlace pass first finishes the rows of the previous one.
  p->first_pass = 0;
  // The image is in pass 2 while the screen is still at pass 1 with 6 rows drawn. Rows 6 and 7
  // must appear although rows_ready is only 1, since that count belongs to the new pass.
  p->pass = 2, p->pass_drawn = 1;
  p->rows_drawn = 6, p->rows_ready = 1;
  draw_new_rows_to(doc.get(), target(), of_kind(EK_IMAGE)[0]);
  EXPECT_EQ(at(b.left, b.top + 7), BLUE);
  EXPECT_EQ(at(b.left, b.top + 6), RED);
}

TEST_F(Render, WholeViewPaintsRecordTheFirstElementDrawn) {
  std::string html;
  for (int i = 0; i < 80; ++i) html += "<p>Paragraph " + std::to_string(i);
  build(html);
  paint();
  EXPECT_EQ(doc->scroll_element, 0);
  // Scrolls to the top of the middle line. The element recorded then has to touch the view, not be
  // left over from the first paint, which recorded element 0.
  scroll_y = doc->lines[size_t(doc->line_count / 2)].top;
  paint();
  ASSERT_GE(doc->scroll_element, 0);
  const Element& first = el(doc->scroll_element);
  EXPECT_GE(first.box.bottom, scroll_y);
  EXPECT_LE(first.box.top, scroll_y + VIEW_H);
}

TEST_F(Render, BrokenLinesDrawNothingAndDoNotCrash) {
  build("<p>Hello world");
  // Points each line at an element index far beyond the vector, which drawing has to reject. The
  // later steps try a last valid line past the end, no lines, a null document, and negative and
  // huge element indices; returning from the calls is all that is checked.
  for (int32_t i = 0; i < doc->line_count; ++i) doc->lines[size_t(i)].first = 1 << 28;
  paint();
  doc->last_valid_line = doc->line_count + 50;
  paint();
  doc->line_count = 0;
  paint();
  draw_document_to(nullptr, target(), Rect{0, 0, 10, 10});
  draw_image_element_to(doc.get(), target(), -5);
  draw_new_rows_to(doc.get(), target(), 1 << 29);
}

TEST_F(Render, HostilePagesDrawWithoutHarm) {
  std::string nested;
  for (int i = 0; i < 50; ++i) nested += "<table border><tr><td>x";
  for (int i = 0; i < 50; ++i) nested += "</td></tr></table>";
  std::string floats;
  pictures["f.gif"] = picture_8(3, 3, std::vector<uint8_t>(9, 0), {RED});
  for (int i = 0; i < 2000; ++i) floats += "<img src=\"f.gif\" align=left>w ";
  std::string cells = "<table border>";
  // A new row starts at each multiple of 20, giving 200 rows of 20 cells.
  for (int i = 0; i < 4000; ++i) cells += (i % 20 == 0 ? "<tr><td>" : "<td>") + std::to_string(i);
  cells += "</table>";
  const std::string pages[] = {nested, std::string(300000, 'W'), floats, cells,
                               "<hr size=32767 width=32767><hr width=-5 size=-3><hr width=900%>"};
  for (const std::string& html : pages) {
    build(html);
    EXPECT_GT(doc->line_count, 0);
    // Paints the top, the middle and the bottom of the page; the max keeps the last position at 0
    // when the page is shorter than the view.
    for (int32_t y : {0, doc->height / 2, std::max(0, doc->height - VIEW_H)}) {
      scroll_y = y;
      paint();
    }
    // The one-pixel page below is painted without setting a scroll position, so the last one used
    // here must not remain.
    scroll_y = 0;
  }
  // A view one pixel wide.
  doc = std::make_unique<Document>("http://test.example/page.html");
  // Built by hand because build() lays out at VIEW_W; only the layout is 1 pixel wide, the bitmap
  // keeps its size.
  html_build(nullptr, doc.get(), "<p>Some words <table border><tr><td>in a<td>table</table> and a rule<hr>");
  layout_document_in(doc.get(), 1, VIEW_H);
  paint();
}

TEST_F(Render, PaletteIsRealisedAtDepth8) {
  // Static so that the lambda can use it without a capture; one with captures would not convert to
  // the plain function pointer the hook takes.
  static int realised = 0;
  RenderHooks saved = render_hooks;
  render_hooks.realize_palette = [](DrawContext*) { ++realised; };
  build("<p>Hello");
  // Cleared after build(), so only calls made by painting count. At depth 8 one paint(),
  // background and document together, must realise the palette exactly once.
  realised = 0;
  paint();
  EXPECT_EQ(realised, 0);
  set_screen_colour_depth(8);
  paint();
  EXPECT_EQ(realised, 1);
  // Restored here because the fixture saves only the html and layout hooks.
  render_hooks = saved;
}

}  // namespace
