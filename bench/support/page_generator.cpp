#include "support/page_generator.h"

#include <random>

namespace {

const char* const WORDS[] = {"a",       "layout", "engine", "places", "every",   "word",   "of",     "the",
                             "page",    "on",     "lines",  "that",   "wrap",    "at",     "blanks", "while",
                             "tables",  "measure", "their", "cells",  "twice",   "kiosk",  "reader", "text",
                             "columns", "narrow", "widest", "height", "quickly", "screen"};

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
    out += "<tr><td>" + words(random, 2) + "<td>" + words(random, 3) + "<td align=right>" +
           std::to_string(random() % 10000) + "<td>" + words(random, 8) + "</tr>\n";
  }
  return out + "</table></body></html>\n";
}
