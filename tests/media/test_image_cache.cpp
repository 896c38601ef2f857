// The image cache on its own: entries shared by address, references and
// eviction, publishing, reloads, bitmap headers at each display depth, the
// image streams fed piece by piece (whole, interrupted, hostile), and BMP
// files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "core/errors.h"
#include "core/prefs.h"
#include "html/document.h"
#include "html/render.h"
#include "nav/page_images.h"
#include "load/protocol.h"
#include "load/request.h"
#include "load/stream.h"
#include "media/gif.h"
#include "media/image_cache.h"
#include "media/image_draw.h"
#include "media/image_stream.h"
#include "media/jpeg.h"
#include "platform/draw.h"
#include "support/gif_writer.h"
#include "support/jpeg_writer.h"
#include "support/platform_env.h"

namespace {

// Preferences, the cache, the colour depth and the browser palette are process-wide, so the
// fixture puts them back around each test. Tests may then assign to prefs and force a depth
// without undoing it themselves.
class ImageCache : public ::testing::Test {
 protected:
  // The platform comes up first, then the preferences are copied before a test can change them.
  // The cache is emptied here as well as in TearDown, so counts such as image_cache_count() start
  // from zero.
  void SetUp() override {
    test_platform_init();
    saved_ = prefs;
    image_cache_free_all();
    set_screen_colour_depth(0);
  }
  void TearDown() override {
    image_cache_free_all();
    free_browser_palette();
    set_screen_colour_depth(0);
    prefs = saved_;
  }
  Prefs saved_;
};

// Numbered addresses let a test name an entry by the order in which it was created.
std::string url(int i) { return "http://pictures.test/" + std::to_string(i) + ".gif"; }

// Every pixel is index 1. The sizes passed with it use widths that are multiples of four, so the
// rows need no padding: 4 x 4 is 16 bytes and 4 x 2 is 8.
std::vector<uint8_t> pixels_of(size_t n) { return std::vector<uint8_t>(n, 1); }

// An entry counts its users in refcount and lists the page elements showing it in references. The
// two can differ, because a user without a page or element is only counted.
TEST_F(ImageCache, OneEntryPerAddressWithItsReferences) {
  Document page("http://pictures.test/page.htm");
  ImageEntry* a = image_cache_get(url(1).c_str(), 0, 0, &page, 3);
  // The first call gave no size (0 x 0), so these hints are taken; the 5 x 5 hints of the next
  // call are not.
  ImageEntry* b = image_cache_get(url(1).c_str(), 40, 30, &page, 7);
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->refcount, 2);
  EXPECT_EQ(a->flags, IMAGE_NOT_LOADED);
  EXPECT_EQ(a->width, 40) << "the hints fill a size not yet known";
  // This call also raises refcount to 3. The release below brings it back to 2, while references
  // goes from 2 to 1.
  EXPECT_EQ(image_cache_get(url(1).c_str(), 5, 5, nullptr, -1)->width, 40) << "a known size stays";
  ASSERT_EQ(a->references.size(), 2u) << "no element, no reference";
  image_cache_release(a, &page, 3);
  ASSERT_EQ(a->references.size(), 1u);
  EXPECT_EQ(a->references[0].element, 7);
  EXPECT_EQ(a->refcount, 2);
  EXPECT_EQ(image_cache_count(), 1);
}

// The address is 21 + 2000 = 2021 characters long. A lookup has to cut its argument to the same
// length as the stored one, or the full address would no longer find its own entry.
TEST_F(ImageCache, LongAddressesAreCut) {
  std::string long_url = "http://pictures.test/" + std::string(2000, 'a');
  ImageEntry* e = image_cache_get(long_url.c_str(), 0, 0, nullptr, -1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->url.size(), IMAGE_URL_MAX);
  EXPECT_EQ(image_cache_find(long_url.c_str()), e);
}

