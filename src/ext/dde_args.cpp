/*
 * Turns the text of an argument list into typed values, and quotes strings for the lists sent out.
 * Reading takes two steps: dde_split_args cuts the item at its commas and notes which parts were
 * quoted, then dde_read_args checks each part against a pattern letter and converts it. A failure
 * in either step gives nullopt for the whole list, not a partial result.
 */
#include "ext/dde_args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

std::optional<std::vector<DdeArg>> dde_split_args(std::string_view item) {
  std::vector<DdeArg> args;
  size_t i = 0, n = item.size();
  auto blanks = [&] {
    while (i < n && (item[i] == ' ' || item[i] == '\t')) ++i;
  };
  if (n == 0) return args;
  for (;;) {
    blanks();
    DdeArg a;
    if (i < n && item[i] == '"') {
      a.quoted = true;
      ++i;
      bool closed = false;
      while (i < n) {
        char c = item[i];
        if (c == '\\' && i + 1 < n && item[i + 1] == '"') {
          a.text += '"';
          i += 2;
        } else if (c == '"') {
          ++i;
          closed = true;
          break;
        } else {
          a.text += c;
          ++i;
        }
      }
      if (!closed) return std::nullopt;
      blanks();
      if (i < n && item[i] != ',') return std::nullopt;
    } else {
      size_t start = i;
      while (i < n && item[i] != ',') ++i;
      size_t end = i;
      while (end > start && (item[end - 1] == ' ' || item[end - 1] == '\t')) --end;
      a.text.assign(item.substr(start, end - start));
    }
    args.push_back(std::move(a));
    if (i >= n) break;
    // A comma at the very end still yields one more, empty argument: "1," gives two, while an
    // empty item gives none.
    ++i;  // the comma
  }
  return args;
}

namespace {
bool read_number(const std::string& text, int64_t& out) {
  if (text.empty()) {
    out = 0;
    return true;
  }
  const char* s = text.c_str();
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  // strtoull would itself accept leading blanks or a second sign, so a digit has to come first.
  if (!isdigit((unsigned char)*s)) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s, &end, 0);
  if (*end != '\0') return false;
  // Out of range reads as the largest value; numbers are 32-bit, so
  // 0xFFFFFFFF and -1 name the same window.
  if (errno == ERANGE || v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  uint32_t bits = uint32_t(v);
  // For "-1" this is 0 - 1 = 0xFFFFFFFF, which reads as -1.
  out = int32_t(negative ? 0u - bits : bits);
  return true;
}
}  // namespace

std::optional<DdeValues> dde_read_args(std::string_view item, std::string_view pattern) {
  auto args = dde_split_args(item);
  if (!args) return std::nullopt;
  // strings and numbers are indexed by kind, present by pattern position: with "sns" the third
  // argument is strings[1] and present[2].
  DdeValues v;
  for (size_t k = 0; k < pattern.size(); ++k) {
    char p = pattern[k];
    bool required = p == 'S' || p == 'N';
    bool is_string = p == 's' || p == 'S';
    bool have = k < args->size();
    if (!have && required) return std::nullopt;
    v.present.push_back(have);
    if (is_string) {
      // A slot left blank passes as an empty string and counts as present.
      if (have && !(*args)[k].quoted && !(*args)[k].text.empty()) return std::nullopt;
      v.strings.push_back(have ? (*args)[k].text : std::string());
    } else {
      int64_t number = 0;
      if (have && ((*args)[k].quoted || !read_number((*args)[k].text, number))) return std::nullopt;
      v.numbers.push_back(number);
    }
  }
  return v;
}

std::string dde_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
