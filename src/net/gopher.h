#pragma once
// The gopher client: sends the selector of a gopher address (with the
// words of a search or the name of a phone-book query) and shows what comes
// back. Menus and phone-book replies become HTML pages with links; text and
// binary items go through the format conversion under the MIME type their
// item type gives; searchable items asked for without words get a page
// with a search field. Connecting, sending and reading the reply lines go
// through the line-protocol engine, so time-outs, Esc and a dropped
// connection end a gopher load as they end any other.
//
// Safety rules the client keeps whatever a link or a server says:
// - a selector or search text that holds CR, LF or NUL once unescaped is
//   refused before anything is sent, so a link cannot add lines of its own;
// - every text a server sends (names, selectors, hosts, phone-book values)
//   is HTML-escaped where it goes into a page, so a menu cannot add markup
//   or links it did not name as menu items;
// - a port in a menu line that is not a number from 1 to 65535 makes the
//   line plain text rather than a link somewhere else.
#include <cstdint>
#include <string>
#include <string_view>

#include "load/atom.h"
#include "load/net_buffer.h"
#include "load/request.h"
#include "platform/socket.h"

struct BrowserWindow;
struct Stream;

constexpr uint16_t GOPHER_PORT = 70;
// Characters of a menu or phone-book line kept; the rest is dropped.
constexpr size_t GOPHER_LINE_MAX = 1024;

// What a load asks of the server, from its address.
struct GopherAsk {
  char type = '1';
  std::string selector;  // unescaped
  bool has_words = false;
  std::string words;     // unescaped, "+" as blanks
  std::string command;   // the line to send, with CR LF; empty for an index page
};
// False when the address cannot be asked for safely (CR, LF or NUL in the
// selector or the words).
bool gopher_ask_from_address(const std::string& address, GopherAsk& ask);

// The MIME type (and encoding, NO_ATOM for the default) of an item type;
// the selector's name decides for types 5 and 9.
struct GopherType {
  Atom type = NO_ATOM;
  Atom encoding = NO_ATOM;
};
GopherType gopher_item_type(char type, const std::string& selector);

// The HTML of one menu line (without its line end).
std::string gopher_menu_line(const std::string& line);
// The same, appended to `out`.
void gopher_menu_line_to(std::string& out, std::string_view line);
// The page for a searchable item asked for without words.
std::string gopher_index_page(const std::string& address, char type);

// The state of a phone-book reply being written.
struct CsoPage {
  char last_index = 0;
  bool ended = false;
};
// The HTML of one phone-book reply line.
std::string cso_results_line(CsoPage& page, const std::string& line);

// Frame work of gopher_load_step (on its LoadFrame).
struct GopherLoad;

// The load step of the "gopher" protocol entry (frame data: LoadFrame).
// LOAD_DONE, LOAD_BAD_REQUEST (no address, a bad port, or a selector that
// cannot be sent) or LOAD_FAILED.
int32_t gopher_load_step(BrowserWindow* window, int32_t state, void** data);
