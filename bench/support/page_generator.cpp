/*
 * Writes the benchmark pages as HTML text built from a small word list, and the picture files that
 * one of them shows. Each generator starts its own random engine with a fixed seed, so repeated
 * runs of a build measure the same content. Changing the word list, a seed or the order of the
 * random calls changes the pages, and figures taken before and after no longer compare.
 */
#include "support/page_generator.h"

#include <fstream>
#include <random>
#include <vector>

#include "support/gif_writer.h"
#include "support/jpeg_writer.h"

namespace {

const char* const WORDS[] = {"a",       "layout", "engine", "places", "every",   "word",   "of",     "the",
                             "page",    "on",     "lines",  "that",   "wrap",    "at",     "blanks", "while",
                             "tables",  "measure", "their", "cells",  "twice",   "kiosk",  "reader", "text",
                             "columns", "narrow", "widest", "height", "quickly", "screen"};

// Joins the words with single blanks; a count of zero or less gives an empty string.
std::string words(std::mt19937& random, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += WORDS[random() % (sizeof WORDS / sizeof WORDS[0])];
  }
  return out;
}

}  // namespace

std::string generate_text_page(size_t size) {
  std::mt19937 random(5);
  std::string out = "<html><head><title>Text</title></head><body>\n";
  int section = 0;
  // The size is checked between sections, so the result runs past it by part of a section and the
  // closing tags. A size of 0 gives a page with an empty body.
  while (out.size() < size) {
    out += "<h2>Part " + std::to_string(++section) + "</h2>\n";
    for (int p = 0; p < 5; ++p) {
      out += "<p>" + words(random, 50 + int(random() % 50)) + " <a href=\"x" + std::to_string(random() % 500) +
             ".html\">" + words(random, 3) + "</a> <i>" + words(random, 3) + "</i> " + words(random, 40) + ".\n";
    }
    if (section % 3 == 0) out += "<ul><li>" + words(random, 8) + "<li>" + words(random, 12) + "</ul>\n";
  }
  return out + "</body></html>\n";
}

std::string generate_table_page(size_t size) {
  std::mt19937 random(7);
  std::string out = "<html><head><title>Table</title></head><body>\n<table border><caption>Rows</caption>"
                    "<tr><th>Name<th>Where<th>Count<th>Notes</tr>\n";
  int row = 0;
  while (out.size() < size) {
    ++row;
    // Cells are left without end tags, so the parser has to close each one when the next begins.
    out += "<tr><td>" + words(random, 2) + "<td>" + words(random, 3) + "<td align=right>" +
           std::to_string(random() % 10000) + "<td>" + words(random, 8) + "</tr>\n";
  }
  return out + "</table></body></html>\n";
}

namespace {

constexpr int GIF_FILES = 40;
constexpr int JPEG_FILES = 10;

// Does not create directories, so the target directory must exist beforehand.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Flat areas, stripes and a gradient, so the LZW codes have something
// like a drawing to pack; every third file is interlaced.
std::vector<uint8_t> picture_gif(int n, int width, int height) {
  GifFile file;
  file.global_table = gif_cube_table();
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  frame.interlaced = n % 3 == 0;
  frame.pixels.resize(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Both branches stay within 0 to 215, so the value fits a byte. With n = 1 and a width of
      // 100, stripes are 5 pixels wide: x = 7, y = 0 is odd and gives 37, while x = 50, y = 0 is
      // even and gives 3 * 36 + 0 + 1 = 109.
      int v = ((x / (4 + n % 5)) + (y / 6)) % 2 ? (n * 37) % 216 : (x * 6 / width) * 36 + (y * 6 / height) * 6 + n % 6;
      frame.pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(v);
    }
  file.frames.push_back(std::move(frame));
  return gif_encode(file);
}

}  // namespace

std::string generate_picture_page(const std::string& dir, int pictures) {
  std::mt19937 random(11);
  struct File {
    std::string name;
    int width, height;
  };
  std::vector<File> files;
  for (int n = 0; n < GIF_FILES; ++n) {
    int width = 40 + int(random() % 160), height = 30 + int(random() % 120);
    std::string name = "p" + std::to_string(n) + ".gif";
    write_file(dir + "/" + name, picture_gif(n, width, height));
    files.push_back({name, width, height});
  }
  for (int n = 0; n < JPEG_FILES; ++n) {
    int width = 120 + int(random() % 200), height = 90 + int(random() % 150);
    std::string name = "j" + std::to_string(n) + ".jpg";
    // The second argument is true for j3.jpg and j7.jpg only.
    write_file(dir + "/" + name, jpeg_encode(jpeg_test_picture(width, height, false), n % 4 == 3, 80));
    files.push_back({name, width, height});
  }
  std::string out = "<html><head><title>Pictures</title></head><body>\n<h1>Pictures</h1>\n";
  for (int i = 0; i < pictures; ++i) {
    // Goes round the 50 files in order, so 200 pictures use each one four times. As 50 is even, a
    // file has the same parity of i at each use: it either carries its size every time or never
    // does.
    const File& f = files[size_t(i) % files.size()];
    if (i % 10 == 0) out += "<p>" + words(random, 20 + int(random() % 30)) + "\n";
    out += "<img src=\"" + f.name + "\" alt=\"picture " + std::to_string(i) + "\"";
    // Half of them say their size, so layout has to make room for the rest
    // when they arrive.
    if (i % 2 == 0) out += " width=" + std::to_string(f.width) + " height=" + std::to_string(f.height);
    out += "> ";
  }
  return out + "\n</body></html>\n";
}
