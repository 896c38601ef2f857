/*
 * Makes files in the temporary folder and keeps one process-wide list of their paths, to which
 * temp_files_add also takes paths made elsewhere, so that a single call can delete them at exit.
 */
#include "load/temp_files.h"

#include <algorithm>
#include <cerrno>

#include "core/prefs.h"
#include "platform/files.h"

namespace {
std::vector<std::string>& list() {
  static std::vector<std::string> files;
  return files;
}
}  // namespace

std::string temp_directory() {
  std::string dir = prefs.temp_directory.empty() ? platform_temp_dir() : prefs.temp_directory;
  if (dir.empty()) dir = "/tmp/";
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

void temp_files_add(const std::string& path) {
  auto& files = list();
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
}

std::string temp_file_create(const std::string& prefix, const std::string& name) {
  size_t dot = name.rfind('.');
  std::string base = name.substr(0, dot), suffix = dot == std::string::npos ? "" : name.substr(dot);
  std::string dir = temp_directory();
  // With prefix "x" and name "a.pdf" the tries are xa.pdf, xa1.pdf, xa2.pdf; an error other than
  // EEXIST ends the loop, since another number would not cure it.
  for (int n = 0; n < 1000; ++n) {
    std::string path = dir + prefix + base + (n ? std::to_string(n) : "") + suffix;
    if (file_create_new(path)) {
      temp_files_add(path);
      return path;
    }
    if (platform_last_error() != EEXIST) break;
  }
  return std::string();
}

const std::vector<std::string>& temp_files() { return list(); }

void temp_files_delete_all() {
  if (prefs.delete_temp_files_on_exit)
    for (const std::string& f : list()) file_delete(f);
  // The list is emptied even when the files are kept.
  list().clear();
}
