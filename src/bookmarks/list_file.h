#pragma once
// What the history and hotlist files share: they are HTML pages the
// program writes and reads back through its own parser.
#include <cstdint>
#include <string>

#include "core/task.h"

struct BrowserWindow;
struct MarkupSinkClass;
struct MarkupSink;
struct Request;
struct Stream;

// Text as it may stand inside an element or a quoted attribute value of
// the files: "&", "<", ">" and '"' become references, so a title or
// address can never add markup to the file (read back as the same text).
std::string list_file_escape(const std::string& text);

// Replaces the file by `text` in one step (a new file renamed over it), so
// a crash never leaves half a file. A file that exists but is not a plain
// file we may write (a folder, a read-only file) is left as it is: false.
bool list_file_replace(const std::string& path, const std::string& text);

// Starts a window-less Task that reads the file through the load path in
// the output format `format`; `done` runs when it ends, however it ends.
bool list_file_start_load(const std::string& path, const char* format, void (*done)());

// The HTML parser feeding a sink, as the converter of a list file's format.
Stream* list_file_parser(BrowserWindow* window, MarkupSink* sink, Request* request);

// Text the parser hands over: characters one by one, and references as
// their text.
void list_file_append(std::string& buffer, size_t limit, int32_t c, bool skip_leading_blanks = false);
const char* list_file_entity_text(int32_t entity);
