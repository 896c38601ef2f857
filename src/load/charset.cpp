#include "load/charset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "core/strings.h"

namespace {

constexpr size_t META_SCAN_BYTES = 1024;
constexpr size_t CHECK_BYTES = 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trimmed_label(std::string_view label) {
  size_t a = 0, b = label.size();
  while (a < b && (is_space(label[a]) || label[a] == '"' || label[a] == '\'')) ++a;
  while (b > a && (is_space(label[b - 1]) || label[b - 1] == '"' || label[b - 1] == '\'')) --b;
  return str_lower_ascii(label.substr(a, b - a));
}

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// A page's markup is ASCII: a set that turns ASCII into something else
// (EBCDIC, UTF-7 and friends) would let the bytes of a tag mean text.
bool keeps_ascii(UConverter* c) {
  static const char SAMPLE[] = "<meta charset=x> &#;+-/\"'=!?";
  UChar out[64];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(c);
  int32_t n = ucnv_toUChars(c, out, 64, SAMPLE, int32_t(sizeof SAMPLE - 1), &status);
  ucnv_reset(c);
  if (U_FAILURE(status) || n != int32_t(sizeof SAMPLE - 1)) return false;
  for (int32_t i = 0; i < n; ++i)
    if (out[i] != UChar(static_cast<unsigned char>(SAMPLE[i]))) return false;
  return true;
}

bool is_utf16(const std::string& canonical) {
  return canonical == "UTF-16" || canonical == "UTF-16BE" || canonical == "UTF-16LE";
}

// The canonical name, also for the UTF-16 sets that only a server or a
// byte-order mark may name.
std::string canonical_name(std::string_view label, bool allow_utf16) {
  std::string l = trimmed_label(label);
  if (l.empty()) return "";
  if (one_of(l, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode20utf8", "x-unicode20utf8"})) return CHARSET_UTF8;
  if (one_of(l, {"iso-8859-1", "iso8859-1", "iso_8859-1", "iso88591", "iso_8859-1:1987", "latin1", "l1",
                 "cp819", "ibm819", "iso-ir-100", "csisolatin1", "us-ascii", "ascii", "ansi_x3.4-1968",
                 "csascii", "windows-1252", "cp1252", "x-cp1252"}))
    return CHARSET_WINDOWS_1252;
  if (one_of(l, {"utf-16", "utf-16le", "utf-16be", "unicode", "ucs-2", "csunicode", "iso-10646-ucs-2",
                 "unicodefeff", "unicodefffe"})) {
    if (!allow_utf16) return CHARSET_UTF8;  // a page that says so in ASCII is not UTF-16
    if (l == "utf-16be" || l == "unicodefffe") return "UTF-16BE";
    return l == "utf-16" ? "UTF-16" : "UTF-16LE";
  }
  // Labels whose nearest set is a superset, as pages use them.
  if (one_of(l, {"x-sjis", "sjis", "shift-jis", "ms_kanji", "csshiftjis", "ms932", "windows-31j"})) l = "windows-31j";
  else if (one_of(l, {"gb2312", "gbk", "csgb2312", "chinese", "x-gbk", "cp936"})) l = "gbk";
  else if (one_of(l, {"euc-kr", "ks_c_5601-1987", "csksc56011987", "korean", "windows-949"})) l = "windows-949";
  else if (one_of(l, {"iso-8859-9", "latin5", "l5", "iso8859-9"})) l = "windows-1254";
  else if (one_of(l, {"tis-620", "iso-8859-11", "dos-874"})) l = "windows-874";
  // Sets that hide markup or need a state no page can declare safely.
  if (one_of(l, {"utf-7", "utf7", "bocu-1", "scsu", "cesu-8", "hz-gb-2312", "utf-32", "utf-32le", "utf-32be",
                 "x-user-defined"}))
    return "";
  Converter c = open_converter(l);
  if (!c || !keeps_ascii(c.get())) return "";
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(c.get(), &status);
  if (U_FAILURE(status) || !name) return "";
  std::string canonical = name;
  if (canonical == "UTF-8") return CHARSET_UTF8;
  // The name a server and a form target understand, not the converter's.
  const char* standard = ucnv_getStandardName(name, "MIME", &status);
  if (U_SUCCESS(status) && standard) return standard;
  status = U_ZERO_ERROR;
  standard = ucnv_getStandardName(name, "IANA", &status);
  if (U_SUCCESS(status) && standard) return standard;
  return canonical;
}

// Longest valid start of a UTF-8 sequence at the end of p[0, n) that is not
// yet complete, in bytes (0 to 3).
size_t incomplete_utf8_tail(const unsigned char* p, size_t n) {
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char lead = p[n - back];
    if (U8_IS_TRAIL(lead)) continue;
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (need == 0 || lead > 0xF4 || back >= need) return 0;
    if (back >= 2) {
      unsigned char t1 = p[n - back + 1];
      bool ok = need == 3 ? U8_IS_VALID_LEAD3_AND_T1(lead, t1) : U8_IS_VALID_LEAD4_AND_T1(lead, t1);
      if (!ok) return 0;
    }
    return back;
  }
  return 0;
}

enum class Mode { START, META_SCAN, CHECK_UTF8, UTF8, TABLE, CONVERTER };

}  // namespace

struct TextDecoder {
  Mode mode = Mode::START;
  std::string declared;  // canonical, "" none
  std::string fallback;  // canonical
  std::string charset;
  CharsetSource source = CharsetSource::UNDECIDED;
  std::string held;  // bytes not yet decoded
  std::string head;  // the first bytes, searched for a META charset
  // Single-byte sets: the UTF-8 of each byte.
  std::array<std::string, 256> table;
  Converter converter;
  std::vector<UChar> wide;
};

namespace {

void choose(TextDecoder* d, const std::string& charset, CharsetSource source) {
  d->charset = charset;
  d->source = source;
  if (charset == CHARSET_UTF8) {
    d->mode = Mode::UTF8;
    return;
  }
  Converter c = open_converter(charset);
  if (!c) {
    d->charset = CHARSET_WINDOWS_1252;
    c = open_converter(CHARSET_WINDOWS_1252);
  }
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  if (ucnv_getMaxCharSize(c.get()) == 1 && !is_utf16(d->charset)) {
    // Each byte is one character: a table made once by the converter.
    bool latin = d->charset == CHARSET_WINDOWS_1252;
    for (int b = 0; b < 256; ++b) {
      char byte = char(b);
      UChar u[4];
      status = U_ZERO_ERROR;
      ucnv_reset(c.get());
      int32_t n = ucnv_toUChars(c.get(), u, 4, &byte, 1, &status);
      char32_t ch = U_SUCCESS(status) && n == 1 ? char32_t(u[0]) : char32_t(0xFFFD);
      // The five bytes windows-1252 leaves unassigned stay the Latin-1
      // controls they always were; elsewhere a hole is a hole.
      if (latin && (ch == 0xFFFD || ch == 0x1A) && b != 0x1A) ch = char32_t(b);
      if (!latin && ch == 0x1A && b != 0x1A) ch = 0xFFFD;
      d->table[size_t(b)].clear();
      utf8_append(d->table[size_t(b)], ch);
    }
    d->mode = Mode::TABLE;
    return;
  }
  d->converter = std::move(c);
  d->mode = Mode::CONVERTER;
}

void append_ascii_run(const unsigned char* p, size_t n, size_t* i, std::string& out) {
  size_t start = *i;
  while (*i < n && p[*i] < 0x80) ++*i;
  out.append(reinterpret_cast<const char*>(p + start), *i - start);
}

// Decodes p[0, n) in the chosen mode; returns how many bytes were used
// (the rest is an unfinished character, kept for the next call).
size_t decode(TextDecoder* d, const unsigned char* p, size_t n, bool last, std::string& out) {
  switch (d->mode) {
    case Mode::UTF8: {
      size_t end = last ? n : n - incomplete_utf8_tail(p, n);
      size_t i = 0;
      out.reserve(out.size() + end);
      while (i < end) {
        append_ascii_run(p, end, &i, out);
        if (i >= end) break;
        int32_t pos = int32_t(i);
        UChar32 c;
        U8_NEXT(p, pos, int32_t(end), c);
        if (c < 0) out.append("\xef\xbf\xbd");
        else out.append(reinterpret_cast<const char*>(p + i), size_t(pos) - i);
        i = size_t(pos);
      }
      return end;
    }
    case Mode::TABLE: {
      size_t i = 0;
      while (i < n) {
        append_ascii_run(p, n, &i, out);
        if (i < n) out += d->table[p[i++]];
      }
      return n;
    }
    case Mode::CONVERTER: {
      const char* source = reinterpret_cast<const char*>(p);
      const char* limit = source + n;
      for (;;) {
        d->wide.resize(n + 16);
        UChar* target = d->wide.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(d->converter.get(), &target, d->wide.data() + d->wide.size(), &source, limit, nullptr,
                       last, &status);
        int32_t produced = int32_t(target - d->wide.data());
        if (produced > 0) {
          int32_t need = 0;
          UErrorCode s2 = U_ZERO_ERROR;
          u_strToUTF8WithSub(nullptr, 0, &need, d->wide.data(), produced, 0xFFFD, nullptr, &s2);
          size_t old = out.size();
          out.resize(old + size_t(need));
          s2 = U_ZERO_ERROR;
          u_strToUTF8WithSub(out.data() + old, need, nullptr, d->wide.data(), produced, 0xFFFD, nullptr, &s2);
        }
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
      }
      return n;  // the converter keeps an unfinished character itself
    }
    default:
      return 0;
  }
}

// Without a declaration, mark or META: pure ASCII needs no decision. From
// the first other byte on, the next CHECK_BYTES bytes decide (fewer at the
// end of the page): valid UTF-8 is read as UTF-8, anything else in the
// fallback set. The window is the same however the page is cut into
// blocks, so the page reads the same too.
bool decide_by_check(TextDecoder* d, const unsigned char* p, size_t n, bool last, size_t* ascii_prefix) {
  size_t i = 0;
  while (i < n && p[i] < 0x80) ++i;
  *ascii_prefix = i;
  if (i == n) {
    if (last) choose(d, d->fallback, CharsetSource::FALLBACK);
    return last;
  }
  if (!last && n - i < CHECK_BYTES) return false;
  size_t end = std::min(n, i + CHECK_BYTES);
  bool window_full = end - i == CHECK_BYTES;
  while (i < end) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // A character cut by the window's end is judged by what it has.
    if (window_full && end - i <= 3 && incomplete_utf8_tail(p + i, end - i) == end - i) break;
    int32_t pos = int32_t(i);
    UChar32 c;
    U8_NEXT(p, pos, int32_t(end), c);
    if (c < 0) {
      choose(d, d->fallback, CharsetSource::FALLBACK);
      return true;
    }
    i = size_t(pos);
  }
  choose(d, CHARSET_UTF8, CharsetSource::UTF8_CHECK);
  return true;
}

bool could_be_mark(const std::string& held) {
  static const char* const MARKS[] = {"\xEF\xBB\xBF", "\xFE\xFF", "\xFF\xFE"};
  for (const char* m : MARKS)
    if (std::string_view(m).substr(0, held.size()) == held) return true;
  return false;
}

void run(TextDecoder* d, const char* bytes, size_t length, bool last, std::string& out) {
  d->held.append(bytes, length);
  if (d->mode == Mode::START) {
    if (d->held.size() < 3 && !last && could_be_mark(d->held)) return;
    const auto* p = reinterpret_cast<const unsigned char*>(d->held.data());
    size_t n = d->held.size();
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
      choose(d, CHARSET_UTF8, CharsetSource::BYTE_ORDER_MARK);
      d->held.erase(0, 3);
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
      choose(d, "UTF-16BE", CharsetSource::BYTE_ORDER_MARK);
      d->held.erase(0, 2);
    } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
      choose(d, "UTF-16LE", CharsetSource::BYTE_ORDER_MARK);
      d->held.erase(0, 2);
    } else if (!d->declared.empty()) {
      choose(d, d->declared, CharsetSource::DECLARED);
    } else {
      d->mode = Mode::META_SCAN;
      d->head = d->held.substr(0, META_SCAN_BYTES);
    }
  } else if (d->mode == Mode::META_SCAN && d->head.size() < META_SCAN_BYTES) {
    d->head.append(bytes, std::min(length, META_SCAN_BYTES - d->head.size()));
  }
  if (d->mode == Mode::META_SCAN) {
    // Only whole tags count while the head is still arriving.
    size_t whole = last || d->head.size() >= META_SCAN_BYTES ? d->head.size() : d->head.rfind('>') + 1;
    std::string label = meta_charset_label(std::string_view(d->head).substr(0, whole));
    std::string named = label.empty() ? std::string() : canonical_name(label, false);
    if (!named.empty()) {
      choose(d, named, CharsetSource::META);
    } else if (last || d->head.size() >= META_SCAN_BYTES) {
      d->mode = Mode::CHECK_UTF8;
    } else {
      // ASCII reads the same in every set a META may name.
      size_t ascii = 0;
      while (ascii < d->held.size() && static_cast<unsigned char>(d->held[ascii]) < 0x80) ++ascii;
      out.append(d->held, 0, ascii);
      d->held.erase(0, ascii);
      return;
    }
  }
  const auto* p = reinterpret_cast<const unsigned char*>(d->held.data());
  size_t n = d->held.size();
  if (d->mode == Mode::CHECK_UTF8) {
    size_t ascii = 0;
    if (!decide_by_check(d, p, n, last, &ascii)) {
      out.append(d->held, 0, ascii);
      d->held.erase(0, ascii);
      return;
    }
  }
  size_t used = decode(d, p, n, last, out);
  d->held.erase(0, used);
  if (last) d->held.clear();
}

}  // namespace

