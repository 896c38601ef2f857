#pragma once
// The process-wide image cache: one ImageEntry per image address, shared by
// every Document and window that shows it, with its reference list, the
// eviction rule, publishing of decoded pixels, the device-ready bitmap
// header and the browser's shared palette on 8-bit displays.
#include <cstdint>
#include <memory>
#include <vector>

#include "media/image_entry.h"

struct BrowserWindow;
struct DrawContext;
struct DrawPalette;
struct Document;
struct KeyedTable;
struct Request;

// An entry needs loading when nothing is loaded yet or an interrupted
// progressive load left only some rows.
bool image_needs_loading(const ImageEntry* entry);

// Finds or makes the entry for `url` (cut to IMAGE_URL_MAX characters);
// takes the size hints when the entry has no size yet and both are given;
// adds (document, element) to its references when element >= 0; counts
// the reference. Null only when memory runs out.
ImageEntry* image_cache_get(const char* url, int width_hint, int height_hint, Document* document, int32_t element);
// Drops one reference: the pair leaves the reference list.
void image_cache_release(ImageEntry* entry, Document* document, int32_t element);
// Stores decoded pixels (width > 0) in the entry for the Request's address,
// replacing what it had; or, without pixels, sets the entry's state
// (IMAGE_NOT_LOADED stays, anything else becomes IMAGE_FAILED). Nothing
// happens when the address has no entry. Returns the entry (or null).
ImageEntry* image_cache_publish(Request* request, std::vector<uint8_t> pixels, int width, int height,
                                std::unique_ptr<LogicalPalette> palette, int transparent, int flags);
ImageEntry* image_cache_publish_url(const char* url, std::vector<uint8_t> pixels, int width, int height,
                                    std::unique_ptr<LogicalPalette> palette, int transparent, int flags);
// An entry that is loaded or failed goes back to IMAGE_NOT_LOADED without
// pixels (an entry being fetched is left to its fetch).
void image_cache_unload(ImageEntry* entry);
// Frees every entry and the table (shutdown).
void image_cache_free_all();

// The decoded pictures' byte budget ([Image Caching] Budget_Megabytes),
// shared by every page: a decoder asks before it makes the pixels of the
// picture at `url`. Pictures no page shows are dropped to make room; false
// when the budget is still too small (the picture shows its placeholder).
bool image_budget_reserve(const char* url, size_t bytes);
// A page let go of `released` (nobody shows it any more): pictures no page
// shows keep a quarter of the budget at most, the oldest go first
// (`released` itself stays, its caller still holds it).
void image_budget_let_go(const ImageEntry* released);
// Bytes of the budget in use.
size_t image_budget_in_use();

// Looking into the cache.
ImageEntry* image_cache_find(const char* url);
int image_cache_count();
// Whether an entry pointer is still in the cache (not evicted or freed).
bool image_cache_holds(const ImageEntry* entry);

// Builds the entry's bitmap header for the display depth; never fails (no
// memory leaves the header absent and the picture undrawn).
void make_bitmap_header(BrowserWindow* window, ImageEntry* entry);

// The browser's palette (display depth 8 only; every call does nothing at
// other depths): the colour cube, then the background and text colours.
void create_browser_palette();
void realize_browser_palette(DrawContext* dc);
void update_browser_palette_colours();
void free_browser_palette();
// The palette, or null when there is none (not depth 8).
DrawPalette* browser_palette();
// One entry's colour (0x00BBGGRR); 0 past its end or without a palette.
uint32_t browser_palette_colour(int index);
// Sets one entry of the palette (the background tiling gives the
// background picture's transparent entry the page colour).
void set_browser_palette_entry(int index, uint32_t colour);

// The system colours changed: new background and text colours for the
// palette, or new headers for pictures whose colours depend on them.
void refresh_image_colours();

