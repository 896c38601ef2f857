#pragma once
// Generated pages the benchmarks measure: the same bytes for every program
// compared in a run.
#include <cstddef>
#include <string>

// Headings, paragraphs with links and italics, and lists, up to `size` bytes.
std::string generate_text_page(size_t size);
// One bordered table with a caption and four columns, up to `size` bytes.
std::string generate_table_page(size_t size);
// A page of `pictures` inline pictures drawn from 40 GIF and 10 JPEG files
// (each used several times, some with WIDTH and HEIGHT, some without) among
// short paragraphs; the picture files are written into `dir`, which the
// page's relative addresses name.
std::string generate_picture_page(const std::string& dir, int pictures = 200);