// Eviction happens while a new entry is being added, not when one is released: the three releases
// below leave the count alone.
TEST_F(ImageCache, EvictionTakesTheOldestUnreferencedEntry) {
  prefs.image_cache_count = 50;
  std::vector<ImageEntry*> held;
  // These take indices 0 to 49 and keep their references, so the cache is exactly full when the
  // next picture is asked for.
  for (int i = 0; i < 50; ++i) held.push_back(image_cache_get(url(i).c_str(), 0, 0, nullptr, -1));
  ImageEntry* extra = image_cache_get(url(50).c_str(), 0, 0, nullptr, -1);
  EXPECT_EQ(image_cache_count(), 51) << "every entry is referenced: the cache grows";
  // Entry 7 is released before entry 3, so the result tells the lowest index apart from the first
  // one released.
  image_cache_release(held[7], nullptr, -1);
  image_cache_release(held[3], nullptr, -1);
  image_cache_release(extra, nullptr, -1);
  // One entry goes and one comes, 51 - 1 + 1 = 51. The cache does not shrink back to its limit of
  // 50 although other unreferenced entries remain.
  image_cache_get(url(51).c_str(), 0, 0, nullptr, -1);
  EXPECT_EQ(image_cache_count(), 51);
  EXPECT_EQ(image_cache_find(url(3).c_str()), nullptr) << "the lowest index with no reference goes";
  EXPECT_NE(image_cache_find(url(7).c_str()), nullptr);
}

// With a limit of one, any further picture looks for something to evict, and the loading flag
// alone has to protect an entry whose refcount is already zero.
TEST_F(ImageCache, AnEntryBeingFetchedIsNotEvicted) {
  prefs.image_cache_count = 1;
  ImageEntry* e = image_cache_get(url(1).c_str(), 0, 0, nullptr, -1);
  image_cache_release(e, nullptr, -1);
  // The flag is set by hand; no load is running.
  e->flags |= IMAGE_LOADING;
  image_cache_get(url(2).c_str(), 0, 0, nullptr, -1);
  EXPECT_EQ(image_cache_find(url(1).c_str()), e);
  e->flags &= ~IMAGE_LOADING;
  // Entry 2 is still referenced, so entry 1 is the only candidate once its flag is cleared.
  image_cache_get(url(3).c_str(), 0, 0, nullptr, -1);
  EXPECT_EQ(image_cache_find(url(1).c_str()), nullptr);
}

// Publishing is how a finished load hands its result to the entry with that address. Pixels make
// the entry ready with flags 0; an empty vector carries a state instead.
TEST_F(ImageCache, PublishingStoresPixelsOrAState) {
  EXPECT_EQ(image_cache_publish_url(url(9).c_str(), pixels_of(16), 4, 4, nullptr, -1, 0), nullptr)
      << "no entry: discarded";
  ImageEntry* e = image_cache_get(url(1).c_str(), 0, 0, nullptr, -1);
  // A leftover row count from a partly shown picture; publishing the whole picture has to clear
  // it.
  e->rows_ready = 5;
  ASSERT_EQ(image_cache_publish_url(url(1).c_str(), pixels_of(16), 4, 4, nullptr, 2, 0), e);
  EXPECT_EQ(e->flags, 0);
  EXPECT_EQ(e->width, 4);
  EXPECT_EQ(e->transparent, 2);
  EXPECT_EQ(e->rows_ready, 0);
  // The state given here is a load result, not an image flag, and it still ends as IMAGE_FAILED.
  // The old pixels and the transparent index go with it.
  image_cache_publish_url(url(1).c_str(), {}, 0, 0, nullptr, -1, LOAD_ABORT);
  EXPECT_EQ(e->flags, IMAGE_FAILED) << "any state but not-loaded means failed";
  EXPECT_TRUE(e->pixels.empty());
  EXPECT_EQ(e->transparent, -1);
  // A failed entry can be returned to not loaded the same way, so failure is not final.
  image_cache_publish_url(url(1).c_str(), {}, 0, 0, nullptr, -1, IMAGE_NOT_LOADED);
  EXPECT_EQ(e->flags, IMAGE_NOT_LOADED);
}

// A reload reaches the pictures through the document's elements. It keeps the entry itself, so the
// pointer stays valid, but drops its pixels and its size.
TEST_F(ImageCache, ReloadReturnsPicturesToNotLoaded) {
  Document page("http://pictures.test/page.htm");
  int32_t index = page.new_element();
  page.elements[size_t(index)].kind = EK_IMAGE;
  ImageEntry* e = image_cache_get(url(1).c_str(), 0, 0, &page, index);
  // Asking the cache for a picture does not fill in the element, so the test links the two itself.
  page.elements[size_t(index)].data.image.image = e;
  image_cache_publish_url(url(1).c_str(), pixels_of(16), 4, 4, nullptr, -1, 0);
  image_cache_reset_document(&page, false);
  EXPECT_EQ(e->flags, IMAGE_NOT_LOADED);
  EXPECT_EQ(e->width, 0);
  EXPECT_TRUE(e->pixels.empty());
  // The page is destroyed at the end of this scope, before TearDown empties the cache, so the
  // borrowed pointer is dropped first.
  page.elements[size_t(index)].data.image.image = nullptr;
}

