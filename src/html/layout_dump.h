#pragma once
// A readable listing of a laid-out Document for developers and tests: a
// head line with the view width and page size, then each line record with
// its rows and, indented under it, every element of the line in chain
// order with its box (cells' content indented once more per table), then
// the floating images.
#include <string>

struct Document;

std::string dump_layout(const Document* document);
