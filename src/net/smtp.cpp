/*
 * Sends one mail over SMTP as a background task. send_mail checks the fields, copies the settings
 * and composes the whole wire text into a MailJob, then starts smtp_send_step. That step pushes
 * one exchange at a time, and the next state checks the reply code left in the job before going
 * on. A failed check reports its reason and ends the task. The dialog shows progress in its
 * caption and is closed once the server has accepted the mail.
 */
#include "net/smtp.h"

#include <ctime>
#include <new>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "core/task.h"
#include "load/net_buffer.h"
#include "net/connect.h"
#include "net/line_protocol.h"
#include "net/socket_api.h"
#include "net/wait_table.h"
#include "platform/dialog.h"
#include "resources/string_ids.h"
#include "resources/strings.h"

namespace {

constexpr uint16_t SMTP_PORT = 25;
// Longest sender and server name taken from the preferences; anything beyond is cut off.
constexpr size_t MAIL_FIELD_MAX = 254;

bool blank(char c) { return c == ' ' || c == '\t'; }

void trim_right(std::string& s) {
  while (!s.empty() && blank(s.back())) s.pop_back();
}

// What may stand between < and > of MAIL FROM and RCPT TO.
bool usable_address(const std::string& a) {
  if (a.empty()) return false;
  for (char c : a)
    if (c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>') return false;
  return true;
}

bool one_line(const std::string& s) { return s.find_first_of("\r\n", 0) == std::string::npos; }

// Most states are named for what has just finished: a _DONE state judges the reply to the command
// pushed by the state before it.
enum : int32_t {
  MAIL_START = 0,
  MAIL_OPENED = 1,
  MAIL_GREETED = 3,
  MAIL_HELO_DONE = 5,
  MAIL_FROM_DONE = 7,
  MAIL_RCPT = 8,
  MAIL_RCPT_DONE = 9,
  MAIL_DATA_DONE = 11,
  MAIL_SENT = 13,
  MAIL_ENDED = 14,
  MAIL_QUIT = 15,
};

// Everything one mail needs while its task runs. Pushed steps write through pointers into step,
// reply, socket and peer, so the job must outlive them.
struct MailJob {
  Window dialog = NO_WINDOW;
  std::string caption;  // the dialog's caption when the mail was sent
  std::string sender, server, message;
  std::vector<std::string> recipients;  // last first: sent from the back
  size_t next_recipient = 0;
  SocketHandle socket = INVALID_SOCKET_HANDLE;
  uint32_t peer = 0;
  NetBuffer* chain = nullptr;
  int32_t step = 0;
  std::string reply;
  bool succeeded = false;
  ~MailJob() {
    net_buffer_free(chain);
    if (socket != INVALID_SOCKET_HANDLE) {
      // Waits are dropped before closing, because the system may give a closed handle's number to
      // a new socket.
      forget_socket(socket);
      socket_api.closesocket(socket);
    }
    if (!succeeded) set_mail_status(dialog, caption, "");
  }
};

void status(MailJob* job, int text) { set_mail_status(job->dialog, job->caption, text_of(text)); }

// Returns STEP_DONE so that a state can report and end the task in one return statement.
int32_t fail(MailJob* job, int text, const std::string& what) {
  report_error(nullptr, text, what.c_str());
  return STEP_DONE;
}

void exchange(MailJob* job, const std::string& command) {
  auto* x = new LineExchange;
  x->chain = job->chain;
  x->command = command;
  x->style = LINE_CODED;
  x->result = &job->step;
  x->last_line = &job->reply;
  // Preset to failure, so an exchange that ends without storing a reply code cannot pass for the
  // previous reply.
  job->step = LINE_FAILED;
  task_push(line_exchange_step, x);
}

// A reply that was no reply at all (dropped, timed out, cut) fails the mail.
bool answered(const MailJob* job) { return job->step > 0; }

}  // namespace

// Splits both fields at commas and reduces each item to its bare address. On a bad item it
// reports, returns false and leaves out untouched; duplicates are kept, and empty items between
// commas are skipped.
bool parse_recipients(const std::string& to, const std::string& cc, std::vector<std::string>& out) {
  std::string text = to + "," + cc;
  std::vector<std::string> items;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && (blank(text[at]) || text[at] == ',')) ++at;
    if (at >= text.size()) break;
    size_t comma = text.find(',', at);
    size_t end = comma == std::string::npos ? text.size() : comma;
    std::string item = text.substr(at, end - at);
    std::string from_here = text.substr(at);
    // Moved past the comma now, so that the continue further down goes on to the next item.
    at = comma == std::string::npos ? text.size() : comma + 1;
    trim_right(item);
    // A line end anywhere in an item is pasted text, never an address.
    if (item.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      report_error(nullptr, TXT_MAIL_BAD_RECIPIENT, item.c_str());
      return false;
    }
    if (!item.empty() && (item.back() == ')' || item.back() == '>')) {
      char open = item.back() == ')' ? '(' : '<';
      // Searched from the back, so the last opening bracket is paired with the closing one.
      size_t bracket = item.rfind(open);
      if (bracket == std::string::npos || bracket == 0) {
        report_error(nullptr, TXT_MAIL_BAD_RECIPIENT, from_here.c_str());
        return false;
      }
      if (open == '<') {
        // "Name <address>": the address is what mail users mean.
        item = item.substr(bracket + 1, item.size() - bracket - 2);
      } else {
        // The reverse form, address first: "b@y (Bob)" is cut at 4 and trimmed to "b@y".
        item.resize(bracket);
        trim_right(item);
      }
    }
    if (item.empty()) continue;
    if (!usable_address(item)) {
      report_error(nullptr, TXT_MAIL_BAD_RECIPIENT, item.c_str());
      return false;
    }
    items.push_back(item);
  }
  // Stored in reverse: "a, b, c" becomes c, b, a. smtp_send_step counts its index upwards, so c is
  // named to the server first.
  out.assign(items.rbegin(), items.rend());
  return true;
}

