#pragma once
// The program interface: the browser's service on the session bus, the
// verbs other programs send it, and the notifications it sends back.
#include <cstdint>
#include <string>

struct BrowserWindow;

// The browser's service name.
inline constexpr const char* DDE_SERVICE = "VANTOR";

// Integer replies with a meaning of their own.
constexpr int32_t DDE_REPLY_NO_RESULT = -2;
constexpr int32_t DDE_REPLY_NO_SCHEME = -5;

// What the verbs need from the shell, filled in by the wiring.
struct DdeHooks {
  // Opens a new document window on `url`; none when it could not start.
  BrowserWindow* (*open_window)(const char* url, int32_t transaction, bool reload, bool reload_images,
                                const char* post_data, const char* progress_service);
  // Closes a document window soon (not from inside the caller's load).
  void (*close_window)(BrowserWindow* window);
  // Another program may have a download written to `path` (the rules of
  // the save dialog).
  bool (*save_path_allowed)(const std::string& path);
};
extern DdeHooks dde_hooks;

// Owns the service's bus name; false when there is no session bus or
// another copy owns it.
bool dde_start();
void dde_stop();

// One call from a client, as the transport hands it over (also used by
// tests and the benchmark without a bus). False: no reply.
bool dde_request(const std::string& topic, const std::string& item, std::string& reply);
void dde_poke(const std::string& topic, const std::string& item, const std::string& data);
bool dde_topic_known(const std::string& topic);

// The notifications, called by the load path, the windows and start-up
// through their hook tables.
void dde_url_echo(BrowserWindow* window, const std::string& address);
void dde_transaction_result(BrowserWindow* window, int32_t transaction, int success);
void dde_head_reply(BrowserWindow* window, const std::string& reply);
void dde_window_freed(BrowserWindow* window);
void dde_notify_app_close();
void dde_progress_begin(BrowserWindow* window, const char* text);
void dde_progress_end(BrowserWindow* window);
bool dde_progress_report(BrowserWindow* window, const char* text, int percent);
// The service is on the bus now.
bool dde_service_answers(const char* service);
// A program asked to be registered has a type registered as viewer.
bool dde_viewer_registered(const char* type);
// Hands a written document to a viewer program.
void dde_view_doc_file(const char* service, const std::string& path, const std::string& address, const char* type,
                       int32_t window_serial);
// Asks a viewer program without waiting (see LoadHooks::dde_ask_viewer);
// after WWW_RegisterNow the window's load waits until the program
// confirms (WWW_RegisterDone) or its time is up.
uint32_t dde_ask_viewer(int32_t question, const char* service, const std::string& address, const char* type,
                        BrowserWindow* window, void (*answered)(void* arg, int32_t value, const std::string& text),
                        void* arg);
void dde_drop_question(uint32_t ticket);
// Follows the services on the bus (on) or stops (off).
void dde_watch_servers(bool on);

// Replies as clients read them.
std::string dde_int_reply(int32_t value);
std::string dde_string_reply(const std::string& text);
