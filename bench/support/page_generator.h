#pragma once
// Generated pages the benchmarks measure: the same bytes for every program
// compared in a run.
#include <cstddef>
#include <string>

// Headings, paragraphs with links and italics, and lists, up to `size` bytes.
std::string generate_text_page(size_t size);
// One bordered table with a caption and four columns, up to `size` bytes.
std::string generate_table_page(size_t size);
