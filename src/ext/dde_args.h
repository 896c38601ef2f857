#pragma once
// Argument lists of the program interface: comma-separated; strings in
// double quotes with \" for a quote, numbers unquoted (base 0, empty is 0).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t DDE_TOPIC_MAX = 63;
constexpr size_t DDE_ITEM_MAX = 2047;

struct DdeArg {
  bool quoted = false;
  std::string text;  // the string without quotes and escapes, or the number's text
};

// Splits `item` into arguments; nullopt when a string's closing quote is
// missing or text follows it before the next comma.
std::optional<std::vector<DdeArg>> dde_split_args(std::string_view item);

// Reads the arguments by a pattern of 's' (string) and 'n' (number); an
// argument of the wrong kind fails the whole list. Missing trailing
// arguments are empty strings / 0; a pattern letter in upper case ('S')
// may not be missing. Extra arguments are ignored.
struct DdeValues {
  std::vector<std::string> strings;
  std::vector<int64_t> numbers;
  std::vector<bool> present;
};
std::optional<DdeValues> dde_read_args(std::string_view item, std::string_view pattern);

// A string as an argument: quoted, with \" for every quote in it.
std::string dde_quote(std::string_view text);
