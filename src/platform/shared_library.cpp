#include "platform/shared_library.h"

#include <dlfcn.h>

struct SharedLibrary {
  void* handle;
};

SharedLibrary* library_open(const std::string& path, std::string* error) {
  if (path.empty() || path[0] != '/') {
    if (error) *error = "not an absolute path";
    return nullptr;
  }
  // Every symbol is bound now, so a library that lacks one fails here and
  // not in the middle of a later call; its names stay its own.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    if (error) *error = why ? why : "cannot be opened";
    return nullptr;
  }
  return new SharedLibrary{handle};
}

void* library_symbol(SharedLibrary* library, const char* name) {
  if (!library || !name) return nullptr;
  dlerror();
  return dlsym(library->handle, name);
}

void library_close(SharedLibrary* library) {
  if (!library) return;
  dlclose(library->handle);
  delete library;
}
