#pragma once
// The desktop session the program runs in: which program the session
// starts as its shell, and logging the user off.
#include <string>
#include <vector>

// The shell the session starts: key shell of section [boot] of system.ini
// in the configuration folder, read afresh at every call; "progman.exe"
// when the file or the key is missing.
std::string platform_system_shell();

// Asks the session manager to end the user's session, without forcing
// programs that object. True when the request was accepted.
bool platform_log_off();

// The command platform_log_off runs. The default is
// "loginctl terminate-session" with $XDG_SESSION_ID (no id: the own
// session); the environment variable TARVO_LOGOFF_COMMAND, a command line
// split into words, replaces it, and so does this setter (empty: back to
// the environment or the default).
void platform_set_log_off_command(const std::vector<std::string>& args);
std::vector<std::string> platform_log_off_command();