std::string charset_canonical(std::string_view label) { return canonical_name(label, true); }

char32_t windows_1252_char(unsigned char byte) {
  static const std::array<char32_t, 256> table = [] {
    TextDecoder d;
    choose(&d, CHARSET_WINDOWS_1252, CharsetSource::DECLARED);
    std::array<char32_t, 256> t{};
    for (size_t b = 0; b < 256; ++b) {
      size_t i = 0;
      t[b] = utf8_next(d.table[b], &i);
    }
    return t;
  }();
  return table[byte];
}

int windows_1252_byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
  for (int b = 0x80; b < 0xA0; ++b)
    if (windows_1252_char(static_cast<unsigned char>(b)) == c) return b;
  return -1;
}

TextDecoder* text_decoder_new(std::string_view declared, std::string_view fallback) {
  auto* d = new TextDecoder;
  d->declared = canonical_name(declared, true);
  d->fallback = canonical_name(fallback, false);
  if (d->fallback.empty() || d->fallback == CHARSET_UTF8) d->fallback = CHARSET_WINDOWS_1252;
  return d;
}

void text_decoder_free(TextDecoder* decoder) { delete decoder; }

void text_decoder_put(TextDecoder* decoder, const char* bytes, size_t length, std::string& out) {
  if (!decoder || length == 0) return;
  // The common case once decided: nothing held, decode in place.
  if (decoder->held.empty() && (decoder->mode == Mode::TABLE || decoder->mode == Mode::CONVERTER)) {
    decode(decoder, reinterpret_cast<const unsigned char*>(bytes), length, false, out);
    return;
  }
  if (decoder->held.empty() && decoder->mode == Mode::UTF8) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t used = decode(decoder, p, length, false, out);
    decoder->held.assign(bytes + used, length - used);
    return;
  }
  run(decoder, bytes, length, false, out);
}

