#pragma once
// Addresses as plain 8-bit text: splitting, resolving against a base,
// removing "." and ".." segments, %-escaping, the case-insensitive
// comparisons used for header, host and scheme names, local paths as
// file: addresses, and the load function of the remote-login schemes.
//
// Nothing here keeps a parsed address: every operation takes text and
// returns new text, or changes the caller's copy in place. A null const
// char* counts as empty text; text ends at its first NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Request;
struct BrowserWindow;

// url_parse never looks at more than this many characters of an input and
// never returns more than this many.
constexpr size_t URL_MAX = 1024;

// Part selectors of url_parse; a call ORs them.
constexpr int URL_SCHEME = 16;
constexpr int URL_HOST = 8;
constexpr int URL_PATH = 4;
constexpr int URL_ANCHOR = 2;
constexpr int URL_PUNCT = 1;  // emit the ":", "//", "/" and "#" between parts
constexpr int URL_ALL = 31;

// Escape classes of the characters 0x20 to 0x7F (controls and bytes from
// 0x80 up are in none).
constexpr int ESC_XALPHA = 1;   // letters, digits, * - . @ _
constexpr int ESC_XPALPHA = 2;  // the above and +
constexpr int ESC_PATH = 4;     // the above and /

// The parts of one split address; each points into the split text or is
// null. A part that is present may be empty ("http://h/" has an empty
// absolute path, "x#" an empty anchor); relative is never empty.
struct UrlParts {
  char* scheme = nullptr;    // before the first ':' that precedes any '/' or '#'
  char* host = nullptr;      // after "//" up to the next '/', with any user@ and :port
  char* absolute = nullptr;  // the path after the '/' that follows the host (or a leading '/')
  char* relative = nullptr;  // the rest when it does not begin with '/'
  char* anchor = nullptr;    // after the leftmost '#'
};

// Splits `text` in place (NULs are written into it) and fills `parts`.
void url_split(char* text, UrlParts* parts);

// Resolves `name` against `related` and returns the parts chosen by
// `wanted` (URL_ selectors). Each input is cut at URL_MAX characters
// first, and so is the result. A port that is the scheme's default
// (":80" for http, ":70" for gopher) is dropped.
std::string url_parse(std::string_view name, std::string_view related, int wanted);
std::string url_parse(const char* name, const char* related, int wanted);

// Removes "." and ".." segments in place. Never reaches before the start
// of the text; a ".." with no segment before it stays.
void url_simplify(std::string& text);

// Every byte that is in none of the classes of `mask` and is not `keep`
// becomes '%' and two upper-case hexadecimal digits. keep 0: none.
std::string url_escape(std::string_view text, int mask, char keep = 0);
std::string url_escape(const char* text, int mask, char keep = 0);

// Decodes %xx in place. Letters beyond 'f' are not rejected ("%zz" is
// 0x53); a '%' at the very end stays. A decoded NUL ends the text, so
// nobody downstream sees a different name than the one that was checked.
char* url_unescape(char* text);
std::string& url_unescape(std::string& text);

// Case-insensitive ordering of ASCII letters. compare_nocase gives the
// difference of the first differing characters, or 1 / -1 when one text is
// a prefix of the other. compare_nocase_n looks at no more than n
// positions; where a text ends inside them the raw difference counts.
int compare_nocase(const char* a, const char* b);
int compare_nocase_n(const char* a, const char* b, size_t n);

// The next field of a header or command line: blanks and controls are
// skipped, a field in double quotes runs to the closing quote (a backslash
// takes the next character into the field and stays itself), any other runs
// to the next blank. A NUL is written after the field and the cursor moves
// past it. Null when nothing is left (the cursor stays at the end).
char* next_field(char** cursor);
// The same over a view: returns the field and advances `cursor`; false when
// nothing is left.
bool next_field(std::string_view* cursor, std::string* field);

// Cuts trailing blanks, tabs, LF and CR in place and returns a pointer to
// the first character that is none of them.
char* trim_space(char* text);
// The same as a copy.
std::string trim_space(std::string_view text);

// A local path as a file: address. ':' becomes '|' and '\' becomes '/', so
// drive-style paths round-trip ("C:\A B.HTM" is "file:///C|/A%20B.HTM");
// a path starting with '/' gives "file:///srv/..." with no fourth slash.
std::string path_to_url(std::string_view path);
std::string path_to_url(const char* path);

// The address as it may be shown: a password in its host part
// ("user:password@host") is left out, giving "user@host". Every status
// text and message that shows an address goes through this.
std::string url_hide_password(std::string_view address);

// Where a link attribute (HREF, SRC, ACTION) leads from a page at `base`.
// On a local page, a link naming a program (".EXE" followed by a blank or
// the end) is not resolved against the page's folder and keeps the text
// after the program name, so the local-file loader can run it.
std::string resolve_link(const char* link, const char* base);