// Builds the headers, an empty line and the body with plain line feeds, then converts the whole
// text in one pass. The values are inserted as they stand, so send_mail must have refused line
// ends in To, Cc and Subject before.
std::string compose_mail(const MailFields& f, const std::string& sender, int64_t now) {
  char date[64] = "";
  time_t t = time_t(now);
  struct tm tm_utc;
  // UTC, which is what the fixed +0000 in the format states.
  gmtime_r(&t, &tm_utc);
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm_utc);
  std::string text = "To: " + f.to + "\n";
  if (!f.cc.empty()) text += "Cc: " + f.cc + "\n";
  text += "Subject: " + f.subject + "\n";
  if (!sender.empty()) text += "From: " + sender + "\n";
  text += std::string("Date: ") + date + "\n";
  text += std::string("X-Mailer: ") + user_agent + "\n\n";
  text += f.body;
  // Guarantees that the text ends with a line end, so the lone "." sent after it stands on a line
  // of its own.
  text += "\n";
  // On the wire every line ends with CR LF, and a line that begins with
  // "." gets one more so it cannot end the data.
  std::string wire;
  wire.reserve(text.size() + text.size() / 32 + 16);
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The CR of a CR LF pair is skipped because the LF writes both; a lone CR counts as a line
    // end. So "a\r.b" goes out as "a", CR LF, "..b".
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      c = '\n';
    }
    if (line_start && c == '.') wire += '.';
    if (c == '\n') {
      wire += "\r\n";
      line_start = true;
    } else {
      wire += c;
      line_start = false;
    }
  }
  return wire;
}

// An empty text puts the original caption back. The dialog may be gone while the task still runs,
// hence the check.
void set_mail_status(Window dialog, const std::string& original, const std::string& text) {
  if (!window_alive(dialog)) return;
  window_set_caption(dialog, text.empty() ? original : text);
}

// True means only that the task was started, not that the mail was taken; the outcome shows later
// through the dialog or a reported error.
bool send_mail(Window dialog, const MailFields& fields) {
  const std::pair<const char*, const std::string*> lines[] = {{"To", &fields.to}, {"CC", &fields.cc},
                                                             {"Subject", &fields.subject}};
  // A line end in one of these fields would start a header line of its own in the composed mail.
  for (const auto& l : lines)
    if (!one_line(*l.second)) {
      report_error(nullptr, TXT_MAIL_FIELD_LINES, l.first);
      return false;
    }
  std::vector<std::string> recipients;
  if (!parse_recipients(fields.to, fields.cc, recipients) || recipients.empty()) return false;
  auto* job = new (std::nothrow) MailJob;
  if (!job) {
    report_error(nullptr, TXT_NO_MEMORY_TASK);
    return false;
  }
  job->dialog = dialog;
  job->caption = window_caption(dialog);
  if (job->caption.size() > 31) job->caption.resize(31);
  // Settings are copied, so changing the preferences does not affect a mail under way.
  job->sender = prefs.email_address.substr(0, MAIL_FIELD_MAX);
  job->server = prefs.smtp_server.substr(0, MAIL_FIELD_MAX);
  job->recipients = std::move(recipients);
  job->message = compose_mail(fields, job->sender, int64_t(time(nullptr)));
  if (!task_start(smtp_send_step, job, nullptr)) {
    report_error(nullptr, TXT_NO_MEMORY_TASK);
    return false;
  }
  return true;
}