void text_decoder_finish(TextDecoder* decoder, std::string& out) {
  if (!decoder) return;
  run(decoder, nullptr, 0, true, out);
}

const std::string& text_decoder_charset(const TextDecoder* decoder) {
  static const std::string none;
  return decoder ? decoder->charset : none;
}

CharsetSource text_decoder_source(const TextDecoder* decoder) {
  return decoder ? decoder->source : CharsetSource::UNDECIDED;
}

// --- the META prescan -------------------------------------------------------

namespace {

bool letter_eq(char a, char b) { return (a | 0x20) == (b | 0x20); }

// Reads one attribute at `*i` of a tag; false at the tag's end. A quoted
// value whose closing quote is not in `s` sets *open: the rest of the text
// is inside it, so no attribute after it can be read.
bool next_attribute(std::string_view s, size_t* i, std::string* name, std::string* value, bool* open) {
  size_t n = s.size();
  while (*i < n && (is_space(s[*i]) || s[*i] == '/')) ++*i;
  if (*i >= n || s[*i] == '>') return false;
  name->clear();
  value->clear();
  while (*i < n && !is_space(s[*i]) && s[*i] != '=' && s[*i] != '>' && s[*i] != '/') {
    name->push_back(char(s[*i] | (s[*i] >= 'A' && s[*i] <= 'Z' ? 0x20 : 0)));
    ++*i;
  }
  while (*i < n && is_space(s[*i])) ++*i;
  if (*i >= n || s[*i] != '=') return true;
  ++*i;
  while (*i < n && is_space(s[*i])) ++*i;
  if (*i >= n) return true;
  if (s[*i] == '"' || s[*i] == '\'') {
    char q = s[(*i)++];
    while (*i < n && s[*i] != q) value->push_back(s[(*i)++]);
    if (*i >= n) {
      *open = true;
      return false;
    }
    ++*i;
  } else {
    while (*i < n && !is_space(s[*i]) && s[*i] != '>') value->push_back(s[(*i)++]);
  }
  return true;
}

// The charset=... inside a CONTENT value.
std::string charset_in_content(std::string_view content) {
  for (size_t i = 0; i + 7 <= content.size(); ++i) {
    if (!str_starts_with_nocase(content.substr(i), "charset")) continue;
    size_t j = i + 7;
    while (j < content.size() && is_space(content[j])) ++j;
    if (j >= content.size() || content[j] != '=') continue;
    ++j;
    while (j < content.size() && is_space(content[j])) ++j;
    if (j >= content.size()) return "";
    if (content[j] == '"' || content[j] == '\'') {
      char q = content[j++];
      size_t e = content.find(q, j);
      return e == std::string_view::npos ? "" : std::string(content.substr(j, e - j));
    }
    size_t e = j;
    while (e < content.size() && !is_space(content[e]) && content[e] != ';') ++e;
    return std::string(content.substr(j, e - j));
  }
  return "";
}

}  // namespace

