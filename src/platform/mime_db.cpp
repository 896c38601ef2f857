/*
 * Answers an extension lookup in two steps: the first mime.types line that lists the extension
 * gives the type, then find_command searches the mailcap files for a command for that type. Both
 * steps read the files anew on each lookup, in list order, and a file that cannot be opened counts
 * as empty. The source lists are shared by all lookups and get their defaults on the first one
 * unless they were set before. Types and extensions are compared in lower case.
 */
#include "platform/mime_db.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A line of these files may be long but never needs to be huge.
constexpr size_t LINE_LIMIT = 4096;

bool sources_set = false;
std::vector<std::string> type_files, cap_files;

// Without HOME the name is empty, and the readers skip empty names.
std::string home_file(const char* name) {
  const char* home = getenv("HOME");
  return home && *home ? std::string(home) + "/" + name : std::string();
}

void default_sources() {
  if (sources_set) return;
  sources_set = true;
  type_files = {home_file(".mime.types"), "/etc/mime.types"};
  cap_files = {home_file(".mailcap"), "/etc/mailcap"};
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool read_line(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  // An overlong line becomes an empty one, which both readers skip, rather than ending the file.
  if (line.size() > LINE_LIMIT) line.clear();
  return true;
}

// The launcher starts programs without a shell, so a mailcap command that
// relies on one (pipes, redirections, quoting, variables) is not usable.
bool plain_command(const std::string& command) {
  return command.find_first_of("|&;<>`$()'\"\\*?") == std::string::npos;
}

// A helper starts on a downloaded file without asking; a file that is a
// program must never run that way, whatever the mailcap files say.
bool runs_code(const std::string& type, const std::string& command) {
  static const char* const program_types[] = {
      "application/x-sh",         "application/x-shellscript", "application/x-csh",
      "application/x-executable", "application/x-sharedlib",   "application/x-msdos-program",
      "application/x-msdownload", "application/x-perl",        "application/x-python",
      "application/x-ruby",       "application/x-desktop",     "application/x-java-archive",
      "application/x-ms-dos-executable", "text/x-sh", "text/x-python", "text/x-perl"};
  for (const char* t : program_types)
    if (type == t) return true;
  // Only the first word without its folder counts: "/usr/bin/python3 %s" gives "python3".
  std::string program = command.substr(0, command.find_first_of(" \t"));
  program = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
  static const char* const interpreters[] = {"sh",   "bash", "dash",   "zsh",  "ksh",   "csh",  "tcsh", "fish",
                                             "perl", "ruby", "python", "php",  "node",  "java", "wine", "env",
                                             "tclsh", "wish", "lua",   "xterm", "x-terminal-emulator", "sudo"};
  // A digit or dot after the name marks a versioned interpreter, so "python3" is refused, while
  // "shotwell" passes because "sh" is followed by a letter.
  for (const char* i : interpreters)
    if (program == i || (program.rfind(i, 0) == 0 && program.size() > strlen(i) &&
                         (isdigit(static_cast<unsigned char>(program[strlen(i)])) || program[strlen(i)] == '.')))
      return true;
  return false;
}

// Expects type in lower case. The first usable entry in file order wins, even if a later one is
// more specific; a refused entry only moves the search on to the next line.
std::string find_command(const std::string& type) {
  std::string major = type.substr(0, type.find('/'));
  for (const std::string& file : cap_files) {
    if (file.empty()) continue;
    std::ifstream in(file);
    std::string line;
    while (read_line(in, line)) {
      line = trim(line);
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::stringstream ss(line);
      std::string field;
      while (std::getline(ss, field, ';')) fields.push_back(trim(field));
      if (fields.size() < 2) continue;
      std::string entry = lower(fields[0]);
      if (entry != type && entry != major + "/*" && entry != major) continue;
      bool usable = true;
      // Fields from the third on are flags. Tests are not run, so an entry with one is passed over
      // as if its test had failed.
      for (size_t i = 2; i < fields.size(); ++i) {
        std::string flag = lower(fields[i]);
        if (flag == "copiousoutput" || flag == "needsterminal" || flag.rfind("test", 0) == 0) usable = false;
      }
      std::string command = fields[1];
      if (!usable || command.empty() || !plain_command(command) || runs_code(type, command)) continue;
      // Other %-codes of mailcap (%t, %{...}) have no meaning here.
      std::string cleaned;
      bool has_file = false;
      for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size()) {
          if (command[i + 1] == 's') {
            // Only the first %s is kept, so "view %s -p %s" becomes "view %s -p".
            if (!has_file) cleaned += "%s";
            has_file = true;
          }
          ++i;
          continue;
        }
        cleaned.push_back(command[i]);
      }
      // A command that names no file gets it as last argument: "view" becomes "view %s".
      if (!has_file) cleaned += " %s";
      return trim(cleaned);
    }
  }
  return {};
}

}  // namespace

void mime_db_set_sources(const std::vector<std::string>& mime_types, const std::vector<std::string>& mailcaps) {
  sources_set = true;
  type_files = mime_types;
  cap_files = mailcaps;
}

// Leaves out untouched when it returns false. True means only that a type was found; the command
// may still be empty.
bool mime_db_lookup_extension(const std::string& extension, FileAssociation& out) {
  default_sources();
  std::string ext = lower(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return false;
  for (const std::string& file : type_files) {
    if (file.empty()) continue;
    std::ifstream in(file);
    std::string line;
    while (read_line(in, line)) {
      size_t hash = line.find('#');
      // Everything after '#' is dropped, even in the middle of a line.
      if (hash != std::string::npos) line.resize(hash);
      std::stringstream ss(line);
      std::string type, word;
      if (!(ss >> type)) continue;
      while (ss >> word) {
        if (lower(word) == ext) {
          out.type = lower(type);
          out.command = find_command(out.type);
          return true;
        }
      }
    }
  }
  return false;
}