// One row of the table below: display depth, entry flags and transparent index go in, the rest is
// what make_bitmap_header should leave behind.
struct HeaderCase {
  int depth;
  int flags;
  int transparent;
  int bits;
  int colour_use;
  // Number of entries in the header's colour table, or in its index table when colour_use is
  // BITMAP_PALETTE_INDICES.
  size_t table;
  int transparent_after;
};

// The header depends on both the display depth and the kind of picture. Only an 8-bit display
// refers to the palette by index; the others carry real colours, and a JPEG at depth 24 needs no
// table at all.
TEST_F(ImageCache, BitmapHeadersFollowTheDisplayDepth) {
  // Each component is different, so a swapped channel or a mix-up of background and text would
  // show.
  prefs.background_color = rgb(10, 20, 30);
  prefs.text_color = rgb(1, 2, 3);
  const HeaderCase cases[] = {
      {24, 0, 3, 8, BITMAP_RGB_COLOURS, 256, 3},
      {24, IMAGE_JPEG, -1, 24, BITMAP_RGB_COLOURS, 0, -1},
      {24, IMAGE_MONO, -1, 1, BITMAP_RGB_COLOURS, 2, -1},
      {4, IMAGE_JPEG, -1, 8, BITMAP_RGB_COLOURS, 16, -1},
      {4, 0, 3, 8, BITMAP_RGB_COLOURS, 256, 3},
      {8, 0, 3, 8, BITMAP_PALETTE_INDICES, 256, PALETTE_BACKGROUND_INDEX},
      {8, IMAGE_JPEG, -1, 8, BITMAP_PALETTE_INDICES, 256, -1},
      {8, IMAGE_MONO, -1, 1, BITMAP_PALETTE_INDICES, 2, -1},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " flags " + std::to_string(c.flags));
    set_screen_colour_depth(c.depth);
    ImageEntry e;
    e.width = 20;
    e.height = 3;
    e.flags = c.flags;
    e.transparent = c.transparent;
    e.palette.reset(new LogicalPalette);
    e.palette->count = 256;
    // Entry 3 is the transparent one in the cases that have one, and its red 200 should give way
    // to the background's 10. Entry 4 is the control and keeps its 9.
    e.palette->entries[3] = {200, 100, 50, 0};
    e.palette->entries[4] = {9, 8, 7, 0};
    make_bitmap_header(nullptr, &e);
    ASSERT_TRUE(e.bitmap_header);
    const BitmapHeader& h = *e.bitmap_header;
    EXPECT_EQ(h.bits, c.bits);
    EXPECT_EQ(h.colour_use, c.colour_use);
    EXPECT_EQ(c.colour_use == BITMAP_RGB_COLOURS ? h.colours.size() : h.indices.size(), c.table);
    EXPECT_EQ(e.transparent, c.transparent_after);
    EXPECT_EQ(bool(e.flags & IMAGE_PALETTE_MAPPED), c.depth == 8);
    if (c.flags & IMAGE_MONO) {
      // The width of 20 is rounded up to the next multiple of 16, which is 32.
      EXPECT_EQ(h.width, 32) << "one-bit rows are whole 16-pixel words";
    }
    // The table maps indices to themselves up to 217, covering the 216 cube colours and the two
    // preference colours. The rest of its 256 entries are zero.
    if (c.depth == 8 && !(c.flags & IMAGE_MONO)) {
      EXPECT_EQ(h.indices[217], 217);
      EXPECT_EQ(h.indices[218], 0);
    }
    // A one-bit picture has no colours of its own: clear bits take the background and set bits the
    // text colour.
    if (c.depth == 8 && (c.flags & IMAGE_MONO)) {
      EXPECT_EQ(h.indices[0], PALETTE_BACKGROUND_INDEX);
      EXPECT_EQ(h.indices[1], PALETTE_TEXT_INDEX);
    }
    if (c.depth != 8 && c.flags == 0) {
      EXPECT_EQ(h.colours[3].red, 10) << "the transparent colour is the background";
      EXPECT_EQ(h.colours[4].red, 9);
    }
    // A JPEG on a 16-colour display uses a fixed table, where entry 8 is light grey (192) and
    // entry 15 is white.
    if (c.depth == 4 && c.flags == IMAGE_JPEG) {
      EXPECT_EQ(h.colours[8].red, 192);
      EXPECT_EQ(h.colours[15].blue, 255);
    }
    if (c.depth == 24 && c.flags == IMAGE_MONO) {
      EXPECT_EQ(h.colours[0].blue, 30);
      EXPECT_EQ(h.colours[1].blue, 3);
    }
  }
}

