/*
 * Opens modeless mail forms for mailto addresses and keeps a list of those still open. mailto_link
 * hands the address without its scheme to mail_dialog_open; from then on mail_proc serves the
 * dialog, passes its four fields to send_mail and drops the window from open_dialogs on
 * destruction. While active, a dialog also registers itself in startup.current_dialog, which it
 * must give up before it goes.
 */
#include "shell/mail_dialog.h"

#include <algorithm>

#include "core/runtime.h"
#include "load/protocol.h"
#include "load/request.h"
#include "net/smtp.h"
#include "platform/dialog.h"
#include "resources/dialogs_mail.h"

namespace {

std::vector<Window> open_dialogs;

MsgResult mail_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  switch (message) {
    case MSG_INIT_DIALOG:
      open_dialogs.push_back(dialog);
      dialog_set_item_text(dialog, MAIL_TO_ID, *reinterpret_cast<const std::string*>(b));
      dialog_set_focus_item(dialog, MAIL_SUBJECT_ID);
      return 1;
    case MSG_ACTIVATE:
      // The active dialog takes the keys the program routes to dialogs.
      if (a) startup.current_dialog = dialog;
      else if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
      return 0;
    case MSG_COMMAND: {
      int id = int(a & 0xFFFF);
      if (id == MAIL_SEND_ID) {
        // On failure the dialog stays as it is, so the user can mend it.
        send_mail(dialog, MailFields{dialog_item_text(dialog, MAIL_TO_ID), dialog_item_text(dialog, MAIL_CC_ID),
                                     dialog_item_text(dialog, MAIL_SUBJECT_ID),
                                     dialog_item_text(dialog, MAIL_BODY_ID)});
        return 1;
      }
      if (id == ID_CANCEL) {
        dialog_end(dialog, ID_CANCEL);
        return 1;
      }
      return 0;
    }
    case MSG_DESTROY:
      std::erase(open_dialogs, dialog);
      if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

Window mail_dialog_open(const std::string& to) {
  // Only a pointer to the text travels, so MSG_INIT_DIALOG has to use it before this call returns:
  // mailto_link passes a temporary.
  return dialog_create_modeless(send_mail_template(), NO_WINDOW, mail_proc, intptr_t(&to));
}

int32_t mailto_link(Request* request, BrowserWindow*) {
  std::string address = request && request->target ? request->target->address : std::string();
  if (address.rfind("mailto:", 0) == 0) mail_dialog_open(address.substr(7));
  return LOAD_DONE;
}

std::vector<Window> mail_dialogs() {
  std::vector<Window> alive;
  for (Window w : open_dialogs)
    if (window_alive(w)) alive.push_back(w);
  return alive;
}

void mail_dialogs_close() {
  // Loops over the copy mail_dialogs returns, since ending a dialog can lead to MSG_DESTROY, which
  // erases from open_dialogs.
  for (Window w : mail_dialogs()) dialog_end(w, ID_CANCEL);
}
