#pragma once
// A window of its own that shows no document (the picture viewer, a sound
// window) still says what went wrong in an Errors dialog that belongs to
// it, not to some document window: it gets a message context whose frame
// is that window.
struct BrowserWindow;

BrowserWindow* window_context_new();
// Closes its Errors dialog first; null is fine.
void window_context_free(BrowserWindow* context);
