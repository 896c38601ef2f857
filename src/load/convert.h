#pragma once
// Choosing the Stream for a received type and a wanted format.
#include <vector>

#include "load/request.h"
#include "load/stream.h"

struct BrowserWindow;

// The fourteen standard entries in table order. An entry's constructor is
// none until the part that makes such Streams registers it; such entries
// are left out of a Request's list.
const std::vector<Converter>& standard_converters();
// Sets the constructor of the standard entry (input_type, output_format);
// false when the table has no such entry.
bool register_standard_converter(const char* input_type, const char* output_format, ConverterFn construct);

// The Stream for data of `input_type` that the Request wants as its
// output_format; null when no converter fits (the producer then fails with
// LOAD_NO_CONVERTER) or the constructor gave none.
Stream* choose_converter(BrowserWindow* window, Atom input_type, Request* request);
// MIME wildcards: "*" matches anything; "image/*" and "*/gif" match by
// major or minor type, letters compared without case.
bool wildcard_match(const char* pattern, const char* type);

// The "www/present" converter: decides by the MimeViewer table whether the
// data is shown by a built-in viewer, given to a helper program or a DDE
// viewer, or saved.
Stream* present_by_viewer(BrowserWindow* window, Request* request, void* user_data, Atom type,
                          Atom format, Stream* sink);
