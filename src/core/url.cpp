/*
 * Takes addresses apart, resolves one against another and rewrites their text. url_split writes
 * NULs into a buffer and leaves pointers to the parts; Split owns such a buffer for url_parse,
 * which picks each part from the link or the base and has url_simplify tidy a path it joined. The
 * escape functions share one class table, and the field and trim helpers come in pairs, one
 * changing the caller's text and one working on a view. No state outlives a call, so the functions
 * can be called in any order.
 */
#include "core/url.h"

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/prefs.h"
#include "resources/string_ids.h"

namespace {

// Class bits of the characters 0x20 to 0x7F.
constexpr unsigned char X7 = ESC_XALPHA | ESC_XPALPHA | ESC_PATH;
// In the table below only '+' has X6 and only '/' has X4; these two characters are all that
// separates the three classes.
constexpr unsigned char X6 = ESC_XPALPHA | ESC_PATH;
constexpr unsigned char X4 = ESC_PATH;
constexpr unsigned char escape_class[96] = {
    //  sp !  "  #  $  %  &  '  (  )  *   +   ,  -   .   /
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, X7, X6, 0, X7, X7, X4,
    // 0-9                                  :  ;  <  =  >  ?
    X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, 0, 0, 0, 0, 0, 0,
    // @  A-O
    X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7,
    // P-Z                                      [  \  ]  ^  _
    X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, 0, 0, 0, 0, X7,
    // `  a-o
    0, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7,
    // p-z                                      {  |  }  ~  DEL
    X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, X7, 0, 0, 0, 0, 0,
};

constexpr char HEX[] = "0123456789ABCDEF";

inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// A keep of 0 has to be ruled out first, or a NUL byte would count as kept. The range test guards
// the table read, which has 96 entries: '/' is 0x2F and reads entry 15.
inline bool passes(unsigned char c, int mask, char keep) {
  if (keep && c == static_cast<unsigned char>(keep)) return true;
  return c >= 0x20 && c <= 0x7F && (escape_class[c - 0x20] & mask);
}

// Expects a hexadecimal digit but does not check for one: 'a' (97) gives 10, 'z' (122) gives 35.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - 48;
  if (c >= 'A' && c <= 'F') return c - 55;
  return c - 87;
}

// Text ends at its first NUL; url_parse also looks at no more than URL_MAX.
std::string_view as_text(std::string_view v, size_t limit = std::string_view::npos) {
  size_t nul = v.find('\0');
  if (nul != std::string_view::npos) v = v.substr(0, nul);
  if (v.size() > limit) v = v.substr(0, limit);
  return v;
}

