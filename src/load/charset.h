#pragma once
// Character sets of documents: finding which one a document's bytes are
// in, turning them into UTF-8 as they arrive, and turning UTF-8 back into
// a document's character set for what is sent to its server.
#include <cstddef>
#include <string>
#include <string_view>

// The canonical names used for the two sets that need no converter.
inline constexpr const char* CHARSET_UTF8 = "UTF-8";
inline constexpr const char* CHARSET_WINDOWS_1252 = "windows-1252";

// Where a decoder's character set came from.
enum class CharsetSource { UNDECIDED, DECLARED, BYTE_ORDER_MARK, META, UTF8_CHECK, FALLBACK };

// The canonical name of a character set label as pages and servers write
// it ("ISO-8859-1", "utf8", "Shift_JIS"), or "" when no converter knows it
// or it cannot be read as a web page (sets that do not keep ASCII as it
// is). Latin-1 and ASCII labels name windows-1252, whose characters at
// 0x80-0x9F are what such pages have always meant there.
std::string charset_canonical(std::string_view label);

// The character a byte stands for in windows-1252 (its five unassigned
// bytes stand for the Latin-1 controls of the same number).
char32_t windows_1252_char(unsigned char byte);

// The windows-1252 byte of a character, or -1 when that set lacks it.
int windows_1252_byte(char32_t c);

struct TextDecoder;

// A decoder for one document. `declared` is the server's charset label
// (empty when it gave none); `fallback` is the label for bytes that are
// neither declared nor valid UTF-8 (windows-1252 when empty or unknown).
// Without a declaration the decoder looks for a byte-order mark, then for
// a META charset in the first 1024 bytes, then checks the 1024 bytes from
// the first byte that is not ASCII: valid UTF-8 is read as UTF-8.
// A byte-order mark wins over the declaration, as a server's default
// label is more often wrong than a mark written by the page's editor.
TextDecoder* text_decoder_new(std::string_view declared, std::string_view fallback);
void text_decoder_free(TextDecoder* decoder);
// Appends the UTF-8 of `bytes` to `out`. Bytes may be split anywhere,
// also inside a character; bytes the set cannot hold become U+FFFD.
void text_decoder_put(TextDecoder* decoder, const char* bytes, size_t length, std::string& out);
// End of the bytes: whatever is held back is decoded (an unfinished
// character becomes U+FFFD).
void text_decoder_finish(TextDecoder* decoder, std::string& out);
// The chosen set's canonical name ("" while undecided) and why.
const std::string& text_decoder_charset(const TextDecoder* decoder);
CharsetSource text_decoder_source(const TextDecoder* decoder);

// The charset named by a META tag in `head` (the start of a document):
// <META CHARSET=...> or <META HTTP-EQUIV="Content-Type" CONTENT="...;
// charset=...">; "" when there is none. The label is returned as written.
std::string meta_charset_label(std::string_view head);

// `utf8` in the character set `charset` (a label); characters it cannot
// hold become "&#N;" with N in decimal. UTF-8 and unknown sets give the
// text unchanged.
std::string text_encode(std::string_view utf8, std::string_view charset);