// Cube indices are red * 36 + green * 6 + blue with six levels each, followed by the background
// and the text colour.
TEST_F(ImageCache, BrowserPaletteIsTheCubeAndTwoPreferenceColours) {
  prefs.background_color = rgb(250, 240, 230);
  prefs.text_color = rgb(5, 6, 7);
  create_browser_palette();
  EXPECT_EQ(browser_palette(), nullptr) << "only 8-bit displays have one";
  set_screen_colour_depth(8);
  create_browser_palette();
  ASSERT_NE(browser_palette(), nullptr);
  EXPECT_EQ(draw_palette_size(browser_palette()), size_t(BROWSER_PALETTE_SIZE));
  // Index 51 has levels 1, 2 and 3. Levels are 51 apart, which gives 51, 102 and 153.
  EXPECT_EQ(browser_palette_colour(1 * 36 + 2 * 6 + 3), rgb(51, 102, 153));
  EXPECT_EQ(browser_palette_colour(PALETTE_BACKGROUND_INDEX), rgb(250, 240, 230));
  EXPECT_EQ(browser_palette_colour(PALETTE_TEXT_INDEX), rgb(5, 6, 7));
  prefs.background_color = rgb(1, 1, 1);
  // An existing palette is updated in place; it does not have to be created again after a
  // preference changes.
  refresh_image_colours();
  EXPECT_EQ(browser_palette_colour(PALETTE_BACKGROUND_INDEX), rgb(1, 1, 1));
}

// A header has the background colour written into its transparent entry, so it goes stale when the
// preference changes. refresh_image_colours walks the cached entries and repairs them.
TEST_F(ImageCache, ColourChangesRebuildTransparentHeaders) {
  ImageEntry* e = image_cache_get(url(1).c_str(), 0, 0, nullptr, -1);
  std::unique_ptr<LogicalPalette> palette(new LogicalPalette);
  palette->count = 256;
  // Index 0 is the transparent one. The palette is moved into the entry, so afterwards it is
  // reached through e->palette.
  image_cache_publish_url(url(1).c_str(), pixels_of(8), 4, 2, std::move(palette), 0, 0);
  make_bitmap_header(nullptr, e);
  prefs.background_color = rgb(0, 99, 0);
  refresh_image_colours();
  ASSERT_TRUE(e->bitmap_header);
  EXPECT_EQ(e->bitmap_header->colours[0].green, 99);
  EXPECT_EQ(e->palette->entries[0].green, 99);
}

// --- streams ---

struct StreamRun {
  Request* request = nullptr;
  TargetUrl* target = nullptr;
  ImageEntry* entry = nullptr;
  // Sets up what an image stream expects: a request with its target, and a cache entry for the
  // same address marked as loading. The stream finds the entry by address, so the entry must exist
  // first. Tests mask IMAGE_LOADING off when they compare flags.
  explicit StreamRun(const std::string& address) {
    target = target_url_new(address.c_str());
    request = request_new();
    request->target = target;
    entry = image_cache_get(address.c_str(), 0, 0, nullptr, -1);
    entry->flags |= IMAGE_LOADING;
  }
  // The request points at the target without owning it, so both are freed here, the request first.
  // The entry stays with the cache.
  ~StreamRun() {
    request_free(request);
    target_url_free(target);
  }
};

