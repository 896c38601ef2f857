#include "platform/registry.h"

#include "platform/files.h"
#include "platform/profile.h"

std::string registry_file_path() {
  std::string dir = platform_config_dir();
  return dir.empty() ? std::string() : dir + "registry.ini";
}

RegistryResult registry_read_value(const std::string& key_path, const std::string& name, std::string* value) {
  std::string file = registry_file_path();
  if (file.empty() || !file_readable(file)) return REGISTRY_NO_KEY;
  // A key with no values cannot be told from a missing one in this file
  // format; both mean nobody registered anything there.
  if (profile_read_section(file, key_path).empty()) return REGISTRY_NO_KEY;
  if (!profile_has_key(file, key_path, name)) return REGISTRY_NO_VALUE;
  std::string text = profile_read_text(file, key_path, name, std::string());
  if (value) *value = text;
  return REGISTRY_OK;
}
