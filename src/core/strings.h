#pragma once
// String helpers shared by every part of the program. Engine text is
// UTF-8; the byte helpers never cut a character in two.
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
// file formats count, i.e. at most buffer_size - 1 bytes, ending on a whole
// character.
void str_cut(std::string& s, size_t buffer_size);
// Case-insensitive equality of ASCII letters.
bool str_equal_nocase(std::string_view a, std::string_view b);
bool str_starts_with_nocase(std::string_view text, std::string_view prefix);
// atoi with the result held in the int32 range: leading blanks, a sign,
// digits; anything else ends the number (null and junk read as 0).
int32_t str_to_int_clamped(const char* text);
// printf-style formatting into a std::string (never fails, never overruns).
std::string str_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// --- UTF-8 ---
// The character at `*i` (advanced past it), or U+FFFD for a byte sequence
// that is not UTF-8 (then `*i` moves past its longest valid start).
char32_t utf8_next(std::string_view text, size_t* i);
void utf8_append(std::string& out, char32_t c);
// Bytes of the character a byte starts: 1 for ASCII and for a byte that
// starts none, 0 for a continuation byte.
inline size_t utf8_sequence_length(char byte) {
  unsigned char c = static_cast<unsigned char>(byte);
  return c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
}
// The offset of the character that holds byte `offset` (offset itself
// when it starts one, text.size() stays).
size_t utf8_char_start(std::string_view text, size_t offset);
// Number of characters.
size_t utf8_count(std::string_view text);
// The bytes of the first `count` characters.
size_t utf8_prefix_bytes(std::string_view text, size_t count);
// Cuts `s` to at most `max_bytes` without splitting a character, and
// drops a character left unfinished at its end by an earlier cut.
void utf8_cut(std::string& s, size_t max_bytes);
// True when the text is all valid UTF-8.
bool utf8_valid(std::string_view text);
