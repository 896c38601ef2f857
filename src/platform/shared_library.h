#pragma once
// Libraries opened while the program runs (the security modules).
#include <string>

struct SharedLibrary;

// Opens the library at `path`, an absolute path (nothing is searched for);
// null on failure, with the loader's reason in *error.
SharedLibrary* library_open(const std::string& path, std::string* error = nullptr);
// The address of an exported name, or null.
void* library_symbol(SharedLibrary* library, const char* name);
void library_close(SharedLibrary* library);
