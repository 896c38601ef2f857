/*
 * Text helpers that work on bytes but respect UTF-8 characters. Case handling touches ASCII
 * letters only, so the bytes of other characters pass unchanged. Decoding goes through ICU's
 * macros in utf8_next, and the cutting functions rely on utf8_char_start to find where a character
 * begins.
 */
#include "core/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unicode/utf8.h>

char* str_copy_bounded(char* dst, size_t size, const char* src) {
  // With no room even for the NUL, dst is left untouched.
  if (size == 0) return dst;
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
  return dst;
}

char* str_append_bounded(char* dst, size_t size, const char* src) {
  if (size == 0) return dst;
  // If no NUL is found in the first size - 1 bytes, the text counts as full and only the last byte
  // is set to NUL.
  size_t used = strnlen(dst, size - 1);
  str_copy_bounded(dst + used, size - used, src);
  return dst;
}

static inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string str_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

void str_cut(std::string& s, size_t buffer_size) {
  if (buffer_size == 0) s.clear();
  else if (s.size() > buffer_size - 1) s.resize(utf8_char_start(s, buffer_size - 1));
}

bool str_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool str_starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && str_equal_nocase(text.substr(0, prefix.size()), prefix);
}

std::string str_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass uses up ap, so the writing pass needs its own copy.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n));
    // The extra byte is the NUL, which lands on the string's own terminator.
    vsnprintf(out.data(), size_t(n) + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

int32_t str_to_int_clamped(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    // Holding the value at every digit keeps n * 10 far from overflow however long the number is.
    // The lowest result is -2147483647.
    if (n > INT32_MAX) n = INT32_MAX;
  }
  return int32_t(negative ? -n : n);
}

char32_t utf8_next(std::string_view text, size_t* i) {
  int32_t pos = int32_t(*i), length = int32_t(text.size());
  UChar32 c;
  // The caller must make sure that *i is below text.size(), as the macro reads the first byte
  // without a check.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, length, c);
  *i = size_t(pos);
  return c < 0 ? char32_t(0xFFFD) : char32_t(c);
}

void utf8_append(std::string& out, char32_t c) {
  // Surrogates and values above 0x10FFFF have no UTF-8 form and are written as U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  uint8_t bytes[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, UChar32(c));
  out.append(reinterpret_cast<const char*>(bytes), size_t(n));
}

size_t utf8_char_start(std::string_view text, size_t offset) {
  if (offset >= text.size()) return text.size();
  // At most three continuation bytes belong to one character.
  size_t start = offset;
  for (int back = 0; back < 3 && start > 0 && U8_IS_TRAIL(uint8_t(text[start])); ++back) --start;
  if (!U8_IS_TRAIL(uint8_t(text[start]))) {
    size_t end = start;
    utf8_next(text, &end);
    // The character found must reach past offset, or the byte is a stray one and stands for
    // itself. In 61 E2 82 AC, offset 3 steps back to 1, decoding ends at 4, and 1 is returned.
    if (end > offset) return start;
  }
  return offset;
}

size_t utf8_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) ++i;
    else utf8_next(text, &i);
    ++n;
  }
  return n;
}

size_t utf8_prefix_bytes(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    if (static_cast<unsigned char>(text[i]) < 0x80) ++i;
    else utf8_next(text, &i);
  }
  return i;
}

bool utf8_valid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    int32_t pos = int32_t(i), length = int32_t(text.size());
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, length, c);
    if (c < 0) return false;
    i = size_t(pos);
  }
  return true;
}

// Works in two steps: a cut at a character boundary, then a look at the last three bytes for an
// unfinished character. The second step runs even when the text was short enough.
void utf8_cut(std::string& s, size_t max_bytes) {
  if (s.size() > max_bytes) s.resize(utf8_char_start(s, max_bytes));
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if (U8_IS_TRAIL(c)) continue;
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A text ending in E2 82 finds E2 at back 2; it needs 3 bytes, so both are dropped.
    if (need > back) s.resize(n - back);
    return;
  }
}
