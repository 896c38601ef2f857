#pragma once
// Starting other programs and handing things to the desktop. Programs
// always get an argument vector and never pass through a shell, so a value
// taken from a document stays one argument whatever characters it holds.
#include <string>
#include <vector>

// Starts args[0] (looked up on PATH when it holds no '/') with `args`,
// in `folder` (empty: the current folder), without waiting for it.
// Returns 0, or the system error code when it could not be started.
// `pid`, when given, receives the child's process id.
int process_start(const std::vector<std::string>& args, const std::string& folder, int* pid = nullptr);

// Runs args to its end, waiting at most timeout_ms (it is killed after
// that). Returns its exit status, or -1 when it could not be started, was
// killed or ran too long.
int process_run_and_wait(const std::vector<std::string>& args, int timeout_ms);

// Collects programs we started that have ended, so none lingers as a
// zombie; process_start calls it too.
void process_reap();

// Waits up to timeout_ms for a child started by process_start; its exit
// status, or -1 (still running, unknown or killed).
int process_wait(int pid, int timeout_ms);

// Whether `program` names something process_start can run: an executable
// file, or a name found on PATH.
bool process_find_program(const std::string& program, std::string* path = nullptr);

// What the desktop does with `target`: a program is started with `args`;
// a document or address is opened with xdg-open (args must be empty then).
// Returns 0, or a system error code.
int shell_open(const std::string& target, const std::vector<std::string>& args);
