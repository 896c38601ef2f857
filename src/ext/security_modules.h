#pragma once
// The security protocol modules: shared libraries named in the
// [SecurityProtocols] section, loaded once at start-up, consulted by the
// HTTP client through security_hooks, and unloaded at shutdown.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/proxy_hooks.h"

// Loads every line of the section in order (name=entry,library). A line
// that fails is reported and skipped; the others load.
void load_security_modules();
// SPM_UNLOAD to every module, then its library is closed.
void unload_security_modules();
// SPM_FORGET_SESSION to every module: the next person gets none of the
// last one's logins.
void forget_security_sessions();

// What security_hooks is filled with: the modules, the one loaded last
// first; one guarded call; a module's name.
size_t security_module_count();
SecurityModule* security_module_at(size_t index);
int32_t security_module_call(SecurityModule* module, int32_t operation, SpmCall* call);
std::string security_module_name(SecurityModule* module);

// Bytes the modules hold from the host allocator (for checks of leaks).
size_t security_host_bytes();
