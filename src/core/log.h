#pragma once
// The operator's log: one line per event, with the time in UTC, in
// $XDG_STATE_HOME/tarvo/tarvo.log (~/.local/state/tarvo/tarvo.log). Every
// layer may write to it. The file stays below LOG_SIZE_LIMIT bytes: a line
// that would cross it first moves the file to tarvo.log.1, the one old file
// kept. Nothing the user typed reaches it: addresses lose their password
// and their query (where a form's contents travel), and form bodies are
// never logged at all.
#include <string>

constexpr long long LOG_SIZE_LIMIT = 1024 * 1024;

// Writes "TIME KIND: TEXT"; line breaks inside the text become " / ".
// Failures to write are not reported (there is nowhere to report them).
void log_event(const char* kind, const std::string& text);
// The log file's path; empty when the state folder cannot be made.
std::string log_file_path();
// The text as the log may keep it (see above).
std::string log_scrub(const std::string& text);
