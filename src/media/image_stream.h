#pragma once
// The Streams that the format conversion chain builds for pictures shown
// inside pages ("www/inline_image"): received bytes go to the GIF decoder,
// libjpeg or libpng, the decoded pixels are published into the image cache,
// and while a picture arrives its newly ready rows are drawn in every
// window that shows it.
#include <cstdint>

#include "load/atom.h"

struct BrowserWindow;
struct ImageEntry;
struct Request;
struct Stream;

// Converter constructors ("image/gif", "image/jpeg" and "image/png" to
// "www/inline_image"). Null when the decoder cannot start; the entry is
// then left IMAGE_NOT_LOADED.
Stream* gif_image_stream_new(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                             Atom output_format, Stream* sink);
Stream* jpeg_image_stream_new(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                              Atom output_format, Stream* sink);
Stream* png_image_stream_new(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                             Atom output_format, Stream* sink);
// "image/x-xbitmap": the text is collected and decoded when it ends (an
// IMAGE_MONO entry, drawn in the page's background and text colours).
Stream* xbm_image_stream_new(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                             Atom output_format, Stream* sink);

// Registers the constructors in the standard converter table.
void register_image_converters();

// Calls from the image streams into the pages that show their pictures.
struct MediaHooks {
  // New rows of the entry are ready (after they are drawn the stream marks
  // them drawn); none: nobody draws them.
  void (*rows_arrived)(ImageEntry* entry);
};
extern MediaHooks media_hooks;
