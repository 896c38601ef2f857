/*
 * Starts outside programs for addresses and files the browser hands on. Registered telnet and ftp
 * applications are looked up in the registry and opened directly with the address. Other helpers
 * are command templates: command_from_template splits the template into words before filling in
 * values, and run_command_args starts the resulting argument list. Because no value is split
 * again, a space inside an address or path cannot create an extra argument. Failures on the
 * command path are reported to the user and returned as -1.
 */
#include "shell/launch.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "core/url.h"
#include "load/protocol.h"
#include "load/request.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "resources/strings.h"

const char* const URL_APPLICATIONS_KEY = "Software\\Orlu\\Halvane Suite\\0.90\\\\Common\\URL Applications";

namespace {

constexpr const char* DEFAULT_TELNET_PROGRAM = "orluterm";
constexpr const char* DEFAULT_FTP_PROGRAM = "orluxfer";

// The message has a number in it, which the error reporter's own filling
// does not do; it is formatted here and handed over whole.
void report_exec_failure(int code, const std::string& shown) {
  std::string text = str_format(text_of(TXT_EXEC_FAILED), code, shown.c_str());
  report_error(nullptr, TXT_JOIN, text.c_str(), "");
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  while (next_field(&line, &word)) words.push_back(word);
  return words;
}

// A program named in the registry or the preferences is one path, maybe
// in quotes.
std::string program_path(const std::string& value) {
  // The value is not split into words, so a path with spaces works with or without quotes, but
  // arguments cannot be added to it. Quotes are removed only as a pair, and the length check keeps
  // a lone quote from counting as both.
  std::string p = trim_space(std::string_view(value));
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  return p;
}

}  // namespace

// Returns 1 when a program was started for the address and 0 otherwise, including for schemes
// other than telnet and ftp. The scheme is compared without regard to case and must be followed by
// "://", so "telnet:host" is not taken.
int launch_registered_url_application(const char* address, BrowserWindow* owner) {
  if (!address) return 0;
  const char* sep = std::strstr(address, "://");
  if (!sep) return 0;
  std::string scheme(address, size_t(sep - address));
  const char* value_name;
  std::string default_program;
  if (compare_nocase(scheme.c_str(), "telnet") == 0) {
    value_name = "Telnet";
    default_program = prefs.helper_telnet.empty() ? DEFAULT_TELNET_PROGRAM : prefs.helper_telnet;
  } else if (compare_nocase(scheme.c_str(), "ftp") == 0) {
    value_name = "Ftp";
    default_program = prefs.helper_ftp.empty() ? DEFAULT_FTP_PROGRAM : prefs.helper_ftp;
  } else {
    return 0;
  }

  std::string value;
  std::string program;
  // The default program, from the preferences or built in, applies when the key is missing or its
  // value is empty. A key that exists without this value leaves the program empty, and the
  // function returns 0.
  switch (registry_read_value(URL_APPLICATIONS_KEY, value_name, &value)) {
    case REGISTRY_NO_KEY:
      program = default_program;
      break;
    case REGISTRY_OK:
      program = value.empty() ? default_program : value;
      break;
    case REGISTRY_NO_VALUE:
      break;
  }
  program = program_path(program);
  if (program.empty()) return 0;
  return shell_open(program, {address}) == 0 ? 1 : 0;
}

// Takes words already separated, with the program first; "shown" is used only in the failure
// message. Returns 0 once the process has started.
int run_command_args(const std::vector<std::string>& args, const std::string& shown) {
  if (args.empty()) {
    report_exec_failure(ENOENT, shown);
    return -1;
  }
  // The program's own folder, so helpers find the files that ship with them.
  std::string folder;
  size_t slash = args[0].rfind('/');
  if (slash != std::string::npos) {
    // For "/opt/tools/view" the folder is "/opt/tools/". A bare program name, or a folder that
    // does not exist, leaves it empty.
    folder = args[0].substr(0, slash + 1);
    if (!directory_exists(folder)) folder.clear();
  }
  int code = process_start(args, folder);
  if (code != 0) {
    report_exec_failure(code, shown);
    return -1;
  }
  return 0;
}

int run_command_line(const char* command_line) {
  std::string line = command_line ? command_line : "";
  return run_command_args(split_words(line), line);
}