// A string_view must not be built from a null pointer, so null becomes the empty view here.
std::string_view view_of(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A split copy of one input; the parts point into `buffer`.
struct Split {
  std::vector<char> buffer;
  UrlParts parts;
  explicit Split(std::string_view text) { reset(text); }
  // The parts of a copy would still point into the buffer of the original, so copying is ruled
  // out.
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;
  void reset(std::string_view text) {
    buffer.assign(text.begin(), text.end());
    buffer.push_back('\0');
    url_split(buffer.data(), &parts);
  }
};

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void url_split(char* text, UrlParts* parts) {
  *parts = UrlParts{};
  if (!text) return;
  // Measured before any NUL is written; afterwards strlen would stop at the end of the scheme and
  // the scan for '#' would miss the rest.
  size_t length = std::strlen(text);
  char* rest = text;
  for (char* p = text; *p; ++p) {
    if (*p == '/' || *p == '#') break;
    if (*p == ':') {
      *p = '\0';
      parts->scheme = text;
      rest = p + 1;
    }
  }
  // Backwards, so the leftmost '#' is the one that stays.
  for (size_t i = length; i-- > 0;) {
    if (text[i] == '#') {
      text[i] = '\0';
      parts->anchor = text + i + 1;
    }
  }
  if (rest[0] == '/' && rest[1] == '/') {
    rest[0] = '\0';
    parts->host = rest + 2;
    // The anchor is already cut off, so a '/' inside it cannot be taken for the start of the path.
    char* slash = std::strchr(parts->host, '/');
    if (slash) {
      *slash = '\0';
      parts->absolute = slash + 1;
    }
  } else if (rest[0] == '/') {
    parts->absolute = rest + 1;
  } else if (rest[0]) {
    parts->relative = rest;
  }
}

std::string url_parse(const char* name, const char* related, int wanted) {
  return url_parse(view_of(name), view_of(related), wanted);
}

// Builds the result from left to right. Where the link differs from the base in scheme or host,
// the base's remaining parts are set to null, so the later steps cannot mix in a path that belongs
// to another place.
std::string url_parse(std::string_view name_in, std::string_view related_in, int wanted) {
  std::string_view name = as_text(name_in, URL_MAX);
  std::string_view related = as_text(related_in, URL_MAX);
  const bool punct = wanted & URL_PUNCT;

  Split given_split(name);
  Split base_split(related);
  // "http://host" means "http://host/". The slash goes in before any
  // anchor, so "http://host#a" keeps the anchor "a" as it was written.
  if (given_split.parts.scheme && given_split.parts.host && !given_split.parts.absolute) {
    std::string with_slash(name);
    size_t hash = with_slash.find('#');
    with_slash.insert(hash == std::string::npos ? with_slash.size() : hash, 1, '/');
    given_split.reset(with_slash);
  }
  // Copied only after the possible reset above, which replaces the text these pointers refer to.
  UrlParts given = given_split.parts;
  UrlParts base = base_split.parts;

  std::string result;
  const char* scheme = given.scheme ? given.scheme : base.scheme;
  if ((wanted & URL_SCHEME) && scheme) {
    result += scheme;
    if (punct) result += ':';
  }
  if (given.scheme && base.scheme && !same(given.scheme, base.scheme)) {
    base.host = base.absolute = base.relative = base.anchor = nullptr;
  }

  bool host_written = false;
  if ((wanted & URL_HOST) && (given.host || base.host)) {
    host_written = true;
    if (punct) result += "//";
    size_t host_start = result.size();
    result += given.host ? given.host : base.host;
    size_t colon = result.rfind(':');
    if (colon != std::string::npos && colon >= host_start && scheme) {
      std::string_view port(result.data() + colon, result.size() - colon);
      if ((same(scheme, "http") && port == ":80") || (same(scheme, "https") && port == ":443") ||
          (same(scheme, "gopher") && port == ":70"))
        result.resize(colon);
    }
  }
  // Tested only after the host was written, since it clears what the path and anchor steps would
  // otherwise take from the base.
  if (given.host && base.host && !same(given.host, base.host)) {
    base.absolute = base.relative = base.anchor = nullptr;
  }

  if (wanted & URL_PATH) {
    if (given.absolute) {
      if (punct) result += '/';
      result += given.absolute;
    } else if (base.absolute) {
      result += '/';
      result += base.absolute;
      if (given.relative) {
        size_t from = result.find('?');
        if (from == std::string::npos) from = result.size() - 1;
        size_t slash = result.rfind('/', from);
        // Normally the '/' written before the base path; a '?' in a scheme
        // can leave none, and then nothing before the link is kept.
        result.resize(slash == std::string::npos ? 0 : slash + 1);
        result += given.relative;
        url_simplify(result);
      }
    } else if (given.relative) {
      if ((wanted & URL_HOST) && punct && host_written && (result.empty() || result.back() != '/'))
        result += '/';
      result += given.relative;
    } else if (base.relative) {
      result += base.relative;
    } else {
      result += '/';
    }
  }

  // Presence is tested by pointer, not by length, so a link ending in a bare '#' has an empty
  // anchor that replaces the base's.
  if ((wanted & URL_ANCHOR) && (given.anchor || base.anchor)) {
    if (punct) result += '#';
    result += given.anchor ? given.anchor : base.anchor;
  }

  if (result.size() > URL_MAX) result.resize(URL_MAX);
  return result;
}

// Walks from slash to slash and, after removing a segment, goes back to where it began, so several
// ".." in a row each take one more. "/a/b/../c" becomes "/a/c". The leading run of slashes and
// dots is skipped, which keeps a leading "../" as it is.
void url_simplify(std::string& text) {
  // Text ends at its first NUL, as everywhere here.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);

  size_t p = 0;
  while (p < text.size() && (text[p] == '/' || text[p] == '.')) ++p;
  // Matches a whole segment only: after "/.." must come a '/' or the end, so "/..x" is an ordinary
  // name.
  auto dotdot_at = [&](size_t at) {
    return at + 2 < text.size() + 1 && text.compare(at + 1, 2, "..") == 0 &&
           (at + 3 == text.size() || text[at + 3] == '/');
  };
  auto dot_at = [&](size_t at) {
    return at + 1 < text.size() && text[at + 1] == '.' && (at + 2 == text.size() || text[at + 2] == '/');
  };
  while (p < text.size()) {
    if (text[p] != '/') {
      ++p;
      continue;
    }
    if (dotdot_at(p)) {
      size_t q = std::string::npos;
      if (p > 0) q = text.rfind('/', p - 1);
      // A segment is removed only if it is not itself a kept ".." and does not follow "//", where
      // the host stands. "a/../../x" stays unchanged: the first ".." has no slash before it, and
      // the second follows a kept one.
      if (q != std::string::npos && text.compare(q, 4, "/../") != 0 &&
          (q < 2 || text[q - 1] != '/')) {
        text.erase(q, p + 3 - q);
        // "/a/.." loses all its text here; the root slash is put back.
        if (text.empty()) text = "/";
        p = q;
        continue;
      }
      if (q != std::string::npos && q > 0 && text[q - 1] == '/') {
        text.erase(p, 3);
        ++p;
        continue;
      }
      ++p;
      continue;
    }
    if (dot_at(p)) {
      text.erase(p, 2);
      ++p;
      continue;
    }
    ++p;
  }
}

std::string url_escape(const char* text, int mask, char keep) { return url_escape(view_of(text), mask, keep); }

// Counts the bytes to be escaped first, because each grows from one character to three. '%' is in
// no class, so text that is already escaped gets escaped again: "%20" becomes "%2520" unless keep
// is '%'.
std::string url_escape(std::string_view text, int mask, char keep) {
  size_t count = 0;
  for (unsigned char c : text)
    if (!passes(c, mask, keep)) ++count;
  std::string out;
  out.reserve(text.size() + 2 * count);
  for (unsigned char c : text) {
    if (passes(c, mask, keep)) {
      out += char(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Works in place because the output never gets ahead of the input. A sequence cut short after one
// digit counts that digit as the high half, so a final "%4" gives 0x40, which is '@'.
char* url_unescape(char* text) {
  if (!text) return text;
  const char* in = text;
  char* out = text;
  while (*in) {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    ++in;
    if (!*in) {
      *out++ = '%';
      break;
    }
    int value = hex_value(static_cast<unsigned char>(*in++)) * 16;
    if (*in) value += hex_value(static_cast<unsigned char>(*in++));
    *out = static_cast<char>(value & 255);
    if (*out == '\0') break;
    ++out;
  }
  *out = '\0';
  return text;
}

std::string& url_unescape(std::string& text) {
  // Supplies a terminator that belongs to the string's own contents, since the function below may
  // write there.
  text.push_back('\0');
  url_unescape(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

int compare_nocase(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (; *a && *b; ++a, ++b) {
    unsigned char ca = lower(static_cast<unsigned char>(*a));
    unsigned char cb = lower(static_cast<unsigned char>(*b));
    if (ca != cb) return int(ca) - int(cb);
  }
  if (*a) return 1;
  if (*b) return -1;
  return 0;
}

int compare_nocase_n(const char* a, const char* b, size_t n) {
  if (!a) a = "";
  if (!b) b = "";
  for (size_t i = 0; i < n; ++i) {
    unsigned char ra = static_cast<unsigned char>(a[i]);
    unsigned char rb = static_cast<unsigned char>(b[i]);
    // Stops before reading past the end of either text; when both end at the same position the
    // difference is 0, even if n is larger.
    if (!ra || !rb) return int(ra) - int(rb);
    unsigned char ca = lower(ra), cb = lower(rb);
    if (ca != cb) return int(ca) - int(cb);
  }
  return 0;
}

char* next_field(char** cursor) {
  if (!cursor || !*cursor) return nullptr;
  // Read as unsigned, so bytes from 0x80 up belong to fields instead of comparing as negative and
  // being skipped as blanks.
  unsigned char* p = reinterpret_cast<unsigned char*>(*cursor);
  while (*p && *p < 0x21) ++p;
  if (!*p) {
    *cursor = reinterpret_cast<char*>(p);
    return nullptr;
  }
  unsigned char* field;
  if (*p == '"') {
    field = ++p;
    while (*p && *p != '"') {
      // Steps over the character after a backslash so that \" does not end the field; the p[1]
      // test keeps a final backslash from carrying p past the terminator.
      if (*p == '\\' && p[1]) ++p;
      ++p;
    }
  } else {
    field = p;
    while (*p > 0x20) ++p;
  }
  if (*p) *p++ = '\0';
  *cursor = reinterpret_cast<char*>(p);
  return reinterpret_cast<char*>(field);
}

bool next_field(std::string_view* cursor, std::string* field) {
  std::string_view v = *cursor;
  size_t i = 0;
  while (i < v.size() && static_cast<unsigned char>(v[i]) < 0x21) ++i;
  if (i >= v.size()) {
    *cursor = v.substr(v.size());
    return false;
  }
  size_t start, end;
  if (v[i] == '"') {
    start = ++i;
    while (i < v.size() && v[i] != '"') {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      ++i;
    }
  } else {
    start = i;
    while (i < v.size() && static_cast<unsigned char>(v[i]) > 0x20) ++i;
  }
  end = i;
  // Consumes the closing quote or the single blank that ended the field, as the in-place version
  // does.
  if (i < v.size()) ++i;
  if (field) field->assign(v.substr(start, end - start));
  *cursor = v.substr(i);
  return true;
}

// The result may point into the middle of the text, so a caller that owns the memory must keep the
// original pointer for freeing it.
char* trim_space(char* text) {
  if (!text) return text;
  size_t n = std::strlen(text);
  while (n > 0 && is_blank(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  while (is_blank(static_cast<unsigned char>(*text))) ++text;
  return text;
}

std::string trim_space(std::string_view text) {
  size_t b = 0, e = text.size();
  while (e > b && is_blank(static_cast<unsigned char>(text[e - 1]))) --e;
  while (b < e && is_blank(static_cast<unsigned char>(text[b]))) ++b;
  return std::string(text.substr(b, e - b));
}

std::string path_to_url(const char* path) { return path_to_url(view_of(path)); }

std::string path_to_url(std::string_view path_in) {
  std::string path(as_text(path_in));
  for (char& c : path) {
    if (c == ':') c = '|';
    else if (c == '\\') c = '/';
  }
  // "file:///" already holds the root's slash.
  std::string_view rest(path);
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // '|' is in no escape class and is kept by name, otherwise the drive mark would turn into "%7C".
  return "file:///" + url_escape(rest, ESC_PATH, '|');
}

std::string resolve_link(const char* link_in, const char* base) {
  std::string link = trim_space(as_text(view_of(link_in)));
  std::string upper(link);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  bool names_program = false;
  for (size_t at = upper.find(".EXE"); at != std::string::npos; at = upper.find(".EXE", at + 1)) {
    if (at + 4 == upper.size() || upper[at + 4] == ' ') {
      names_program = true;
      break;
    }
  }
  if (names_program && compare_nocase_n(base, "file://", 7) == 0) {
    std::string prefix = url_parse(link.c_str(), base, URL_SCHEME | URL_HOST | URL_ANCHOR | URL_PUNCT);
    if (compare_nocase_n(link.c_str(), prefix.c_str(), prefix.size()) == 0) return link;
    return prefix + "/" + link;
  }
  return url_parse(link.c_str(), base, URL_ALL);
}

std::string url_hide_password(std::string_view address) {
  std::string out(address);
  size_t start = out.find("://");
  if (start == std::string::npos) return out;
  start += 3;
  size_t end = out.find_first_of("/?#", start);
  if (end == std::string::npos) end = out.size();
  size_t at = out.rfind('@', end - 1);
  if (at == std::string::npos || at < start || end == start) return out;
  size_t colon = out.find(':', start);
  if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
  return out;
}
