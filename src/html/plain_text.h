#pragma once
// Plain text shown in the window: the bytes go to the HTML builder as one
// preformatted block, so the page's fonts and colours apply and nothing in
// the text is read as markup.
#include "load/stream.h"

// The built-in "text/plain" converter of the MimeViewer table.
Stream* plain_text_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                             Atom output_format, Stream* sink);