// Sends the first upto bytes in blocks of piece bytes, the last one shorter: 150 bytes in pieces
// of 64 go as 64, 64 and 22. The stream is left open, so the caller chooses stream_end or
// stream_abort. piece must not be zero, or the loop would not advance.
Stream* feed(Stream* s, const std::vector<uint8_t>& bytes, size_t piece, size_t upto = SIZE_MAX) {
  upto = std::min(upto, bytes.size());
  for (size_t at = 0; at < upto; at += piece)
    stream_put_block(s, reinterpret_cast<const char*>(bytes.data() + at), int32_t(std::min(piece, upto - at)));
  return s;
}

// The pixel values stay below 216, inside the cube table. The interlaced flag only marks the
// frame; gif_interlace has to put the rows into pass order before encoding.
std::vector<uint8_t> gif_of(int w, int h, bool interlaced, int transparent = -1) {
  GifFile f;
  f.global_table = gif_cube_table();
  GifFrame fr;
  fr.width = w;
  fr.height = h;
  fr.interlaced = interlaced;
  fr.transparent = transparent;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fr.pixels.push_back(uint8_t((x * 7 + y * 3) % 216));
  if (interlaced) fr.pixels = gif_interlace(fr.pixels, w, h);
  f.frames.push_back(fr);
  return gif_encode(f);
}

// Both display modes must end with the same pixels, so rows shown early may not change the final
// picture.
TEST_F(ImageCache, GifStreamPublishesTheWholePicture) {
  for (bool progressive : {false, true}) {
    prefs.progressive_images = progressive;
    image_cache_free_all();
    StreamRun run("http://pictures.test/a.gif");
    auto file = gif_of(30, 20, true, 5);
    Stream* s = gif_image_stream_new(nullptr, run.request, nullptr, NO_ATOM, NO_ATOM, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->cls->name, "GIF");
    EXPECT_STREQ(s->cls->progress_text, "Receiving inline GIF image: %s");
    // A GIF's header and screen descriptor take 13 bytes, so the first piece already ends inside
    // the colour table. Small pieces force the decoder to resume in the middle of its structures.
    feed(s, file, 17);
    stream_end(s);
    EXPECT_EQ(run.entry->flags & ~IMAGE_LOADING, 0);
    EXPECT_EQ(run.entry->width, 30);
    EXPECT_EQ(run.entry->transparent, 5);
    ASSERT_TRUE(run.entry->palette);
    int w = 0, h = 0, t = 0;
    // The same bytes decoded in one call serve as the reference.
    auto whole = decode_gif_buffer(file.data(), file.size(), w, h, nullptr, t);
    EXPECT_EQ(run.entry->pixels, whole) << "progressive " << progressive;
  }
}

// On an 8-bit display the decoders map their colours to the cube while decoding, so stored pixels
// are palette indices and no longer the file's own.
TEST_F(ImageCache, EightBitStreamsKeepToTheCube) {
  set_screen_colour_depth(8);
  {
    StreamRun run("http://pictures.test/cube.gif");
    Stream* s = gif_image_stream_new(nullptr, run.request, nullptr, NO_ATOM, NO_ATOM, nullptr);
    stream_end(feed(s, gif_of(24, 10, false, 9), 100));
    ASSERT_FALSE(run.entry->pixels.empty());
    // The background index is allowed here because transparent pixels are mapped to it. A JPEG has
    // no transparency, so the check below stops at the cube.
    for (uint8_t p : run.entry->pixels) EXPECT_LE(p, PALETTE_BACKGROUND_INDEX);
  }
  {
    StreamRun run("http://pictures.test/cube.jpg");
    Stream* s = jpeg_image_stream_new(nullptr, run.request, nullptr, NO_ATOM, NO_ATOM, nullptr);
    stream_end(feed(s, jpeg_encode(jpeg_test_picture(24, 10, false), false), 100));
    EXPECT_EQ(run.entry->flags & ~(IMAGE_LOADING | IMAGE_PALETTE_MAPPED), IMAGE_JPEG);
    // One byte per pixel: 24 is already a multiple of four, so 24 * 10 = 240.
    ASSERT_EQ(run.entry->pixels.size(), 240u);
    for (uint8_t p : run.entry->pixels) EXPECT_LT(p, CUBE_COLOURS);
  }
}

