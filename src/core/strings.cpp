#include "core/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

char* str_copy_bounded(char* dst, size_t size, const char* src) {
  if (size == 0) return dst;
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
  return dst;
}

char* str_append_bounded(char* dst, size_t size, const char* src) {
  if (size == 0) return dst;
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
  else if (s.size() > buffer_size - 1) s.resize(buffer_size - 1);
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
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n));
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
    if (n > INT32_MAX) n = INT32_MAX;
  }
  return int32_t(negative ? -n : n);
}
