// Mail from mailto links: the recipient rules, the message as it goes on
// the wire, and the dialogue with a real mail server (aiosmtpd) on
// loopback, driven through the Send Mail dialog.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "net/smtp.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "resources/dialogs_mail.h"
#include "shell/mail_dialog.h"
#include "support/golden.h"
#include "support/line_server.h"
#include "support/net_env.h"
#include "support/platform_env.h"

namespace {

// Checks outgoing mail in two layers: parse_recipients and compose_mail as plain functions, then
// whole sends through the Send Mail dialog. MailServer::send fills a dialog, clicks Send and runs
// the loop until no task is left; a window that is still alive means failure, and take_errors
// tells the reason. MailSink runs a real server in a child process and shares a temporary
// directory with it, where a ready file and the numbered messages appear. Tests that need broken
// replies use a scripted LineServer instead. The fixture saves and restores prefs, which the tests
// change freely.
TEST(Mail, RecipientsAreSentLastFirstWithoutTheirNames) {
  struct Case {
    const char* to;
    const char* cc;
    std::vector<std::string> sent;  // empty: refused or nothing
    bool ok;
  } cases[] = {
      {"A@x, B@x", "C@x", {"C@x", "B@x", "A@x"}, true},
      {"a@x (Anne Smith)", "", {"a@x"}, true},
      {"Anne Smith <a@x>", "", {"a@x"}, true},  // the address in the brackets is taken
      {" , ,", "", {}, true},                   // nothing to send
      {"(Anne)", "", {}, false},
      {"<a@x>", "", {}, false},
      {"a@x\r\nRCPT TO:<evil@x>", "", {}, false},
      {"a<b@x", "", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    EXPECT_EQ(parse_recipients(c.to, c.cc, out), c.ok) << c.to;
    // On a refusal just the return value counts, and what is left in out isn't looked at.
    if (c.ok) {
      EXPECT_EQ(out, c.sent) << c.to;
    }
    // Clears the messages of a refused case, so they don't turn up in a later test.
    take_errors();
  }
}

TEST(Mail, TheMessageHasCrLfHeadersAndStuffedDots) {
  // The body covers four cases: "." becomes "..", "..two" becomes "...two", the bare LF before
  // "three" becomes CR LF, and the last line gets the line end it lacks. Time 0 gives the fixed
  // date of 1970.
  std::string m = compose_mail(MailFields{"a@x", "", "Hi", "one\r\n.\r\n..two\nthree"}, "me@here", 0);
  EXPECT_EQ(m.rfind("To: a@x\r\nSubject: Hi\r\nFrom: me@here\r\nDate: Thu, 01 Jan 1970 00:00:00 +0000\r\n", 0), 0u) << m;
  EXPECT_EQ(m.find("Cc:"), std::string::npos) << "no Cc line when CC is empty";
  EXPECT_NE(m.find("\r\n\r\none\r\n..\r\n...two\r\nthree\r\n"), std::string::npos) << m;
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i] == '\n') {
      ASSERT_EQ(m[i - 1], '\r') << "every line ends with CR LF";
    }
}

