#include "load/file/listing.h"

#include <cstdint>
#include <cstring>

#include "core/url.h"

namespace {

// Sixteen bytes looked at together (one vector compare per special
// character where the machine has vectors).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// True when one of the sixteen bytes at p is & < > or ".
bool block_needs_escape(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  Bytes16 hit = (v == '&') | (v == '<') | (v == '>') | (v == '"');
  uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

void html_escape_into(std::string& out, std::string_view text) {
  // Runs without a special character are copied whole, and found sixteen
  // bytes at a time: generated pages (listings, menus, group pages) pass
  // megabytes through here, nearly all of it plain text.
  const char* p = text.data();
  const size_t n = text.size();
  size_t run = 0, i = 0;
  for (;;) {
    while (n - i >= 16 && !block_needs_escape(p + i)) i += 16;
    // The last sixteen bytes looked at once more cover a short end, as the
    // bytes before i hold nothing still to escape.
    if (i < n && n - i < 16 && n >= 16 && !block_needs_escape(p + n - 16)) i = n;
    const char* entity = nullptr;
    for (; i < n && !entity; ++i) {
      switch (p[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        default: break;
      }
    }
    if (!entity) break;
    out.append(p + run, i - 1 - run);
    out += entity;
    run = i;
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
