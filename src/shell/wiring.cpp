#include "shell/wiring.h"

#include "core/browser_window.h"
#include "net/connection.h"

void wire_subsystems() {
  static bool wired = false;
  if (wired) return;
  wired = true;
  register_window_hooks(nullptr, net_window_freed);
}