// The mail server of the tests, with its received messages as files.
class MailSink {
 public:
  MailSink() {
    dir_ = test_temp_dir();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is zero, so the system picks a free one and getsockname reads it
    // back. The socket is closed before the fork because the server has to bind that port itself.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    close(s);
    pid_ = fork();
    if (pid_ == 0) {
      // Ends the server also when the test process dies without running the destructor.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::string port = std::to_string(port_);
      execl("/usr/bin/python3", "python3", TARVO_SOURCE_DIR "/tests/net/smtp_sink.py", port.c_str(), dir_.c_str(),
            static_cast<char*>(nullptr));
      // Reached when execl has failed. _exit leaves out the exit handlers and stream buffers that
      // the child copied from the test process.
      _exit(127);
    }
    // Waits at most 600 times 50 ms, which is 30 seconds. The constructor can't fail a test, so
    // the caller has to check up() afterwards.
    for (int i = 0; i < 600 && !std::filesystem::exists(dir_ + "ready"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~MailSink() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return std::filesystem::exists(dir_ + "ready"); }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  // The n-th message received ("" when none).
  std::string message(int n) const { return read_test_file(dir_ + std::to_string(n) + ".mail"); }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class MailServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_test_init(); }
  void SetUp() override {
    saved_ = prefs;
    take_errors();
  }
  void TearDown() override {
    // Dialogs go first, then the tasks they leave behind run out, and prefs come back last, so no
    // mail task still running sees the restored settings.
    mail_dialogs_close();
    net_run_until_no_tasks(10000);
    prefs = saved_;
  }
  // Fills a new dialog and presses Send; true when it closed by itself.
  bool send(const std::string& to, const std::string& cc, const std::string& subject, const std::string& body,
            Window* left = nullptr) {
    Window d = mail_dialog_open(to);
    EXPECT_NE(d, NO_WINDOW);
    dialog_set_item_text(d, MAIL_CC_ID, cc);
    dialog_set_item_text(d, MAIL_SUBJECT_ID, subject);
    dialog_set_item_text(d, MAIL_BODY_ID, body);
    dialog_click_item(d, MAIL_SEND_ID);
    // The mail's Task ends either way; the dialog goes only when it worked.
    net_run_until_no_tasks(30000);
    // Gives the caller the dialog that stayed open. The caller reads its fields and has to end it.
    if (left) *left = window_alive(d) ? d : NO_WINDOW;
    return !window_alive(d);
  }
  Prefs saved_;
};

TEST_F(MailServer, AMessageArrivesWithItsEnvelopeAndTheDialogCloses) {
  MailSink sink;
  ASSERT_TRUE(sink.up());
  prefs.smtp_server = sink.server();
  prefs.email_address = "kiosk@example.test";
  std::string body = "Hello.\r\n.\r\n..starts with dots\r\n";
  // 62 characters and CR LF make 64 bytes, and 32768 such lines make 2097152 bytes, the same
  // number as 2 << 20. The headers and the opening lines take the received message above it.
  std::string line = std::string(62, 'x') + "\r\n";
  for (int i = 0; i < 32768; ++i) body += line;  // 2 MB
  ASSERT_TRUE(send("A@example.test, Bob <b@example.test>", "c@example.test (Carl)", "Greetings", body));
  EXPECT_EQ(take_errors(), "");
  std::string got = sink.message(0);
  ASSERT_FALSE(got.empty());
  // The envelope has bare addresses, last one first, while the To and Cc headers checked below
  // keep the text as it was typed.
  EXPECT_EQ(got.rfind("FROM kiosk@example.test\nTO c@example.test\nTO b@example.test\nTO A@example.test\n\n", 0), 0u)
      << got.substr(0, 300);
  EXPECT_NE(got.find("To: A@example.test, Bob <b@example.test>\r\n"), std::string::npos);
  EXPECT_NE(got.find("Cc: c@example.test (Carl)\r\n"), std::string::npos);
  EXPECT_NE(got.find("\r\n\r\nHello.\r\n.\r\n..starts with dots\r\n"), std::string::npos) << "dots arrive as written";
  EXPECT_GT(got.size(), size_t(2 << 20));
  EXPECT_NE(got.find(line + line), std::string::npos);
}

TEST_F(MailServer, FailuresAreReportedAndTheDialogKeepsItsText) {
  MailSink sink;
  ASSERT_TRUE(sink.up());
  prefs.email_address = "kiosk@example.test";
  struct Case {
    std::string server, to, subject, error;
  } cases[] = {
      {"", "a@x", "s", "There is no mail server configured."},
      {sink.server(), "nobody@x", "s", "The recipient name 'nobody@x' is unknown."},
      {sink.server(), "a@x", "two\nlines", "The Subject field must be one line."},
  };
  for (const Case& c : cases) {
    prefs.smtp_server = c.server;
    Window left = NO_WINDOW;
    EXPECT_FALSE(send(c.to, "", c.subject, "body", &left)) << c.error;
    EXPECT_NE(take_errors().find(c.error), std::string::npos) << c.error;
    ASSERT_NE(left, NO_WINDOW);
    EXPECT_EQ(dialog_item_text(left, MAIL_TO_ID), c.to) << "the dialog keeps what was typed";
    EXPECT_EQ(window_caption(left), "Send Mail");
    // Ends this round's dialog, so the next case starts with a new one.
    dialog_end(left, ID_CANCEL);
  }
  // Message 0 would be the first one stored, so an empty text means that none of the cases got a
  // message through.
  EXPECT_EQ(sink.message(0), "") << "nothing was sent half";
}

TEST_F(MailServer, BrokenServersFailTheMailNeverSucceedIt) {
  prefs.email_address = "kiosk@example.test";
  // Keeps the wait for the silent server short.
  prefs.socket_connect_timeout = 2;
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"smtp_greeting_refused", "is invalid"},
      {"smtp_closes_in_data", "could not be established"},
      {"smtp_silent", "could not be established"},
  };
  for (const Case& c : cases) {
    LineServer server;
    ASSERT_TRUE(server.start_case(c.script)) << c.script;
    prefs.smtp_server = "127.0.0.1:" + std::to_string(server.port());
    Window left = NO_WINDOW;
    EXPECT_FALSE(send("a@x", "", "s", "body", &left)) << c.script;
    EXPECT_NE(take_errors().find(c.error), std::string::npos) << c.script;
    if (left != NO_WINDOW) dialog_end(left, ID_CANCEL);
  }
}

}  // namespace
