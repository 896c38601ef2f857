#pragma once
// What every real server a test starts has in common: a temporary folder
// of its own, a child process that dies with the test (also when the test
// crashes) and inherits none of its open files, started in a process group
// of its own so stopping it also ends the sessions it forked, and counted
// as up once it accepts on its loopback ports.
#include <sys/types.h>

#include <string>
#include <vector>

struct ServerLaunch {
  std::vector<std::string> argv;       // argv[0] is the program's path
  std::vector<std::string> extra_env;  // "NAME=value", added to the test's environment
  std::string output;                  // file taking its standard output and error
  std::vector<int> ports;              // it is up when each accepts on 127.0.0.1
};

// The running server's process id, or -1 when it exited or did not accept
// within ten seconds (it is stopped then).
pid_t launch_server(const ServerLaunch& launch);
// Ends the server and its process group and waits for it; pid becomes -1.
void stop_server(pid_t& pid);

// A new folder under the temporary directory named PREFIX-XXXXXX, with
// `mode`, or "" when it cannot be made.
std::string make_test_dir(const std::string& prefix, unsigned mode = 0700);
// Removes the folder and all below it; dir becomes "".
void remove_test_dir(std::string& dir);

std::string read_text_file(const std::string& path);
// Writes root/name, making the folders between (readable by everyone, so a
// server that drops its rights can still serve it).
bool write_served_file(const std::string& root, const std::string& name, const std::string& data,
                       bool executable = false);
