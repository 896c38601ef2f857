#pragma once
// The program interface's transport: a service is a name on the user's own
// session bus, with three calls on one object. The system bus is never
// used, so only programs of the person logged in can reach the browser.
#include <cstdint>
#include <functional>
#include <string>

// What the owner of a service answers. `request` returns false for "no
// reply" (the caller sees a failed call); a poke's answer is dropped.
struct DdeBusHandlers {
  bool (*request)(const std::string& topic, const std::string& item, std::string& reply);
  void (*poke)(const std::string& topic, const std::string& item, const std::string& data);
  bool (*connect)(const std::string& topic);
};

// The bus name of `service`: "org.tarvo.dde." + the service with every
// character the bus forbids as "_", then a scope derived from the
// configuration folder unless it is the default one, so that copies with
// separate folders (parallel tests) never see each other.
std::string dde_bus_name(const std::string& service);

// Takes the bus name of `service`; false when there is no session bus or
// another process owns the name.
bool dde_bus_own(const std::string& service, const DdeBusHandlers& handlers);
void dde_bus_release();

enum DdeCall { DDE_CALL_REQUEST, DDE_CALL_POKE, DDE_CALL_CONNECT };

// A waiting call to the service, for tools outside the browser (the
// browser itself never waits on a client). Returns true and fills `reply`
// on success, false with `error` set.
bool dde_bus_call(const std::string& service, DdeCall call, const std::string& topic, const std::string& item,
                  const std::string& data, std::string& reply, std::string& error, int timeout_ms);

// What an outgoing call ended with: `ok` false when the peer failed it,
// was not there or did not answer in time.
using DdeReplyFn = std::function<void(bool ok, const std::string& reply)>;

// Sends a call to `service` without waiting: `done` (may be empty) runs
// from the message loop when the answer arrives or after `timeout_ms`.
// The browser reaches its clients only this way, so a client that hangs
// never holds the user interface.
void dde_bus_send(const std::string& service, DdeCall call, const std::string& topic, const std::string& item,
                  const std::string& data, int timeout_ms, DdeReplyFn done);
// Calls sent but not answered yet.
int dde_bus_pending();
// Waits at most `timeout_ms` until what was sent has left this process
// (at exit, so the last notifications are not lost with it).
void dde_bus_flush(int timeout_ms);

// Bus names as they come and go on the session bus: `changed` gets every
// name once at the start (present) and then each change. Empty: stop.
using DdeNameFn = void (*)(const std::string& bus_name, bool present);
void dde_bus_watch_names(DdeNameFn changed);

// Serves `service` from a tool: every request and poke goes to `handlers`
// until the process ends (the caller runs the message loop).
inline bool dde_bus_listen(const std::string& service, const DdeBusHandlers& handlers) {
  return dde_bus_own(service, handlers);
}