std::string meta_charset_label(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    if (s.substr(lt, 4) == "<!--") {
      size_t end = s.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    bool meta = lt + 5 < n && letter_eq(s[lt + 1], 'm') && letter_eq(s[lt + 2], 'e') && letter_eq(s[lt + 3], 't') &&
                letter_eq(s[lt + 4], 'a') && (is_space(s[lt + 5]) || s[lt + 5] == '/');
    if (!meta) continue;
    i = lt + 5;
    std::string name, value, charset, content;
    bool content_type = false, open = false;
    while (next_attribute(s, &i, &name, &value, &open)) {
      if (name == "charset" && charset.empty()) charset = value;
      else if (name == "content" && content.empty()) content = value;
      else if (name == "http-equiv" && str_equal_nocase(value, "content-type")) content_type = true;
    }
    // A value still open when the head ends names nothing: what it holds
    // would depend on how much of the page had arrived.
    if (open) return "";
    if (!charset.empty()) return charset;
    if (content_type) {
      std::string named = charset_in_content(content);
      if (!named.empty()) return named;
    }
  }
  return "";
}

// --- encoding for the server ------------------------------------------------

std::string text_encode(std::string_view utf8, std::string_view charset) {
  std::string name = canonical_name(charset, false);
  if (name.empty() || name == CHARSET_UTF8) return std::string(utf8);
  bool plain = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) plain = false;
  if (plain) return std::string(utf8);
  Converter c = open_converter(name);
  if (!c) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  // What the set cannot hold is written as a decimal character reference.
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &status);
  std::vector<UChar> wide(utf8.size() + 1);
  int32_t wide_length = 0;
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), int32_t(wide.size()), &wide_length, utf8.data(), int32_t(utf8.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out(size_t(wide_length) * 12 + 16, '\0');
  status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c.get(), out.data(), int32_t(out.size()), wide.data(), wide_length, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(size_t(n));
  return out;
}
