#include "load/file/listing.h"

#include <cstdint>
#include <cstring>

#include "core/url.h"

namespace {

// True when one of the eight bytes of `w` is & < > or ". A byte equal to
// c makes (w ^ c...) hold a zero byte, which the classic test finds.
bool word_needs_escape(uint64_t w) {
  constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
  auto zero_byte = [](uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  return (zero_byte(w ^ (ONES * '&')) | zero_byte(w ^ (ONES * '<')) | zero_byte(w ^ (ONES * '>')) |
          zero_byte(w ^ (ONES * '"'))) != 0;
}

}  // namespace

void html_escape_into(std::string& out, std::string_view text) {
  // Runs without a special character are copied whole, and found eight
  // bytes at a time: generated pages (listings, menus, group pages) pass
  // megabytes through here, nearly all of it plain text.
  const char* p = text.data();
  const size_t n = text.size();
  size_t run = 0, i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    const char* entity = nullptr;
    switch (p[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: ++i; continue;
    }
    out.append(p + run, i - run);
    out += entity;
    run = ++i;
  }
  out.append(p + run, n - run);
}

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  html_escape_into(out, text);
  return out;
}

std::string listing_header(const std::string& address_or_path, bool is_local) {
  // Local folders are listed without a heading, as they always were.
  if (is_local) return {};
  std::string path = url_parse(address_or_path.c_str(), "", URL_PATH | URL_PUNCT);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::string name = path.substr(slash + 1);
  url_unescape(name);
  std::string out;
  out += "<TITLE>" + html_escape(name.empty() ? "Top Level Directory" : name + " directory") + "</TITLE>\n";
  out += "<H1>" + html_escape(name.empty() ? "Top Level" : name) + "</H1>\n";
  if (!name.empty()) {
    std::string parent = "/";
    size_t before = slash == 0 ? std::string::npos : path.rfind('/', slash - 1);
    if (before != std::string::npos) {
      parent = path.substr(before + 1, slash - before - 1);
      url_unescape(parent);
      if (parent.empty()) parent = "/";
    } else if (slash > 0) {
      parent = path.substr(0, slash);
      url_unescape(parent);
    }
    std::string link = path.substr(slash + 1) + "/..";
    out += "<A NAME=\"\" HREF=\"" + html_escape(link) + "\">Up to " + html_escape(parent) + "</A>\n";
  }
  return out;
}

std::string listing_entry(const std::string& base, const std::string& name) {
  std::string href = base + "/" + url_escape(name, ESC_XPALPHA);
  // Control characters would reach the page as they are; they show as
  // '?' while the link keeps them escaped.
  std::string shown = name;
  for (char& c : shown)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
  return "<A HREF=\"" + html_escape(href) + "\">" + html_escape(shown) + "</A>\n";
}
