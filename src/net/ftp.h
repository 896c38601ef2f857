#pragma once
// The FTP client: logs in (anonymously unless the address names a user),
// always uses passive mode, and either retrieves a file into the Stream the
// format conversion chooses or lists a directory as an HTML page. The
// control connection stays in the window's Connection, so the next FTP load
// of that window to the same server and login skips connecting and login.
// All talk on the control connection goes through the line-protocol engine.
//
// Safety rules the client keeps whatever a link or a server says:
// - the data connection always goes to the address the control connection
//   reached; a PASV reply's host numbers are read but only its port is used,
//   so a server cannot aim the browser at another machine;
// - a path, user or password that holds CR, LF or NUL once unescaped is
//   refused before anything is sent;
// - the password goes only into PASS: never into a status text, a title or
//   a message.
#include <cstdint>
#include <string>
#include <vector>

#include "core/task.h"
#include "load/atom.h"
#include "load/net_buffer.h"
#include "load/request.h"
#include "net/connection.h"
#include "platform/socket.h"

struct BrowserWindow;
struct Stream;

constexpr uint16_t FTP_PORT = 21;

// The reply class of a reply code: 1 to 5, or -1 for a failed exchange,
// for 421 (the server is closing) and for anything that is not a code.
int32_t ftp_reply_class(int32_t code);

// Frame data of ftp_command_step: sends one command (when given) and reads
// one complete reply.
struct FtpCommand {
  NetBuffer* chain = nullptr;         // the control input chain
  std::string command;                // with its CR LF; empty: only read
  int32_t* reply_class = nullptr;
  std::string* last_line = nullptr;   // may be absent
  int32_t code = 0;
};
int32_t ftp_command_step(BrowserWindow* window, int32_t state, void** data);

// Frame work of ftp_load_step (on its LoadFrame).
struct FtpLoad : LoadFrame::Work {
  BrowserWindow* window = nullptr;
  std::string host;      // "host" or "host:port"
  std::string user;      // unescaped; empty: anonymous
  std::string password;  // unescaped; only ever sent
  bool has_password = false;
  std::string path;      // unescaped, "/" at least
  Atom type = NO_ATOM;
  SocketHandle control = INVALID_SOCKET_HANDLE;
  uint32_t peer = 0;     // the address the control connection reached
  uint16_t port = 0;     // network order
  NetBuffer* chain = nullptr;
  SocketHandle data = INVALID_SOCKET_HANDLE;
  AddressList data_list;  // the control peer only, with the PASV port
  int32_t reply_class = 0;
  std::string reply;     // the last line of PASV and RETR
  int32_t step_result = 0;
  bool status_shown = false;
  ~FtpLoad() override;
};

// States of ftp_load_step. Looking the host up and connecting (or taking
// the kept connection) is one step of the engine, so state 1 is its end
// and state 2 reading the greeting.
constexpr int32_t FTP_OPENED = 1;
constexpr int32_t FTP_GREETED = 3;
constexpr int32_t FTP_USER_SENT = 4;
constexpr int32_t FTP_PASS_SENT = 5;
constexpr int32_t FTP_ACCT_SENT = 6;
constexpr int32_t FTP_PASV_SENT = 8;
constexpr int32_t FTP_DATA_CONNECTED = 9;
constexpr int32_t FTP_TYPE_SENT = 10;
constexpr int32_t FTP_RETR_SENT = 11;
constexpr int32_t FTP_CWD_SENT = 12;
constexpr int32_t FTP_NLST_SENT = 13;
constexpr int32_t FTP_RECEIVED = 14;
constexpr int32_t FTP_TRANSFER_ENDED = 15;

// The load step of the "ftp" protocol entry (frame data: LoadFrame).
// LOAD_DONE, LOAD_MOVED (a trailing "/" dropped), -2 (no address) or -1.
int32_t ftp_load_step(BrowserWindow* window, int32_t state, void** data);

// Names a directory listing may hold at most, and characters kept of one.
constexpr size_t FTP_LISTING_NAMES_MAX = 200000;
constexpr size_t FTP_LISTING_NAME_MAX = 1024;
// Frame data of ftp_listing_step: reads an NLST listing from the data
// socket and writes it as an HTML page for the Request.
struct FtpListing {
  Request* request = nullptr;
  int32_t* result = nullptr;
  SocketHandle data = INVALID_SOCKET_HANDLE;
  NetBuffer* chain = nullptr;
  std::string line;
  bool line_cut = false;
  std::vector<std::string> names;
  size_t bytes = 0;  // of all names
  size_t written = 0;
  Stream* stream = nullptr;
  int32_t step_result = 0;
  ~FtpListing();
};
int32_t ftp_listing_step(BrowserWindow* window, int32_t state, void** data);

// Collects the names of NLST bytes: CR or LF ends a non-empty name, 0xFF
// ends the listing (true is returned), a name holding NUL is dropped.
bool ftp_listing_take(FtpListing* listing, const char* bytes, size_t count);
// The link base of a listing of `address`: the last segment of its path.
std::string ftp_listing_base(const std::string& address);
// The data port a PASV reply names (its host numbers are not used), or -1
// when the reply does not hold seven numbers with the last six below 256.
int32_t ftp_pasv_port(const std::string& reply);
// The length after the last "(" of a RETR reply; 0 when none.
int32_t ftp_transfer_length(const std::string& reply);
