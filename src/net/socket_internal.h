#pragma once
// Helpers the socket steps share among their files; not for protocol
// clients.
#include <cstdint>
#include <string>

#include "net/connection.h"
#include "net/wait_table.h"
#include "platform/socket.h"
#include "platform/window.h"

struct BrowserWindow;

Window notify_window();
void status_push(BrowserWindow* window, const std::string& text);
void status_pop(BrowserWindow* window);
void select_events(SocketHandle s, long events);
void start_socket_timer(SocketHandle s, int32_t ms, bool& running);
void stop_socket_timer(SocketHandle s, bool& running);
// The read time-out: a peer that accepted and then says nothing must not
// keep a load waiting for ever, so reads give up after as long as a
// connect may take.
int32_t read_timeout_ms();
// A waiting step, called again, asks here whether its notification has
// come; when the Task was woken by something else it simply blocks again.
bool socket_event_ready(SocketHandle s, uint32_t& word);
bool lookup_ready(LookupHandle h, uint32_t& word);
bool would_block();
struct HostEnt;
void copy_host_addresses(const HostEnt* he, AddressList* list);
extern bool host_cache_used;
int32_t now_seconds();