// Half of an interlaced file is enough for some rows. The abort keeps them for display but marks
// the entry partial, and image_needs_loading still asks for a new fetch.
TEST_F(ImageCache, InterruptedProgressiveLoadKeepsItsRows) {
  prefs.progressive_images = true;
  auto file = gif_of(40, 40, true);
  StreamRun run("http://pictures.test/cut.gif");
  Stream* s = gif_image_stream_new(nullptr, run.request, nullptr, NO_ATOM, NO_ATOM, nullptr);
  feed(s, file, 64, file.size() / 2);
  EXPECT_GT(run.entry->rows_ready, 0);
  stream_abort(s, LOAD_ABORT);
  EXPECT_TRUE(run.entry->flags & IMAGE_PARTIAL);
  EXPECT_FALSE(run.entry->pixels.empty());
  EXPECT_TRUE(image_needs_loading(run.entry)) << "it is fetched again next time";
}

// When there are no rows to keep, the reason decides: LOAD_ABORT leaves the picture not loaded,
// other reasons mark it failed. The file is a progressive JPEG cut in half, which leaves nothing
// to keep even with progressive_images on.
TEST_F(ImageCache, InterruptionsWithoutRowsLeaveNotLoadedOrFailed) {
  struct Case {
    bool progressive;
    int32_t reason;
    int flags;
  } cases[] = {{false, LOAD_ABORT, IMAGE_NOT_LOADED}, {true, 0, IMAGE_FAILED}, {false, -3, IMAGE_FAILED}};
  for (const Case& c : cases) {
    prefs.progressive_images = c.progressive;
    image_cache_free_all();
    StreamRun run("http://pictures.test/cut.jpg");
    auto file = jpeg_encode(jpeg_test_picture(64, 64, false), true);
    Stream* s = jpeg_image_stream_new(nullptr, run.request, nullptr, NO_ATOM, NO_ATOM, nullptr);
    feed(s, file, 200, file.size() / 2);
    stream_abort(s, c.reason);
    EXPECT_EQ(run.entry->flags & ~IMAGE_LOADING, c.flags) << c.progressive << " " << c.reason;
  }
}

// Damaged input has to end in one of two clean states: failed, or ready with rows that fit the
// entry's own size.
TEST_F(ImageCache, HostileFilesEndFailedOrWithTheirRows) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool jpeg;
    // A value of -1 accepts either result, for input where the decoder may keep what it has or
    // give up.
    int flags;  // after the end
  };
  std::vector<Case> cases;
  auto gif = gif_of(32, 32, false);
  cases.push_back({"truncated gif", std::vector<uint8_t>(gif.begin(), gif.begin() + long(gif.size() * 2 / 3)), false, 0});
  // Twenty bytes end seven bytes into the colour table, before any image descriptor.
  cases.push_back({"gif without image", std::vector<uint8_t>(gif.begin(), gif.begin() + 20), false, IMAGE_FAILED});
  {
    GifFile f;
    // One byte for each pixel of this screen would be over four billion bytes, while the image is
    // 2 x 2. The size check at the end catches a buffer larger than the entry's own picture.
    f.screen_width = 65535;
    f.screen_height = 65535;
    f.global_table = gif_grey_table(4);
    GifFrame fr;
    fr.left = 70000 % 65536;
    fr.width = 2;
    fr.height = 2;
    fr.pixels = {0, 1, 2, 3};
    f.frames.push_back(fr);
    cases.push_back({"huge screen, tiny image outside it", gif_encode(f), false, 0});
  }
  {
    GifFile f;
    f.global_table = gif_grey_table(4);
    GifFrame fr;
    fr.width = 4;
    fr.height = 4;
    fr.pixels.assign(16, 0);
    // With four colours the clear code is 4, the end code 5 and the first free code 6. After the
    // clear and the literal 1, the code 7 refers to an entry that cannot exist yet.
    fr.raw_data = gif_pack_codes({{4, 3}, {1, 3}, {7, 3}, {7, 3}, {7, 3}});  // codes past the table
    f.frames.push_back(fr);
    cases.push_back({"codes past the table", gif_encode(f), false, 0});
  }
  auto jpeg = jpeg_encode(jpeg_test_picture(64, 64, false), false);
  auto broken = jpeg;
  // A run of 0xFF is legal filler before a marker, and the 0xC0 after it makes the marker a second
  // frame header in the middle of the scan.
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 30; ++i) broken[i] = 0xFF;
  broken[jpeg.size() / 2 + 30] = 0xC0;
  cases.push_back({"jpeg refused halfway", broken, true, -1});
  cases.push_back({"not a jpeg", gif, true, IMAGE_FAILED});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image_cache_free_all();
    StreamRun run(std::string("http://pictures.test/bad") + (c.jpeg ? ".jpg" : ".gif"));
    Stream* s = c.jpeg ? jpeg_image_stream_new(nullptr, run.request, nullptr, NO_ATOM, NO_ATOM, nullptr)
                       : gif_image_stream_new(nullptr, run.request, nullptr, NO_ATOM, NO_ATOM, nullptr);
    ASSERT_NE(s, nullptr);
    stream_end(feed(s, c.bytes, 50));
    // IMAGE_JPEG is masked off as well, so one expected value serves both formats.
    int flags = run.entry->flags & ~(IMAGE_LOADING | IMAGE_JPEG);
    if (c.flags >= 0) {
      EXPECT_EQ(flags, c.flags);
    } else {
      EXPECT_TRUE(flags == 0 || flags == IMAGE_FAILED) << flags;
    }
    if (flags == 0) {
      EXPECT_GT(run.entry->width, 0);
      // The bound is a 24-bit row rounded up to four bytes: a width of 2 gives 6, rounded to 8. It
      // also covers 8-bit pictures, which need less.
      EXPECT_LE(run.entry->pixels.size(), size_t((run.entry->width * 3 + 3) & ~3) * size_t(run.entry->height))
          << "no more than the image needs";
    }
  }
}

