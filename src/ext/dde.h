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
  // Opens a new document window on `url`; false when it could not start.
  bool (*open_window)(const char* url, int32_t transaction, bool reload, bool reload_images,
                                const char* post_data, const char* progress_service);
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

// Replies as clients read them.
std::string dde_int_reply(int32_t value);
std::string dde_string_reply(const std::string& text);
