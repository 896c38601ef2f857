#pragma once
// Calls into code the browser does not trust to behave (plug-in libraries)
// go through here, so that a fault inside one ends that call and not the
// program.

// Runs fn(data). False when fn faulted (SIGSEGV, SIGBUS, SIGFPE or SIGILL
// while it ran): the call was cut off where it faulted, and whatever it
// was doing is left unfinished. *signal_out, when given, receives the
// signal (0 after a normal return).
bool guarded_call(void (*fn)(void*), void* data, int* signal_out = nullptr);
