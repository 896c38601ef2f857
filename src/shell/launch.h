#pragma once
// Handing addresses and files to other programs: the programs registered
// for telnet and ftp addresses, helper command lines, and command
// templates filled with values taken from documents.
//
// No program is ever started through a shell. A command line is split into
// words (double quotes group a word), and every value put into a template
// stays inside the one word it was put in, whatever characters it holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BrowserWindow;

// The longest telnet helper command, counting the terminating NUL.
constexpr size_t REMOTE_LOGIN_COMMAND_MAX = 264;

// The registry key of the programs registered for telnet and ftp.
extern const char* const URL_APPLICATIONS_KEY;

// Starts the program registered for a telnet or ftp address (else the
// helper of the preferences, else the suite's own program) with the
// whole address as its one argument. 1 when one was started and the
// browser must not load the address; 0 otherwise, silently.
int launch_registered_url_application(const char* address, BrowserWindow* owner);

// Starts a command line without waiting for it, in the folder of the
// program it names. 0 when started; -1 after reporting message 132.
int run_command_line(const char* command_line);
// The same with the words already apart; `shown` is the command as the
// user's message shows it.
int run_command_args(const std::vector<std::string>& args, const std::string& shown);

enum CommandTemplateResult : int {
  COMMAND_OK = 0,
  COMMAND_BAD_TEMPLATE = 1,  // not exactly one "%s" per value, or another '%' directive
  COMMAND_TOO_LONG = 2,      // the filled-in command does not fit its size
  COMMAND_OPTION_VALUE = 3,  // a value would start a word with '-' and pass as an option
};

// Fills the "%s" places of `tmpl` with `values` in order ("%%" is a '%').
// `args` receives the words, `text` the command as one line; `size`
// counts the NUL (0: no limit). Nothing is filled unless the result is OK.
CommandTemplateResult command_from_template(const char* tmpl, const std::vector<std::string>& values,
                                            size_t size, std::vector<std::string>* args, std::string* text);

// command_from_template, then run_command_args. A refused template is
// reported as message 132 too, and nothing is started. 0 or -1.
int run_command_template(const char* tmpl, const std::vector<std::string>& values, size_t size);
// Starts a helper's command with `path` in each of its "%s" places (as one
// argument whatever it holds), or the command as it stands without any;
// 0 when started.
int run_helper_command(const std::string& command, const std::string& path);

struct Request;
// What remote_login_link returns for a request that wants the bytes of the
// address (a download or an embedded fetch): a remote login has none.
constexpr int32_t LOAD_REMOTE_LOGIN_NO_DATA = -10;

// Load function of the telnet, rlogin and tn3270 schemes: starts the
// telnet helper of the preferences on the address's host and user (each
// handed over as exactly one argument), or tells the user what to do when
// no helper is set. Returns LOAD_DONE (the window keeps its document), or
// LOAD_REMOTE_LOGIN_NO_DATA for a download or embedded fetch.
int32_t remote_login_link(Request* request, BrowserWindow* window);
