#pragma once
// The frame window of a document window: full screen, no caption, border
// or menu bar. It chooses the cursor by the window's busy level, keeps to
// the bottom of the window order, takes the keys and runs the commands of
// the pop-up menu and the About box.
#include <cstdint>
#include <string>

#include "platform/window.h"

struct BrowserWindow;

constexpr int DIALOG_ABOUT = 736;
constexpr int DIALOG_COPYRIGHT = 1376;
constexpr int COPYRIGHT_EDIT_ID = 1377;
constexpr int ABOUT_COPYRIGHT_ID = 101;
constexpr int ABOUT_SUPPORT_ID = 102;
constexpr int ABOUT_VERSION_ID = 103;
constexpr int ABOUT_PICTURE_ID = 104;
// The copyright texts are shown while they stay below this size.
constexpr size_t COPYRIGHT_TEXT_LIMIT = 4096;

// Creates the frame of a record; 1, or 0 after reporting message 146.
int create_frame_window(BrowserWindow* window);
// Shows the frame full screen, at the bottom of the window order.
void frame_show(BrowserWindow* window);
void frame_command(Window frame, int command);
void forward_to_view(Window frame, int command);
void show_about_box(Window owner);
Window about_box();
// The cursor rules of a busy window for the frame and its view; true when
// the cursor was chosen here.
bool frame_cursor_request(BrowserWindow* window);
// The texts of the Copyright Acknowledgement dialog, joined.
std::string copyright_text();
MsgResult frame_window_proc(Window frame, uint32_t message, intptr_t a, intptr_t b);

struct FrameHooks {
  // Program interface: a document window is closing.
  void (*window_closing)(BrowserWindow* window);
  // Program interface: the text of a string handle sent with message 1024.
  bool (*string_of_handle)(intptr_t handle, std::string* text);
};
extern FrameHooks frame_hooks;
