#pragma once
// A readable listing of a Document for developers and tests: a head line
// with the title and colours, then one line per element in chain order
// (index, kind, style, flags, text, link and the kind's own data), then one
// line per table grid.
#include <string>

struct Document;

std::string dump_document(const Document* document);
// The name of an element kind as the dump writes it ("TEXT", "CELL_START").
const char* element_kind_name(int kind);
