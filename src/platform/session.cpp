/*
 * Looks up the name of the session's shell in a profile and logs the user off by running a
 * command. platform_log_off asks platform_log_off_command for the words at each call, so a changed
 * setter or environment counts at once. A result of 0 within the time limit is the only success.
 */
#include "platform/session.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

std::vector<std::string> log_off_override;

// Log-off that has not answered by then is taken as refused: the program
// keeps running rather than hang.
constexpr int LOG_OFF_TIMEOUT_MS = 10000;

// Words of a command line; double quotes group a word.
std::vector<std::string> split_words(const std::string& line) {
  // A quote groups only at the start of a word: a "b c" gives a and b c, while x"b c" gives x"b
  // and c". A missing closing quote takes the rest of the line.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (unsigned char)line[i] <= ' ') ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') word += line[i++];
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && (unsigned char)line[i] > ' ') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace

std::string platform_system_shell() {
  std::string dir = platform_config_dir();
  if (dir.empty()) return "progman.exe";
  return profile_read_text(dir + "system.ini", "boot", "shell", "progman.exe", 1024);
}

void platform_set_log_off_command(const std::vector<std::string>& args) { log_off_override = args; }

std::vector<std::string> platform_log_off_command() {
  if (!log_off_override.empty()) return log_off_override;
  const char* env = getenv("TARVO_LOGOFF_COMMAND");
  if (env && *env) {
    std::vector<std::string> words = split_words(env);
    if (!words.empty()) return words;
  }
  std::vector<std::string> args{"loginctl", "terminate-session"};
  const char* session = getenv("XDG_SESSION_ID");
  if (session && *session) args.push_back(session);
  return args;
}

bool platform_log_off() { return process_run_and_wait(platform_log_off_command(), LOG_OFF_TIMEOUT_MS) == 0; }
