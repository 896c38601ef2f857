#pragma once
// A readable listing of a Document for developers and tests: a head line
// with the title and colours, then one line per element in chain order
// (index, kind, style, flags, text, link and the kind's own data), then one
// line per table grid.
#include <string>
#include <string_view>

struct Document;

std::string dump_document(const Document* document);
// The name of an element kind as the dump writes it ("TEXT", "CELL_START").
const char* element_kind_name(int kind);
// Appends text in double quotes with '"' and '\\' escaped. A character
// of the Windows Latin-1 page outside printable ASCII is written as \xNN
// (its byte there), any other as \uNNNN or \UNNNNNN; with a limit (in
// characters), longer texts are cut and their length noted.
void dump_quoted(std::string& out, std::string_view text, size_t limit = std::string_view::npos);
