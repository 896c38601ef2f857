#include "load/file/listing.h"

#include "core/url.h"

void html_escape_into(std::string& out, std::string_view text) {
  // Runs without a special character are copied whole: generated pages
  // (listings, menus, group pages) pass megabytes through here.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.data() + run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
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
