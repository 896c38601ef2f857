#pragma once
// The pictures of pages: what joins the process-wide image cache to the
// Documents and windows that show its entries (references of live
// Documents, sizes for layout, progressive drawing, reformatting).
#include <cstdint>

struct Document;
struct ImageEntry;

// Draws the rows of an entry that became ready since its last redraw in
// every window showing one of its elements (reformatting the window first
// when Reformat_Handling asks for it and a box no longer fits).
void image_redraw_new_rows(ImageEntry* entry);
// A reloaded page: every image of the Document that is loaded or failed
// goes back to IMAGE_NOT_LOADED without pixels (entries being fetched are
// left to their fetch); with drop_maps the elements' image maps go too.
void image_cache_reset_document(Document* document, bool drop_maps);
// The builder's picture requests and releases (the release carries no
// Document: pairs of Documents that are gone are dropped then).
ImageEntry* page_image_request(const char* src, int32_t width, int32_t height, Document* document,
                               int32_t element);
void page_image_release(ImageEntry* image);
// What layout asks of a picture: its decoded size, and whether it is whole.
bool page_image_size(const ImageEntry* image, int32_t* width, int32_t* height);
bool page_image_complete(const ImageEntry* image);
// Some picture of the Document now has a size other than its layout box.
bool page_has_resized_image(Document* document);
struct BrowserWindow;
// The picture of an element of the window's page has its pixels.
bool page_element_image_loaded(BrowserWindow* window, int32_t element);
