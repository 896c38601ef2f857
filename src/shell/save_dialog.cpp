#include "shell/save_dialog.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/task.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "shell/lockdown.h"
#include "resources/strings.h"

namespace {

bool remembered = false;
std::string folder_memory;
int filter_memory = 1;

void remember_defaults() {
  if (remembered) return;
  remembered = true;
  folder_memory = prefs.temp_directory.empty() ? platform_temp_dir() : prefs.temp_directory;
  if (!folder_memory.empty() && folder_memory.back() != '/' && folder_memory.back() != '\\') folder_memory += '/';
  filter_memory = 1;
}

int filter_text_of(int kind) {
  switch (kind) {
    case SAVE_FILTER_ALL: return TXT_FILTER_ALL;
    case SAVE_FILTER_HTML_TEXT: return TXT_FILTER_HTML_TEXT;
    case SAVE_FILTER_GIF: return TXT_FILTER_GIF;
    case SAVE_FILTER_JPEG: return TXT_FILTER_JPEG;
    case SAVE_FILTER_AU: return TXT_FILTER_AU;
    case SAVE_FILTER_AIFF: return TXT_FILTER_AIFF;
    case SAVE_FILTER_TEXT: return TXT_FILTER_TEXT;
    default: return TXT_FILTER_HTML_FILES;
  }
}

// Filter lists end with an empty description; their length is found by
// walking them, within a bound no list comes near.
size_t filter_list_length(const char* text) {
  constexpr size_t BOUND = 4096;
  size_t i = 0;
  bool description = true;
  while (i < BOUND) {
    size_t n = strnlen(text + i, BOUND - i);
    if (description && n == 0) break;
    i += n + 1;
    description = !description;
  }
  return i < BOUND ? i : BOUND;
}

// The folder as the file system resolves it (links followed as far as
// they exist), without a trailing separator.
std::filesystem::path resolved(std::filesystem::path p) {
  std::error_code ec;
  // A link whose target does not exist yet would still be written through.
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)); ++hops) {
    std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  std::filesystem::path r = std::filesystem::weakly_canonical(p, ec);
  if (ec) r = p.lexically_normal();
  if (r.has_filename() || r == r.root_path()) return r;
  return r.parent_path();
}

bool inside(const std::filesystem::path& p, const std::string& folder) {
  if (folder.empty()) return false;
  std::filesystem::path f = resolved(folder);
  auto pi = p.begin(), fi = f.begin();
  for (; fi != f.end(); ++fi, ++pi)
    if (pi == p.end() || *pi != *fi) return false;
  return true;
}

}  // namespace

bool save_path_allowed(const std::string& path) {
  std::filesystem::path p(path);
  std::string leaf = p.filename().string();
  if (leaf.empty() || leaf[0] == '.') return false;
  // Both the place as written and where a link there leads.
  for (const std::filesystem::path& place : {resolved(p.parent_path()) / leaf, resolved(p)})
    for (const std::string& own : {startup.config_dir, startup.exe_dir})
      if (inside(place, own)) return false;
  std::string target = resolved(p).filename().string();
  return target.empty() || target[0] != '.';
}

const std::string& last_save_folder() {
  remember_defaults();
  return folder_memory;
}

int last_save_filter() {
  remember_defaults();
  return filter_memory;
}

void save_dialog_forget() { remembered = false; }

int save_file_dialog(Window owner, const char* folder, std::string& name, int filter_kind, const char* title) {
  remember_defaults();
  if (!set_windows_enabled(0, 1)) return -1;

  if (folder && *folder) folder_memory = folder;
  SaveFileRequest request;
  request.owner = owner;
  request.title = title ? title : "";
  const char* list = text_of(filter_text_of(filter_kind));
  request.filters = file_filters_from_text(list, filter_list_length(list));
  request.filter = (filter_kind >= SAVE_FILTER_GIF && filter_kind <= SAVE_FILTER_TEXT) ? 1 : filter_memory;
  request.folder = folder_memory;
  request.name = name.substr(0, SAVE_NAME_SIZE - 1);
  request.max_path = SAVE_NAME_SIZE - 1;
  // The operator's one folder for saved files; one that is not there
  // allows no saving at all rather than any folder.
  std::string confined = prefs_terminal_key("Save_Directory", "", PREF_TEXT_PATH);
  if (!confined.empty()) {
    if (!directory_exists(confined)) {
      prefs_note_bad_value("Save_Directory", confined, "no folder of that name, so nothing can be saved");
      report_error(nullptr, TXT_JOIN, ("Files cannot be saved: the folder " + confined + " is not there.").c_str());
      set_windows_enabled(1, 1);
      return -1;
    }
    request.folder = confined;
    request.confine_to = confined;
  }
  // On a locked-down terminal the dialog is no file manager for the public.
  request.read_only = !exit_allowed() || is_system_shell();

  bool chosen;
  // Nothing the public types here may overwrite the program's own files.
  while ((chosen = file_dialog_save(request)) && !save_path_allowed(request.name)) beep();
  set_windows_enabled(1, 1);
  if (!chosen) return -1;

  name = request.name;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos && confined.empty()) folder_memory = name.substr(0, slash + 1);
  filter_memory = request.filter;
  return request.filter;
}
