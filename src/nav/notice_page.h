#pragma once
// Pages of the browser's own, shown in a document window in place of a
// page it could not or must not show, naming the address they stand for:
// a page the network could not reach (tried again by itself every
// Retry_Seconds until it loads) and an address outside Allowed_URLs.
#include <string>

struct BrowserWindow;

enum class Notice { Unreachable, Refused };

// Shows the notice for `address`; a notice for an unreachable GET tries the
// address again after Retry_Seconds (0: never). A form sent by POST is not
// sent again by itself: nobody asked for it twice.
void show_notice_page(BrowserWindow* window, Notice notice, const std::string& address, bool was_post);
// The window shows a notice page (of that kind).
bool showing_notice_page(BrowserWindow* window, Notice notice);
// What Retry_Seconds says: seconds between tries, 0 for never.
int retry_seconds();
// Runs the pending retry of a window now instead of at its timer (tests).
void retry_notice_now(BrowserWindow* window);
