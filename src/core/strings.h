#pragma once
// String helpers shared by every part of the program. Engine text is 8-bit
// (ISO-8859-1); these never look at encodings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Copies src into dst[size] and always ends with NUL; a null src counts as
// empty. Returns dst.
char* str_copy_bounded(char* dst, size_t size, const char* src);
// Appends src to the NUL-terminated text in dst[size], cutting to fit.
char* str_append_bounded(char* dst, size_t size, const char* src);
// A copy of s with ASCII letters turned into lower case.
std::string str_lower_ascii(std::string_view s);
// Keeps a text within a buffer of `buffer_size` bytes including the NUL the
// file formats count, i.e. at most buffer_size - 1 characters.
void str_cut(std::string& s, size_t buffer_size);
// Case-insensitive equality of ASCII letters.
bool str_equal_nocase(std::string_view a, std::string_view b);
bool str_starts_with_nocase(std::string_view text, std::string_view prefix);
// atoi with the result held in the int32 range: leading blanks, a sign,
// digits; anything else ends the number (null and junk read as 0).
int32_t str_to_int_clamped(const char* text);
// printf-style formatting into a std::string (never fails, never overruns).
std::string str_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
