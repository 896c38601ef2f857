#pragma once
// The per-user registry of other programs' settings. Here it is the file
// registry.ini in the configuration folder: a key path is a section name
// (backslashes and all) and a named value is a key of that section.
#include <string>

enum RegistryResult : int {
  REGISTRY_OK = 0,        // the value was read (it may be empty)
  REGISTRY_NO_KEY = 1,    // no such key: the file or the section is missing
  REGISTRY_NO_VALUE = 2,  // the key exists, the value does not
};

// Reads value `name` of key `key_path` of the current user.
RegistryResult registry_read_value(const std::string& key_path, const std::string& name, std::string* value);

// The file behind it (for tests and administrators).
std::string registry_file_path();
