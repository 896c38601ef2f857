#pragma once
// Mail for mailto links: the recipients of the To and CC fields, the
// message composed from the Send Mail dialog, and the SMTP dialogue that
// hands it to the configured server in a Task of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

// The addresses of `to`, ",", `cc`, last first (the order they are sent
// in). A name in brackets after an address is left out; an address in
// angle brackets after a name is taken. False, with 20116 reported, when
// an item is only a bracketed part or an address could change a command
// (CR, LF, NUL, "<" or ">" in it).
bool parse_recipients(const std::string& to, const std::string& cc, std::vector<std::string>& out);

struct MailFields {
  std::string to, cc, subject, body;
};
// The message as it goes on the wire: header lines (To, Cc when given,
// Subject, From, Date, X-Mailer), an empty line, the body, every line
// ended by CR LF and every line that begins with "." given one more.
std::string compose_mail(const MailFields& fields, const std::string& sender, int64_t now);

// Starts the Task that sends the message of a Send Mail dialog: its status
// goes to the dialog's caption, and the dialog is closed once the server
// has taken the message. False (reported) when there is nothing to send,
// a field is not one line, a recipient is invalid or memory is short.
bool send_mail(Window dialog, const MailFields& fields);

// Sets the dialog's caption to `text`, or back to the caption it had when
// the mail was sent when `text` is empty; nothing when the dialog is gone.
void set_mail_status(Window dialog, const std::string& original, const std::string& text);

int32_t smtp_send_step(struct BrowserWindow* window, int32_t state, void** data);
