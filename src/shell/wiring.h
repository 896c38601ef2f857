#pragma once
// The one place where the layers are joined: every hook table a lower
// layer declares is filled here, in one order, before anything runs.
#include "load/load_hooks.h"

// Fills every table; the first call does the work, later calls nothing
// (the program and every test program call it once at start).
void wire_subsystems();
// The load path's table as the program runs it (tests put it back with
// this after replacing entries).
LoadHooks wired_load_hooks();
