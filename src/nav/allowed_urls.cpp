/*
 * Decides whether a document address may be opened, by matching it against the prefixes in the
 * terminal key Allowed_URLs. The key is read and parsed anew for each question, and this code
 * keeps no list between calls. Prefixes and addresses go through the same address_for_comparison,
 * which lets the final test be a plain comparison of leading characters.
 */
#include "nav/allowed_urls.h"

#include "core/prefs.h"
#include "nav/load_manager.h"

namespace {

// Room for the key's text; a list that fills it was cut by the reader.
constexpr size_t LIST_TEXT_SIZE = 256 * 1024;

// Splits at each slash and keeps the segments as a stack, from which ".." takes the last one off.
// The empty segment before a leading slash is kept too, so "/a/../b" leaves "" and "b" and joins
// to "/b". A path ending in "." or ".." names a directory and gets a closing slash: "/a/b/.."
// becomes "/a/".
std::string remove_dot_segments(const std::string& path) {
  std::vector<std::string> kept;
  size_t i = 0;
  bool directory = false;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string segment = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    directory = false;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      directory = true;
    } else if (segment == ".") {
      directory = true;
    } else if (!segment.empty() || slash != std::string::npos) {
      kept.push_back(segment);
    }
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '/';
    out += kept[k];
  }
  if (directory && (out.empty() || out.back() != '/')) out += '/';
  // In "/../x" the ".." takes off the empty first segment, so the leading slash is put back here.
  if (!path.empty() && path[0] == '/' && (out.empty() || out[0] != '/')) out.insert(out.begin(), '/');
  return out;
}

}  // namespace

std::string address_for_comparison(const std::string& address) {
  std::string s = canonicalise_url(address);
  size_t colon = s.find(':');
  if (colon == std::string::npos) return s;
  size_t path_start = colon + 1;
  if (s.compare(colon, 3, "://") == 0) {
    size_t authority = colon + 3;
    path_start = s.find_first_of("/?#", authority);
    if (path_start == std::string::npos) path_start = s.size();
    for (size_t i = authority; i < path_start; ++i)
      if (s[i] >= 'A' && s[i] <= 'Z') s[i] = char(s[i] - 'A' + 'a');
  }
  size_t path_end = s.find_first_of("?#", path_start);
  if (path_end == std::string::npos) path_end = s.size();
  std::string path = s.substr(path_start, path_end - path_start);
  std::string decoded;
  // Only %2e is decoded, and before the segments are resolved, so "/a/%2e%2e/b" becomes "/b";
  // other escapes stay as they are.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' && (path[i + 2] == 'e' || path[i + 2] == 'E')) {
      decoded += '.';
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return s.substr(0, path_start) + remove_dot_segments(decoded) + s.substr(path_end);
}

namespace {

// The prefixes, and whether the operator set a list at all (a list of
// nothing but junk allows nothing).
std::vector<std::string> read_prefixes(bool& configured) {
  std::vector<std::string> out;
  std::string text = prefs_terminal_key("Allowed_URLs", "", LIST_TEXT_SIZE);
  configured = text.find_first_not_of(" \t") != std::string::npos;
  // A text one character short of the size already counts as cut.
  bool cut = text.size() >= LIST_TEXT_SIZE - 1;
  size_t i = 0;
  size_t taken = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(" \t", i);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string::npos) end = text.size();
    i = end;
    // The reader stopped inside this one: its beginning would allow more.
    if (cut && end == text.size()) break;
    std::string prefix = text.substr(start, end - start);
    size_t colon = prefix.find(':');
    // A slash before the first colon means the colon is part of a path, as in "/a:b", and ends no
    // scheme.
    if (colon == 0 || colon == std::string::npos || prefix.find('/') < colon) {
      prefs_note_bad_value("Allowed_URLs", prefix, "this entry is not an address and allows nothing");
      continue;
    }
    // Only entries that passed the test above are counted, so bad ones use up no places.
    if (++taken > ALLOWED_URLS_LIMIT) {
      prefs_note_bad_value("Allowed_URLs", "(" + std::to_string(ALLOWED_URLS_LIMIT + 1) + "th entry on)",
                           "only the first " + std::to_string(ALLOWED_URLS_LIMIT) + " entries are taken");
      break;
    }
    out.push_back(address_for_comparison(prefix));
  }
  if (cut) prefs_note_bad_value("Allowed_URLs", "(a list longer than the reader takes)", "the rest is not taken");
  return out;
}

}  // namespace

std::vector<std::string> allowed_url_prefixes() {
  bool configured = false;
  return read_prefixes(configured);
}

bool address_allowed(const std::string& address) {
  bool configured = false;
  std::vector<std::string> prefixes = read_prefixes(configured);
  if (!configured) return true;
  std::string wanted = address_for_comparison(address);
  // The home page must match as a whole; it does not open the addresses below it.
  const std::string& home = prefs.home_page;
  if (home.find(':') != std::string::npos && home.find('/') != std::string::npos &&
      address_for_comparison(home) == wanted)
    return true;
  for (const std::string& prefix : prefixes)
    if (wanted.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}
