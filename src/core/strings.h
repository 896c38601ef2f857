#pragma once
// String helpers shared by every part of the program. Engine text is 8-bit
// (ISO-8859-1); these never look at encodings.
#include <cstddef>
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
// printf-style formatting into a std::string (never fails, never overruns).
std::string str_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
