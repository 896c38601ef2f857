#pragma once
// Interned names: MIME types, wanted formats ("www/present" ...) and
// transfer encodings. Each text is stored once for the whole run, so two
// Atoms are the same name exactly when they are equal numbers.
#include <cstdint>
#include <string_view>

using Atom = uint32_t;
constexpr Atom NO_ATOM = 0;

// The existing Atom of `text` or a new one; an empty text gives NO_ATOM.
// Case matters: "text/html" and "Text/HTML" are different Atoms, so callers
// lower-case types they take from the network first.
Atom intern_atom(std::string_view text);
// The text of an Atom; "" for NO_ATOM or an Atom never handed out.
const char* atom_text(Atom atom);

// Names the load path compares against all the time.
inline constexpr const char* FORMAT_PRESENT = "www/present";
inline constexpr const char* FORMAT_INLINE_IMAGE = "www/inline_image";
inline constexpr const char* FORMAT_UNKNOWN = "www/unknown";
inline constexpr const char* FORMAT_MAP = "www/map";
inline constexpr const char* FORMAT_HOTLIST = "www/hotlist";
inline constexpr const char* FORMAT_GLOBAL_HISTORY = "www/global_history";
inline constexpr const char* FORMAT_ANY = "*/*";
inline constexpr const char* ENCODING_7BIT = "7bit";
inline constexpr const char* ENCODING_8BIT = "8bit";
inline constexpr const char* ENCODING_BINARY = "binary";
inline constexpr const char* TYPE_HTML = "text/html";
inline constexpr const char* TYPE_PLAIN = "text/plain";
inline constexpr const char* TYPE_OCTET_STREAM = "application/octet-stream";

// True for "7bit" and "8bit": data that is text and gets its line ends
// normalised on the way in.
bool encoding_is_text(Atom encoding);