// --- drawing ---

// A picture in the file's own indices, rows given top first.
void fill_picture(ImageEntry& e, int w, int h, const std::vector<uint8_t>& top_down, int transparent) {
  e.width = w;
  e.height = h;
  e.flags = 0;
  e.transparent = transparent;
  // Rows are padded to four bytes and stored bottom row first, so a picture 2 wide uses 4 bytes a
  // row and its top row lands last.
  size_t stride = size_t((w + 3) & ~3);
  e.pixels.assign(stride * size_t(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) e.pixels[size_t(h - y - 1) * stride + size_t(x)] = top_down[size_t(y * w + x)];
  e.palette.reset(new LogicalPalette);
  e.palette->count = 256;
  e.palette->entries[0] = {255, 0, 0, 0};
  e.palette->entries[1] = {0, 0, 255, 0};
  e.palette->entries[2] = {255, 255, 0, 0};
  // The header is built from the fields above, so it comes after the palette, the size and the
  // transparent index are set.
  make_bitmap_header(nullptr, &e);
}

// Holes in a picture are filled from the backdrop: first a plain page colour, then tiles whose
// phase follows the document position and not the picture's corner.
TEST_F(ImageCache, TransparentPixelsShowThePageColourAndTiles) {
  Document page;
  page.flags |= DOC_BGCOLOR_GIVEN;
  page.background_colour = rgb(0, 255, 0);
  ImageEntry picture;
  fill_picture(picture, 4, 1, {0, 3, 0, 3}, 3);
  // The bitmap starts white, a colour found in neither the picture nor the page, so a pixel left
  // undrawn is noticed.
  OffscreenBitmap* off = offscreen_create(4, 1, rgb(255, 255, 255));
  PageBackdrop backdrop = page_backdrop(&page);
  ASSERT_TRUE(draw_image(offscreen_context(off), &backdrop, &picture, Rect{0, 0, 4, 1}, 0, 0));
  EXPECT_EQ(offscreen_pixel(off, 0, 0) & 0xFFFFFF, rgb(255, 0, 0));
  EXPECT_EQ(offscreen_pixel(off, 1, 0) & 0xFFFFFF, rgb(0, 255, 0)) << "the page colour shows through";
  offscreen_free(off);

  // A 2 x 2 background of blue and yellow, laid from the document origin.
  ImageEntry tile;
  fill_picture(tile, 2, 2, {1, 2, 2, 1}, -1);
  page.background = &tile;
  off = offscreen_create(4, 1, rgb(255, 255, 255));
  // The backdrop is taken again because the page gained a background after the first one was made.
  backdrop = page_backdrop(&page);
  ASSERT_TRUE(draw_image(offscreen_context(off), &backdrop, &picture, Rect{0, 0, 4, 1}, 3, 1));
  // Document (4, 1) is tile pixel (0, 1): yellow; (6, 1) likewise.
  EXPECT_EQ(offscreen_pixel(off, 1, 0) & 0xFFFFFF, rgb(255, 255, 0));
  EXPECT_EQ(offscreen_pixel(off, 3, 0) & 0xFFFFFF, rgb(255, 255, 0));
  EXPECT_EQ(offscreen_pixel(off, 2, 0) & 0xFFFFFF, rgb(255, 0, 0));
  offscreen_free(off);

  off = offscreen_create(5, 5, rgb(255, 255, 255));
  ASSERT_TRUE(tile_background(offscreen_context(off), &backdrop, Rect{0, 0, 5, 5}, 3, 1));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      // The bitmap's corner is document (3, 1), tile pixel (1, 1), which is blue. Blue falls where
      // both document coordinates are even or both odd.
      bool blue = ((x + 3) % 2) == ((y + 1) % 2);
      EXPECT_EQ(offscreen_pixel(off, x, y) & 0xFFFFFF, blue ? rgb(0, 0, 255) : rgb(255, 255, 0)) << x << "," << y;
    }
  offscreen_free(off);
  // tile is destroyed before page, so the page must not keep pointing at it.
  page.background = nullptr;
}

