#pragma once
// Navigation: turning "show this address in this window" into a load Task,
// the window's cache of parsed Documents and its session history, and the
// side loads (save to a file, fetch a head) that leave the shown page alone.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "load/atom.h"
#include "load/request.h"
#include "core/browser_window.h"

struct Document;

struct SessionHistoryItem {
  std::string url;
  int32_t is_post = 0;
  std::string post_data;
};

struct CachedDocument {
  std::string key;  // DocumentKey
  Document* document = nullptr;
};

// The load manager's part of a window, hung on BrowserWindow::load_state;
// freed with the window record, after every window hook ran, and with it
// every cached Document.
// A terminal clicked through all day keeps only this much of its way back.
constexpr size_t SESSION_HISTORY_LIMIT = 100;

struct LoadWindowState : BrowserWindowExtension {
  Request* get_template = nullptr;
  Request* image_template = nullptr;
  Request* post_template = nullptr;
  std::vector<CachedDocument> document_cache;  // oldest first
  // Newest first, SESSION_HISTORY_LIMIT items at most (the oldest go).
  std::deque<SessionHistoryItem> session_history;
  int32_t history_position = 0;
  // The type the next local file loaded in this window takes, whatever its
  // name says (set by another program asking to show a file).
  Atom forced_type = NO_ATOM;
  // The address of the last navigation that failed while the window showed
  // no page: what Reload tries again then.
  std::string failed_address;
  ~LoadWindowState() override;
};

// The window's state, made on first use with its three request templates.
LoadWindowState* load_state(BrowserWindow* window);

// Starts showing `url` in the window; 0 when started, handled or found in
// memory, -1 when no URL was given (reported). Every task of the window is
// stopped first.
struct NavigateOptions {
  bool add_to_history = true;  // the page enters the session history
  bool is_post = false;        // post_data is sent as a form's POST
  bool reload = false;         // fetched again, never taken from memory
  bool reload_images = false;  // its pictures too
  std::string post_data;
  const char* referer = nullptr;
  // The user clicked a link (or a place on a picture map) to this address:
  // the one way a remote-login helper is started from a page.
  bool user_link = false;
};
int navigate(BrowserWindow* window, const char* url, NavigateOptions options = {});
// The second half of navigate; takes the target.
void start_load(BrowserWindow* window, TargetUrl* target, NavigateOptions options);
void reload_current(BrowserWindow* window);
// Forgets every page the window has seen, for the next person at the
// terminal: the shown Document, the document cache with the form contents
// in its pages, and the session history. Its Tasks must have ended.
void forget_window_pages(BrowserWindow* window);
void free_session_history(BrowserWindow* window);
void push_session_history(BrowserWindow* window, const std::string& url, int is_post, const std::string& post_data);
// Saves `url` to save_path (empty: the user is asked) without touching the page.
void download_url(BrowserWindow* window, const char* url, const char* referer, const char* save_path);
// Fetches the head of `url` for a program that asked for it.
void head_url(BrowserWindow* window, const char* url);

// Typed text to an address: trims it and puts "http://" (or "ftp://",
// "gopher://") in front of what has no scheme.
std::string complete_typed_address(const std::string& text);
// Lower-cases the scheme; "http://host" and "https://host" get their "/".
std::string canonicalise_url(const std::string& url);
// "address:METHOD:length:0xXOR", equal for loads that may share a Document.
std::string document_key(const std::string& address, int is_post, const std::string& post_data);

// The Document for a Request, entered in the window's cache and made current
// (called by the HTML builder); null when memory is short.
Document* create_document(BrowserWindow* window, Request* request);
void activate_document(Document* document, BrowserWindow* window);
void deactivate_document(Document* document, BrowserWindow* window);
// The cached Document under a key, or none.
Document* find_cached_document(BrowserWindow* window, const std::string& key);

// Step functions (frame data LoadFrame).
int32_t load_request(BrowserWindow* window, int32_t state, void** data);
int32_t load_following_moves(BrowserWindow* window, int32_t state, void** data);
int32_t navigation_task(BrowserWindow* window, int32_t state, void** data);

// Moves followed by one navigation before it gives up.
constexpr int32_t NAVIGATION_MOVE_LIMIT = 20;
