#pragma once
// Questions about types the load path asks of the MimeViewer table: the
// type of a file by its name, encodings, suffixes, names for saved copies,
// and the size and status texts shown while receiving.
#include <cstdint>
#include <string>

#include "load/atom.h"

struct BrowserWindow;
struct MimeViewer;
struct Request;
struct Stream;

struct TypeAndEncoding {
  Atom type = NO_ATOM;
  Atom encoding = NO_ATOM;  // none when the table does not say
};

// The first record whose suffixes hold `suffix` (dots dropped, letters
// lowered); "application/octet-stream" without encoding when none does.
TypeAndEncoding find_viewer_by_suffix(const char* suffix);
// The type of a file or address by the suffix of its last segment; a
// segment without '.' is plain text, an empty one (a folder) is HTML.
TypeAndEncoding type_from_name(const char* name);
// The record's encoding, or "binary".
Atom encoding_of(Atom type);
// The first suffix of at most three letters (without '.'), else the first
// suffix, else "".
std::string preferred_suffix(Atom type);
// A short (8.3) name for a saved copy of `address`; "gtrN.ext" when the
// address names no file. Only letters, digits, '-' and '_' survive from the
// address, so the name is safe to put on a helper's command line.
std::string temp_file_name(const char* address, Atom type);
// "123 bytes", "9,998 bytes", "9 KB", "0.9 MB".
std::string size_text(int32_t length);
// Puts the Stream's receiving text for the Request's address on the
// window's progress stack, with a percentage range when the length is known.
void set_receive_status(BrowserWindow* window, Stream* stream, Request* request);

// For tests: restarts the counter of "gtrN" names.
void temp_file_name_reset_counter();
