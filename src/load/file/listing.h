#pragma once
// The HTML of a directory listing, shared by local folders and FTP. Names
// are written as text (HTML-escaped) and linked by their escaped form, so
// any name shows as it is and opens.
#include <string>
#include <string_view>

// Title, heading and "Up to" link for a listing of `address` (a URL) or of
// a local path (is_local: nothing is written for those).
std::string listing_header(const std::string& address_or_path, bool is_local);
// One entry: a link to base + "/" + the escaped name, showing the name.
std::string listing_entry(const std::string& base, const std::string& name);
// & < > and " as character references.
std::string html_escape(const std::string& text);
// The same, appended to `out` (no text of its own is made).
void html_escape_into(std::string& out, std::string_view text);
