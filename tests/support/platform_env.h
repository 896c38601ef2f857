#pragma once
// Starts the toolkit once per test program (offscreen in the test run) and
// gives each test program its own configuration folder.
void test_platform_init();
// A fresh, empty folder for this test (removed at program exit).
#include <string>
std::string test_temp_dir();
