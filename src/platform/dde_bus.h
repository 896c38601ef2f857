#pragma once
// The program interface's transport: a service is a name on the user's own
// session bus, with three calls on one object. The system bus is never
// used, so only programs of the person logged in can reach the browser.
#include <cstdint>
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

// Serves `service` from a tool: every request and poke goes to `handlers`
// until the process ends (the caller runs the message loop).
inline bool dde_bus_listen(const std::string& service, const DdeBusHandlers& handlers) {
  return dde_bus_own(service, handlers);
}
