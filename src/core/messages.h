#pragma once
// The program's own window messages.
#include <cstdint>

#include "platform/window.h"

// To a frame window from another copy of the program or another program:
// open a URL or come to the front.
constexpr uint32_t MSG_OPEN_URL = 1024;
// To the hidden window: run a dialog on behalf of a Task (b: TaskDialogRequest*).
constexpr uint32_t MSG_TASK_DIALOG = 1325;
// To a frame window: the unhandled-file-type dialog has been answered.
constexpr uint32_t MSG_FILE_TYPE_ANSWER = 1328;
// To the hidden window: a socket is ready (a: socket, b: event word,
// error in the high 16 bits).
constexpr uint32_t MSG_SOCKET_EVENT = 1424;
// To the hidden window: a host-name lookup finished (a: lookup handle,
// b: error in the high 16 bits).
constexpr uint32_t MSG_LOOKUP_DONE = 1425;
