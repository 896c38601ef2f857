#pragma once
#include <functional>
#include <string>

// Starts the toolkit once per test program (offscreen in the test run) and
// gives each test program its own configuration folder.
void test_platform_init();
// A fresh, empty folder for this test (removed at program exit).
std::string test_temp_dir();
// Runs the toolkit's events and the Tasks, as the program's loop does,
// until `done` holds or `ms` have passed; whether it holds.
bool pump_until(const std::function<bool()>& done, int ms = 20000);