// Fills each %s with the next value and turns %% into a plain percent sign. The number of %s must
// equal the number of values; a surplus on either side, a trailing % or another directive makes
// the template bad. The outputs are written only on success, so a failed call leaves them
// untouched.
CommandTemplateResult command_from_template(const char* tmpl, const std::vector<std::string>& values,
                                            size_t size, std::vector<std::string>* args, std::string* text) {
  std::string_view rest = tmpl ? tmpl : "";
  std::vector<std::string> words = split_words(rest);
  std::vector<std::string> filled;
  size_t used = 0;
  for (const std::string& word : words) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%') {
        out += word[i];
        continue;
      }
      if (i + 1 >= word.size()) return COMMAND_BAD_TEMPLATE;
      char directive = word[++i];
      if (directive == '%') {
        out += '%';
      } else if (directive == 's') {
        if (used >= values.size()) return COMMAND_BAD_TEMPLATE;
        const std::string& v = values[used++];
        // A value that would begin an argument with a dash could be read by the helper as an
        // option, so it is refused. For "-x", the word "%s" fails while "name=%s" passes, because
        // there the argument begins with the template's own text.
        if (out.empty() && !v.empty() && v[0] == '-') return COMMAND_OPTION_VALUE;
        out += v;
      } else {
        return COMMAND_BAD_TEMPLATE;
      }
    }
    filled.push_back(out);
  }
  if (used != values.size()) return COMMAND_BAD_TEMPLATE;

  // The line as the template reads with the values put in.
  std::string line;
  // This second pass builds the readable line from the raw template, keeping its spacing. The
  // checks above have already matched directives to values, so both passes use them in the same
  // order.
  size_t next = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 1 < rest.size()) {
      char directive = rest[++i];
      if (directive == 's' && next < values.size()) line += values[next++];
      else line += directive;
    } else {
      line += rest[i];
    }
  }
  // One byte is reserved for a terminator: a size of 10 allows 9 characters. Zero means no limit.
  if (size && line.size() + 1 > size) return COMMAND_TOO_LONG;
  if (args) *args = std::move(filled);
  if (text) *text = std::move(line);
  return COMMAND_OK;
}

int run_command_template(const char* tmpl, const std::vector<std::string>& values, size_t size) {
  std::vector<std::string> args;
  std::string text;
  switch (command_from_template(tmpl, values, size, &args, &text)) {
    case COMMAND_OK:
      return run_command_args(args, text);
    case COMMAND_TOO_LONG:
      report_exec_failure(E2BIG, tmpl ? tmpl : "");
      return -1;
    case COMMAND_BAD_TEMPLATE:
    case COMMAND_OPTION_VALUE:
      report_exec_failure(EINVAL, tmpl ? tmpl : "");
      return -1;
  }
  return -1;
}

// Hands a remote login address to the telnet helper. There is no document to deliver, so a request
// with a sink is turned away, and the result is LOAD_DONE even if the helper failed, since the
// user has already been told.
int32_t remote_login_link(Request* request, BrowserWindow* window) {
  if (!request) return LOAD_BAD_REQUEST;
  if (request->sink) return LOAD_REMOTE_LOGIN_NO_DATA;
  std::string address = request->target ? request->target->address : std::string();
  std::string scheme = url_parse(address.c_str(), "file:", URL_SCHEME);
  (void)scheme;  // telnet, rlogin and tn3270 all go to the one helper
  std::string host = url_parse(address.c_str(), "", URL_HOST);
  if (!host.empty() && host.back() == '/') host.pop_back();
  std::string user;
  bool has_user = false;
  // "ann@host/" becomes user "ann" and host "host". Without an @ the user stays empty.
  size_t at = host.find('@');
  if (at != std::string::npos) {
    has_user = true;
    user = host.substr(0, at);
    host.erase(0, at + 1);
  }
  if (!prefs.helper_telnet.empty()) {
    // The helper template needs exactly two %s, host first and user second; the user is passed
    // even when empty.
    run_command_template(prefs.helper_telnet.c_str(), {host, user}, REMOTE_LOGIN_COMMAND_MAX);
  } else if (has_user) {
    report_error(nullptr, TXT_TELNET_NEEDED_USER, host.c_str(), user.c_str());
  } else {
    report_error(nullptr, TXT_TELNET_NEEDED, host.c_str());
  }
  return LOAD_DONE;
}

// Runs a helper on a file, putting the same path in every %s. The count skips the character after
// each %, so in "view %%s %s" only the last one is a place.
int run_helper_command(const std::string& command, const std::string& path) {
  int places = 0;
  for (size_t i = 0; i + 1 < command.size(); ++i) {
    if (command[i] != '%') continue;
    if (command[i + 1] == 's') ++places;
    ++i;
  }
  // Without a place for it the path is not passed, and the command runs as written, with any %%
  // left as it is.
  if (places == 0) return run_command_line(command.c_str());
  return run_command_template(command.c_str(), std::vector<std::string>(size_t(places), path), 0);
}