int32_t smtp_send_step(BrowserWindow* window, int32_t state, void** data) {
  auto* job = static_cast<MailJob*>(*data);
  switch (state) {
    case MAIL_START: {
      if (job->server.empty()) return fail(job, TXT_MAIL_NO_SERVER, "");
      // Nothing has been sent yet, so this also covers the From line already composed: a sender
      // with a CR or LF ends the task here.
      if (!usable_address(job->sender)) return fail(job, TXT_MAIL_BAD_SENDER, job->sender);
      status(job, TXT_CONNECTING_MAIL);
      auto* open = new LineOpen;
      open->host = job->server;
      open->port = socket_api.htons(SMTP_PORT);
      open->result = &job->step;
      open->socket = &job->socket;
      open->peer = &job->peer;
      job->step = LINE_FAILED;
      task_push(line_open_step, open);
      return MAIL_OPENED;
    }
    case MAIL_OPENED:
      if (job->step < 0) return fail(job, TXT_MAIL_NO_CONNECTION, job->server);
      job->chain = net_buffer_new(job->socket);
      if (!job->chain) return fail(job, TXT_NO_MEMORY_TASK, "");
      // An SMTP server speaks first; the reply awaited here is its greeting, which must be 220.
      exchange(job, "");
      return MAIL_GREETED;
    case MAIL_GREETED:
      if (job->step != 220) return fail(job, TXT_MAIL_BAD_SERVER, job->server);
      status(job, TXT_MAIL_SENDING_GREETING);
      exchange(job, "HELO localhost\r\n");
      return MAIL_HELO_DONE;
    case MAIL_HELO_DONE:
      if (job->step != 250) return fail(job, TXT_MAIL_NO_CONNECTION, job->server);
      status(job, TXT_MAIL_SENDING_SENDER);
      exchange(job, "MAIL FROM:<" + job->sender + ">\r\n");
      return MAIL_FROM_DONE;
    case MAIL_FROM_DONE:
      if (job->step != 250) return fail(job, TXT_MAIL_BAD_SENDER, job->sender);
      [[fallthrough]];
    case MAIL_RCPT:
      // Also reached by falling through after the sender is accepted. With two recipients, indexes
      // 0 and 1 are sent and index 2 leads to DATA.
      if (job->next_recipient >= job->recipients.size()) {
        status(job, TXT_MAIL_SENDING_DATA);
        exchange(job, "DATA\r\n");
        return MAIL_DATA_DONE;
      }
      status(job, TXT_MAIL_SENDING_RECIPIENT);
      exchange(job, "RCPT TO:<" + job->recipients[job->next_recipient] + ">\r\n");
      return MAIL_RCPT_DONE;
    case MAIL_RCPT_DONE:
      // 251 means the server will forward the mail, so it counts as accepted. Any other code ends
      // the whole mail before DATA, so no recipient gets it.
      if (job->step != 250 && job->step != 251)
        return fail(job, TXT_MAIL_UNKNOWN_RECIPIENT, job->recipients[job->next_recipient]);
      ++job->next_recipient;
      return MAIL_RCPT;
    case MAIL_DATA_DONE: {
      // 354 is the server's go-ahead for the text; sending earlier would have its lines read as
      // commands.
      if (job->step != 354) return fail(job, TXT_MAIL_NO_CONNECTION, job->server);
      push_send_all(job->socket, job->message, &job->step);
      return MAIL_SENT;
    }
    case MAIL_SENT:
      if (job->step < 0) return fail(job, TXT_MAIL_NO_CONNECTION, job->server);
      // The end of the data: only the server's 250 says the mail was taken.
      exchange(job, ".\r\n");
      return MAIL_ENDED;
    case MAIL_ENDED:
      if (!answered(job) || job->step != 250) return fail(job, TXT_MAIL_NO_CONNECTION, job->server);
      // Set before the dialog is ended, so the destructor leaves the caption alone.
      job->succeeded = true;
      set_mail_status(job->dialog, job->caption, "");
      if (window_alive(job->dialog)) dialog_end(job->dialog, ID_OK);
      exchange(job, "QUIT\r\n");
      return MAIL_QUIT;
    // The reply to QUIT is not looked at: the mail was already accepted, and the dialog told so.
    case MAIL_QUIT:
      return STEP_DONE;
    case STEP_ABORT:
    default:
      return STEP_DONE;
  }
}
