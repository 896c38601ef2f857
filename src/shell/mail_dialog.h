#pragma once
// The Send Mail dialogs that mailto links open (several may be open).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

struct BrowserWindow;
struct Request;

// The load function of "mailto:": opens a Send Mail dialog with To set to
// the rest of the address as it stands; LOAD_DONE (the page stays).
int32_t mailto_link(Request* request, BrowserWindow* window);
Window mail_dialog_open(const std::string& to);
// The dialogs open now, oldest first.
std::vector<Window> mail_dialogs();
void mail_dialogs_close();
