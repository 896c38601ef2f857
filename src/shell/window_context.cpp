/*
 * Makes message contexts as browser windows of the viewer kind, whatever window they serve, and
 * frees them.
 */
#include "shell/window_context.h"

#include "core/browser_window.h"
#include "core/errors.h"

BrowserWindow* window_context_new() { return browser_window_new(WINDOW_KIND_VIEWER); }

void window_context_free(BrowserWindow* context) {
  if (!context) return;
  close_errors_dialog(context);
  browser_window_free(context);
}
