/*
 * Appends one time-stamped line per event to a log file, after log_scrub has split the text into
 * tokens and shortened those that look like addresses. log_event folds line breaks, cuts overlong
 * lines and moves a full file aside before it writes.
 */
#include "core/log.h"

#include <ctime>

#include "platform/files.h"

namespace {

bool ends_token(char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '<' || c == '>'; }

// One address: no user information, no query or fragment beyond the
// mark that there was one.
std::string scrub_address(const std::string& token) {
  std::string out = token;
  size_t scheme_end = out.find("://");
  size_t authority = scheme_end == std::string::npos ? out.find(':') + 1 : scheme_end + 3;
  size_t authority_end = out.find_first_of("/?#", authority);
  if (authority_end == std::string::npos) authority_end = out.size();
  size_t at = out.rfind('@', authority_end - 1);
  if (at != std::string::npos && at >= authority && scheme_end != std::string::npos)
    out.erase(authority, at + 1 - authority);
  size_t query = out.find('?');
  if (query != std::string::npos) out = out.substr(0, query) + "?...";
  return out;
}

bool looks_like_address(const std::string& token) {
  if (token.find("://") != std::string::npos) return true;
  for (const char* scheme : {"mailto:", "news:", "telnet:"})
    if (token.rfind(scheme, 0) == 0) return true;
  return false;
}

}  // namespace

// Delimiters are copied as they are, so only address tokens change.
std::string log_scrub(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (ends_token(text[i])) {
      out += text[i++];
      continue;
    }
    size_t j = i;
    while (j < text.size() && !ends_token(text[j])) ++j;
    std::string token = text.substr(i, j - i);
    out += looks_like_address(token) ? scrub_address(token) : token;
    i = j;
  }
  return out;
}

std::string log_file_path() {
  std::string dir = platform_state_dir();
  return dir.empty() ? dir : dir + "tarvo.log";
}

void log_event(const char* kind, const std::string& text) {
  std::string path = log_file_path();
  if (path.empty()) return;
  char stamp[32];
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &t);
  std::string line = std::string(stamp) + " " + (kind ? kind : "note") + ": ";
  std::string body = log_scrub(text);
  for (size_t k = 0; k < body.size(); ++k) {
    char c = body[k];
    // A run of breaks counts once and a trailing run vanishes: "a\r\n\r\nb\r\n" gives "a / b".
    if (c == '\r' || c == '\n') {
      while (k + 1 < body.size() && (body[k + 1] == '\r' || body[k + 1] == '\n')) ++k;
      if (k + 1 < body.size()) line += " / ";
    } else {
      line += c;
    }
  }
  line += '\n';
  // A line longer than the whole log would never fit: it is cut.
  if ((long long)line.size() > LOG_SIZE_LIMIT / 4) line = line.substr(0, size_t(LOG_SIZE_LIMIT / 4) - 1) + "\n";
  long long size = file_size(path);
  // The file is moved before the write, so the new line starts a fresh one. An empty file is never
  // moved.
  if (size > 0 && size + (long long)line.size() >= LOG_SIZE_LIMIT) file_rename(path, path + ".1");
  file_append(path, line);
}
