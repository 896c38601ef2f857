#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/window.h"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

// The window an EWMH window manager names on `window`, or none.
xcb_window_t check_window(xcb_connection_t* c, xcb_window_t window, xcb_atom_t check) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t found = XCB_WINDOW_NONE;
  if (r && r->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(r) >= 4)
    found = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
  free(r);
  return found;
}

// A running window manager leaves a window on the root that names itself
// (a stale mark of one that died does not).
bool x11_window_manager() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (!screens.rem) return false;
  xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
  if (check == XCB_ATOM_NONE) return false;
  xcb_window_t wm = check_window(c, screens.data->root, check);
  return wm != XCB_WINDOW_NONE && check_window(c, wm, check) == wm;
}

}  // namespace

bool platform_window_manager_decorates() {
  if (!qGuiApp) return false;
  QString platform = QGuiApplication::platformName();
  if (platform == "xcb") return x11_window_manager();
  // The toolkit draws its own frames on Wayland unless told not to.
  if (platform.startsWith("wayland")) return !qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION");
  return false;
}