// --- BMP files ---

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// BMP fields are little-endian and not aligned, so they are put together byte by byte.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The 8-bit offset is 14 + 40 + 256 * 4 = 1078; a 24-bit file has no table and starts its rows at
// 54. Rows 3 pixels wide are padded to 4 bytes or, at 24 bits, from 9 to 12.
TEST_F(ImageCache, BmpFilesHoldTheHeaderColoursAndRows) {
  struct Case {
    int depth;
    int flags;
    uint32_t size, offset;
    uint16_t bits;
  } cases[] = {
      {24, 0, 5 * 4 + 1078, 1078, 8},
      {24, IMAGE_JPEG, 5 * 12 + 54, 54, 24},
      {8, 0, 5 * 4 + 1078, 1078, 8},
  };
  for (const Case& c : cases) {
    set_screen_colour_depth(c.depth);
    create_browser_palette();
    ImageEntry e;
    e.width = 3;
    e.height = 5;
    e.flags = c.flags;
    e.palette.reset(new LogicalPalette);
    e.palette->count = 256;
    e.palette->entries[1] = {11, 22, 33, 0};
    // The 8-bit buffer is 40 bytes although the rows need 20. The expected size shows that only
    // the rows are written.
    e.pixels.assign(c.bits == 24 ? 60 : 40, 1);
    make_bitmap_header(nullptr, &e);
    std::string path = test_temp_dir() + "/p.bmp";
    ASSERT_TRUE(save_image_bmp(nullptr, &e, path));
    auto b = read_all(path);
    ASSERT_EQ(b.size(), c.size);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), c.size);
    EXPECT_EQ(le32(b, 10), c.offset);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), 3u);
    EXPECT_EQ(le32(b, 22), 5u);
    EXPECT_EQ(b[28], c.bits);
    if (c.bits == 8 && c.depth == 24) {
      // Table entries are stored blue, green, red and a spare byte, so red of colour 1 is at 54 +
      // 4 + 2.
      EXPECT_EQ(b[54 + 4 + 2], 11) << "red of colour 1";
      EXPECT_EQ(b[54 + 4 + 0], 33) << "blue of colour 1";
    }
    if (c.depth == 8) {
      // Index 215 is the last cube colour, with all three levels at 5. The table is written with
      // 256 entries even though the palette is shorter.
      EXPECT_EQ(b[54 + 4 * 215 + 2], 255) << "cube white";
      EXPECT_EQ(b[54 + 4 * 230 + 2], 0) << "nothing past the palette";
    }
    free_browser_palette();
  }
}

// A folder that does not exist makes the save fail. The caller gets false, and the message waits
// in the pending error text.
TEST_F(ImageCache, UnwritableBmpReportsTheDiskFullMessage) {
  ImageEntry e;
  e.width = e.height = 2;
  e.flags = 0;
  e.pixels.assign(8, 0);
  e.palette.reset(new LogicalPalette);
  make_bitmap_header(nullptr, &e);
  std::string path = test_temp_dir() + "/no/such/folder/p.bmp";
  EXPECT_FALSE(save_image_bmp(nullptr, &e, path));
  EXPECT_NE(pending_error_text().find("Unable to save '" + path + "'.  Disk may be full."), std::string::npos)
      << pending_error_text();
}

}  // namespace
