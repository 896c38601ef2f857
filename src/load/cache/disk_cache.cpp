/*
 * Keeps a table from document addresses to files on disk, filled from one writable main folder and
 * from read-only indexes named in the ini file, plus prefix mappings that turn addresses into
 * paths. All state sits in the single `cache` object: cache_init fills it, cache_shutdown saves or
 * clears it, and in between lookups answer from the table first and the mappings second. A new
 * copy starts outside the table with cache_new_entry and ends in exactly one of cache_commit,
 * which files it under its address, or cache_discard. Changes mark the index dirty, and a short
 * timer or the shutdown writes it out.
 */
#include "load/cache/disk_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <unordered_set>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "load/file/file_load.h"
#include "load/mime_types.h"
#include "load/request.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/timer.h"
#include "resources/string_ids.h"

namespace {

// Longer index lines are skipped whole when read; address_storable keeps addresses below half of
// this to leave space for the path and numbers.
constexpr size_t INDEX_LINE_LIMIT = 4095;
// An "F" line in full: the letter, address, size, last modified, expires, last use, type, path,
// use count, reserved.
constexpr size_t INDEX_FIELDS = 10;
constexpr uint32_t INDEX_WRITE_TIMER = 43971;
// Commits of one page (its pictures) arrive close together; the index is
// written once for all of them.
constexpr uint32_t INDEX_WRITE_DELAY_MS = 300;
constexpr uint32_t NAME_SPACE = 0x10000;  // four hex digits

struct Variable {
  std::string name;  // "$(NAME)"
  std::string value;
};

// An address starting with `prefix` is looked for in `directory`, with the rest of the address
// appended as it stands.
struct PrefixMapping {
  std::string prefix;
  std::string directory;
};

// Shutdown replaces the whole object with a fresh one, so cache_init can run again. `index` stays
// null when the cache is switched off, and table() then gives null.
struct CacheState {
  bool started = false;
  bool enabled = false;
  CacheIndex* index = nullptr;
  // Bytes of main entries only; read-only copies take nothing from the size limit. Whatever adds
  // or removes a main entry must adjust this too.
  uint64_t total = 0;
  std::string main_dir;  // ends with "/", empty for none
  int main_dir_fd = -1;  // its files are looked at by name in it, without a path walk
  std::vector<Variable> globals;
  // Filled for one read-only index at a time during cache_init and empty afterwards.
  std::vector<Variable> readonly_vars;
  std::vector<PrefixMapping> mappings;  // newest first
  bool index_dirty = false;
};

CacheState cache;

uint32_t now_seconds() { return uint32_t(std::time(nullptr)); }

KeyedTable* table() { return cache.index ? &cache.index->table : nullptr; }

CacheEntry* entry_at(int i) { return reinterpret_cast<CacheEntry*>(keyed_table_data(table(), i)); }

// Gives -1 both for an unknown address and when there is no table, so callers need no separate
// test.
int find_index(const std::string& address) {
  KeyedTable* t = table();
  return t ? keyed_table_find(t, address.c_str()) : -1;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A path that climbs out of the folder it is written under.
bool has_dot_dot_segment(const std::string& path) {
  // Whole segments are compared: "a/../b" and "a/.." match, while "a..b" and "..." do not.
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (path.compare(pos, end - pos, "..") == 0 && end - pos == 2) return true;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return false;
}

// The slash stays on the result, so "/c/gtr0001.TMP" gives "/c/" and can be compared directly with
// main_dir.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "gtr" + four hex digits + ".TMP", exactly.
bool is_cache_file_name(const std::string& name) {
  // 3 letters, 4 digits and 4 characters of ending make 11. Lower-case hex digits are accepted
  // too, although create_cache_file writes upper-case ones.
  if (name.size() != 11 || name.compare(0, 3, "gtr") != 0 || name.compare(7, 4, ".TMP") != 0) return false;
  for (size_t i = 3; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// A file this program may read as, or delete as, a main-cache copy: a
// plain file of a cache file's name directly in the main cache folder.
bool is_main_cache_file(const std::string& path, struct stat* st = nullptr) {
  // The folder is compared as text, so a path that spells the main folder differently is refused
  // even if it leads to the same place.
  if (cache.main_dir.empty() || folder_of(path) != cache.main_dir || !is_cache_file_name(name_of(path)))
    return false;
  struct stat s;
  // Links are not followed, so a symbolic link with a fitting name fails the plain-file test. The
  // lstat branch serves when the folder itself could not be opened.
  int found = cache.main_dir_fd >= 0 ? fstatat(cache.main_dir_fd, name_of(path).c_str(), &s, AT_SYMLINK_NOFOLLOW)
                                      : lstat(path.c_str(), &s);
  if (found != 0 || !S_ISREG(s.st_mode)) return false;
  if (st) *st = s;
  return true;
}

void delete_main_file(const std::string& path) {
  if (is_main_cache_file(path)) unlink(path.c_str());
}

// Replaces a variable only at the very start of the text; the first match wins, globals before the
// index's own, and the value is not expanded again. With $(CDROM1) as "/media/disc/",
// "$(CDROM1)/pages" becomes "/media/disc/pages". Text without a known variable comes back
// unchanged.
std::string expand_variables(const std::string& text) {
  for (const std::vector<Variable>* list : {&cache.globals, &cache.readonly_vars})
    for (const Variable& v : *list)
      if (starts_with(text, v.name)) {
        std::string rest = text.substr(v.name.size());
        // A value ends with "/" and so may the written rest begin with one.
        if (!v.value.empty() && v.value.back() == '/' && !rest.empty() && rest[0] == '/') rest.erase(0, 1);
        return v.value + rest;
      }
  return text;
}

// The mount table writes special characters as a backslash and three octal digits: "\040" is 32, a
// space. The extra step of 3 plus the loop's own skips all four characters.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out.push_back(char(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

void build_global_variables() {
  cache.globals.clear();
  std::string mounts;
  file_read_all("/proc/self/mounts", mounts, 1 << 20);
  int n = 0;
  // Numbers follow the order of the mount table, so which disc is $(CDROM1) depends on what else
  // is mounted.
  for (const std::string& root : cache_removable_mounts(mounts))
    cache.globals.push_back({"$(CDROM" + std::to_string(++n) + ")", root});
  std::string exe = startup.exe_dir.empty() ? platform_exe_dir() : startup.exe_dir;
  if (!exe.empty() && exe.back() != '/') exe += '/';
  cache.globals.push_back({"$(EXEDIR)", exe});
}

// Makes each missing folder along an absolute path, from the top down;
// new ones only their owner may enter.
void make_folders(const std::string& dir) {
  // Starts after the root slash and acts at each later one, so `dir` must end with "/": "/a/b/"
  // makes "/a" and then "/a/b". A failed mkdir goes unreported; the caller checks for the folder
  // afterwards.
  for (size_t pos = 1; pos < dir.size(); ++pos) {
    if (dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (!directory_exists(part)) mkdir(part.c_str(), 0700);
  }
}

// A folder someone else owns or may write into could hand us files we did
// not write; it is not used for copies.
bool folder_trusted(const std::string& dir) {
  struct stat st;
  // The final slash is cut off because lstat on a name ending in "/" would follow a symbolic link,
  // and a link has to be refused here.
  if (lstat(dir.substr(0, dir.size() - 1).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An empty result means no main cache: nothing new is stored, while read-only indexes and mappings
// still work.
std::string choose_main_directory() {
  std::string dir = prefs.cache_directory;
  if (dir.empty()) return {};
  dir = expand_variables(dir);
  // Never taken from wherever the program happened to be started.
  if (dir.empty() || dir[0] != '/' || has_dot_dot_segment(dir)) return {};
  if (dir.back() != '/') dir += '/';
  if (!directory_exists(dir)) make_folders(dir);
  if (!directory_exists(dir) || !folder_trusted(dir)) return {};
  return dir;
}

// Takes plain digits that fit 32 bits and leaves `out` untouched otherwise. UINT32_MAX has ten
// digits, so "4294967296" passes the length test and is turned away by value.
bool parse_number(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > UINT32_MAX) return false;
  out = uint32_t(v);
  return true;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < line.size() && fields.size() < INDEX_FIELDS) {
    size_t tab = line.find('\t', pos);
    size_t end = tab == std::string::npos ? line.size() : tab;
    // Empty fields are dropped, so a run of tabs acts as one separator and later fields move up.
    // That is why index_text must never write an empty field.
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  return fields;
}

void add_to_total(const CacheEntry* e) {
  if (e->main) cache.total += e->size;
}

// Turns one "F" line into a table entry. The use count and the reserved number may be absent and
// then count as 0; a malformed number or an unusable path drops the whole line.
void read_f_line(const std::vector<std::string>& f, bool main, const std::string& index_dir) {
  if (f.size() < 8) return;
  uint32_t size = 0, last_modified = 0, expires = 0, last_use = 0, uses = 0, reserved = 0;
  if (!parse_number(f[2], size) || !parse_number(f[3], last_modified) || !parse_number(f[4], expires) ||
      !parse_number(f[5], last_use))
    return;
  if (f.size() > 8 && !parse_number(f[8], uses)) return;
  if (f.size() > 9 && !parse_number(f[9], reserved)) return;
  // A written folder or a variable names the file; a bare name lies beside
  // the index.
  std::string path = f[7];
  if (path.find('/') != std::string::npos || starts_with(path, "$(")) path = expand_variables(path);
  if (!path.empty() && path[0] != '/') path = index_dir + path;
  if (path.find('\0') != std::string::npos) return;
  // A main copy must exist with exactly the recorded size, so a cut or replaced file is forgotten
  // here. Files of read-only indexes are not looked at yet, only kept from climbing out through
  // "..".
  if (main) {
    struct stat st;
    if (!is_main_cache_file(path, &st) || uint64_t(st.st_size) != size) return;
  } else {
    if (has_dot_dot_segment(path)) return;
  }
  // The first line for an address wins. As cache_init reads the main index first, its copies take
  // precedence over read-only ones.
  if (find_index(f[1]) >= 0) return;
  auto* e = new CacheEntry;
  e->size = size;
  e->path = path;
  e->type = intern_atom(f[6].c_str());
  e->last_modified = last_modified;
  e->expires = expires;
  e->last_use = last_use;
  e->main = main ? 1 : 0;
  e->use_count = uses;
  e->reserved = reserved;
  // A non-zero result means the table did not take the entry, so it is still ours to free.
  if (keyed_table_add(table(), f[1].c_str(), nullptr, reinterpret_cast<uintptr_t>(e)) != 0) {
    delete e;
    return;
  }
  add_to_total(e);
}

void read_index(const std::string& index_path, bool main) {
  std::string path = expand_variables(index_path);
  if (path.empty() || path[0] != '/') return;
  // Tested before opening, because opening something like a named pipe could block the start of
  // the program.
  if (file_kind(path) != FileKind::REGULAR) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string dir = folder_of(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > INDEX_LINE_LIMIT) continue;
    std::vector<std::string> f = split_fields(line);
    if (f.empty()) continue;
    if (f[0] == "F") {
      read_f_line(f, main, dir);
    } else if (f[0] == "R" && f.size() >= 3 && !main) {
      // Only the operator's read-only indexes map addresses onto folders;
      // this program never writes such lines into its own index.
      std::string target = expand_variables(f[2]);
      if (target.empty() || target[0] != '/' || has_dot_dot_segment(target)) continue;
      // Inserted at the front, so where prefixes overlap the line read last is tried first.
      cache.mappings.insert(cache.mappings.begin(), PrefixMapping{f[1], target});
    }
  }
}

// Drops main entries until `n` more bytes fit the limit, least used first and, among equals, the
// one unused for longest. With a limit of 100 KB (102400 bytes), 100000 stored and 5000 wanted,
// the sum of 105000 forces at least one out. Returns false once no main entry is left to drop and
// it still does not fit.
bool make_room(uint64_t n) {
  const uint64_t limit = uint64_t(prefs.cache_size_kb < 0 ? 0 : prefs.cache_size_kb) * 1024;
  while (cache.total + n > limit) {
    KeyedTable* t = table();
    int best = -1;
    for (int i = 0; t && i < keyed_table_count(t); ++i) {
      CacheEntry* e = entry_at(i);
      // Read-only entries are not part of the total, so dropping them would gain nothing.
      if (!e->main) continue;
      CacheEntry* b = best >= 0 ? entry_at(best) : nullptr;
      if (!b || e->use_count < b->use_count || (e->use_count == b->use_count && e->last_use < b->last_use))
        best = i;
    }
    if (best < 0) return false;
    CacheEntry* e = entry_at(best);
    delete_main_file(e->path);
    cache.total -= e->size;
    keyed_table_remove(t, best);
    delete e;
    // Only marked, not scheduled: the caller's index_changed or the shutdown does the writing.
    cache.index_dirty = true;
  }
  return true;
}

// The field order must stay in step with read_f_line. Read-only entries are left out, as they
// belong to their own indexes.
std::string index_text() {
  std::string out;
  KeyedTable* t = table();
  char numbers[64];
  for (int i = 0; t && i < keyed_table_count(t); ++i) {
    CacheEntry* e = entry_at(i);
    if (!e->main) continue;
    out += "F\t";
    out += keyed_table_key(t, i);
    std::snprintf(numbers, sizeof numbers, "\t%lu\t%lu\t%lu\t%lu\t", (unsigned long)e->size,
                  (unsigned long)e->last_modified, (unsigned long)e->expires, (unsigned long)e->last_use);
    out += numbers;
    out += e->type != NO_ATOM ? atom_text(e->type) : "application/octet-stream";
    out += '\t';
    out += e->path;
    std::snprintf(numbers, sizeof numbers, "\t%lu\t%lu\n", (unsigned long)e->use_count,
                  (unsigned long)e->reserved);
    out += numbers;
  }
  return out;
}

// Written beside the index and renamed over it, so a cut at any moment
// leaves either the old index or the new one.
void write_index() {
  cache.index_dirty = false;
  if (cache.main_dir.empty()) return;
  std::string final_path = cache.main_dir + MAIN_INDEX_NAME;
  std::string temp_path = final_path + ".new";
  // A leftover from an interrupted write has to go first, since O_EXCL refuses a name that exists.
  unlink(temp_path.c_str());
  int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = index_text();
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  // The data must reach the disk before the rename; otherwise a power cut could leave the final
  // name on an incomplete file.
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp_path.c_str(), final_path.c_str()) != 0) unlink(temp_path.c_str());
}

void index_timer_fired(Window window, uint32_t id) {
  // Stopping it here makes the timer one-shot; the next change starts it again.
  timer_stop(window, id);
  cache_write_index_now();
}

// Batches index writes through the timer. Without a hidden window or a timer to wait on, the index
// is written at once.
void index_changed() {
  cache.index_dirty = true;
  Window hidden = hidden_window();
  if (hidden == NO_WINDOW || !timer_start(hidden, INDEX_WRITE_TIMER, INDEX_WRITE_DELAY_MS, index_timer_fired))
    cache_write_index_now();
}

// For a main entry the file goes too and the total shrinks; a read-only entry merely leaves the
// table. The entry is freed, so pointers from cache_lookup to it end here.
void remove_at(int i) {
  CacheEntry* e = entry_at(i);
  if (e->main) {
    delete_main_file(e->path);
    cache.total -= e->size;
  }
  keyed_table_remove(table(), i);
  delete e;
}

// Makes a fresh cache file exclusively; its full path, or "".
std::string create_cache_file() {
  static std::mt19937 pick(std::random_device{}());
  // Begins at a random name and tries each of the 65536 once, wrapping round: after gtrFFFF.TMP
  // comes gtr0000.TMP.
  uint32_t start = pick() % NAME_SPACE;
  for (uint32_t k = 0; k < NAME_SPACE; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "gtr%04X.TMP", unsigned((start + k) % NAME_SPACE));
    std::string path = cache.main_dir + name;
    // Exclusive creation claims the name at once. The empty file stays behind as the claim until
    // the writer opens it by path.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    // A name already taken is worth another try; a full disk or a missing permission would fail
    // the same way for each remaining name.
    if (errno != EEXIST) return {};
  }
  return {};
}

// Tabs and line ends would break the index line, and a zero byte would cut the key, which is
// handed over as a C string. The explicit length 4 is needed to get that zero byte into the search
// set.
bool address_storable(const std::string& address) {
  return !address.empty() && address.size() < INDEX_LINE_LIMIT / 2 &&
         address.find_first_of(std::string("\t\r\n\0", 4)) == std::string::npos;
}

// Removes cache files no entry names, such as those of a run that ended before its commits were
// indexed. It must run while the table is still filled, or each cache file would look unnamed.
void delete_unnamed_cache_files() {
  if (cache.main_dir.empty()) return;
  std::unordered_set<std::string> names;
  KeyedTable* t = table();
  for (int i = 0; t && i < keyed_table_count(t); ++i)
    if (entry_at(i)->main) names.insert(entry_at(i)->path);
  if (DIR* dir = opendir(cache.main_dir.c_str())) {
    while (dirent* d = readdir(dir)) {
      std::string path = cache.main_dir + d->d_name;
      if (!is_cache_file_name(d->d_name) || !is_main_cache_file(path)) continue;
      if (!names.count(path)) unlink(path.c_str());
    }
    closedir(dir);
  }
}

// Slashes pass unchanged so the folders survive: "/a b%" becomes "/a%20b%25". Bytes from 0x7f up
// are escaped one by one.
std::string escape_path_for_url(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c <= ' ' || c >= 0x7f || c == '%' || c == '#' || c == '?' || c == ':' || c == '|') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

// Picks mount points by file system type or by lying under the usual folders for removable media,
// in table order and ending with "/". The line "/dev/sr0 /media/My\040Disc iso9660 ro 0 0" gives
// "/media/My Disc/".
std::vector<std::string> cache_removable_mounts(const std::string& mounts_text) {
  std::vector<std::string> roots;
  size_t pos = 0;
  while (pos < mounts_text.size()) {
    size_t nl = mounts_text.find('\n', pos);
    std::string line = mounts_text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? mounts_text.size() : nl + 1;
    std::vector<std::string> f;
    size_t p = 0;
    while (p < line.size() && f.size() < 3) {
      size_t sp = line.find(' ', p);
      f.push_back(line.substr(p, sp == std::string::npos ? std::string::npos : sp - p));
      if (sp == std::string::npos) break;
      p = sp + 1;
    }
    if (f.size() < 3) continue;
    // Decoded before the tests below, so they and the result use the real path.
    std::string point = unescape_mount_field(f[1]);
    bool removable = f[2] == "iso9660" || f[2] == "udf" || starts_with(point, "/media/") ||
                     starts_with(point, "/run/media/");
    if (!removable || point.empty() || point[0] != '/') continue;
    if (point.back() != '/') point += '/';
    roots.push_back(point);
  }
  return roots;
}

// An absolute path supplies the third slash itself.
std::string cache_file_url(const std::string& path) { return "file://" + escape_path_for_url(path); }

void cache_init() {
  if (cache.started) return;
  cache.started = true;
  cache.total = 0;
  cache.enabled = prefs.enable_disk_cache;
  if (!cache.enabled) return;
  cache.index = new CacheIndex;
  keyed_table_init(&cache.index->table);
  // The variables come first because the configured cache directory may begin with one.
  build_global_variables();
  cache.main_dir = choose_main_directory();
  if (!cache.main_dir.empty())
    cache.main_dir_fd = open(cache.main_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!cache.main_dir.empty()) read_index(cache.main_dir + MAIN_INDEX_NAME, true);
  // Each key here names another ini section holding that index's variables, and its value is the
  // path of the index. The list is cleared on each round so one index cannot use another's
  // variables.
  for (const auto& [name, index_path] : profile_read_section(ini_path, "DiskCaches")) {
    cache.readonly_vars.clear();
    for (const auto& [var, value] : profile_read_section(ini_path, name)) {
      std::string v = value;
      cache.readonly_vars.push_back({"$(" + var + ")", v});
    }
    read_index(index_path, false);
  }
  cache.readonly_vars.clear();
  // Brings the cache under the limit when that was lowered since the last run.
  make_room(0);
  // Nothing needs writing yet: lines of entries just dropped would fail the file check at the next
  // start.
  cache.index_dirty = false;
}

void cache_shutdown() {
  if (!cache.started) return;
  Window hidden = hidden_window();
  // Stopped first so it cannot fire once the table is gone.
  if (hidden != NO_WINDOW) timer_stop(hidden, INDEX_WRITE_TIMER);
  if (cache.enabled && cache.index) {
    KeyedTable* t = table();
    if (prefs.cache_clear_on_exit) {
      // Counts down so that removals do not shift entries still to be visited.
      for (int i = keyed_table_count(t) - 1; i >= 0; --i)
        if (entry_at(i)->main) remove_at(i);
      if (!cache.main_dir.empty()) unlink((cache.main_dir + MAIN_INDEX_NAME).c_str());
    } else {
      write_index();
      delete_unnamed_cache_files();
    }
    // Frees the entries in memory only; their files stay for the next run.
    for (int i = 0; i < keyed_table_count(t); ++i) delete entry_at(i);
    keyed_table_destroy(t);
    delete cache.index;
  }
  if (cache.main_dir_fd >= 0) close(cache.main_dir_fd);
  cache = CacheState{};
}

bool cache_enabled() { return cache.started && cache.enabled && cache.index; }

uint64_t cache_total() { return cache.total; }

const std::string& cache_main_directory() { return cache.main_dir; }

// The out parameters may be null and keep their old values on a miss. The entry still belongs to
// the table, so callers must not free it.
CacheEntry* cache_lookup(const std::string& address, Atom* type, uint32_t* size, std::string* path) {
  int i = find_index(address);
  if (i < 0) return nullptr;
  CacheEntry* e = entry_at(i);
  if (type) *type = e->type;
  if (size) *size = e->size;
  if (path) *path = e->path;
  return e;
}

bool cache_has(const std::string& address) { return cache_enabled() && find_index(address) >= 0; }

std::string cache_mapped_path(const std::string& address) {
  if (!cache_enabled()) return {};
  // The first matching prefix decides, even when its rest is then refused. Whether the file exists
  // is not checked here. Folder and rest are simply joined: prefix "h/docs" with folder "/cd/docs"
  // turns "h/docs/a.html" into "/cd/docs/a.html".
  for (const PrefixMapping& m : cache.mappings) {
    if (!starts_with(address, m.prefix)) continue;
    std::string rest = address.substr(m.prefix.size());
    // The address picks a file inside the mapped folder, never above it.
    if (has_dot_dot_segment(rest) || rest.find('\0') != std::string::npos) return {};
    return m.directory + rest;
  }
  return {};
}

// Gives a file URL for a local copy, or the address itself when there is none, so the result can
// be used either way.
std::string cache_local_copy(const std::string& address, Atom* type, uint32_t* size, std::string* path) {
  if (CacheEntry* e = cache_enabled() ? cache_lookup(address, type, size, path) : nullptr) {
    // Use counts of read-only entries are never saved, so counting them would serve nothing.
    if (e->main) cache_touch(e);
    return cache_file_url(e->path);
  }
  std::string mapped = cache_mapped_path(address);
  if (!mapped.empty()) {
    if (type) *type = type_from_name(mapped.c_str()).type;
    if (size) {
      // A missing, empty or over-large file is reported as size 0.
      long long s = file_size(mapped);
      *size = s > 0 && s <= UINT32_MAX ? uint32_t(s) : 0;
    }
    if (path) *path = mapped;
    return cache_file_url(mapped);
  }
  return address;
}

void cache_remove(const std::string& address) {
  int i = find_index(address);
  if (i < 0) return;
  // Read before remove_at frees the entry.
  bool main = entry_at(i)->main;
  remove_at(i);
  if (main) index_changed();
}

// Gives an entry with an empty file claimed for it, or null when the document cannot be stored.
// The caller owns it until cache_commit or cache_discard; until then it is in neither the table
// nor the total, and lookups do not see it.
CacheEntry* cache_new_entry(const std::string& address, Atom type, uint32_t expected_size) {
  if (!cache_enabled() || cache.main_dir.empty() || !address_storable(address)) return nullptr;
  int i = find_index(address);
  // An address with a read-only copy keeps it; no main copy is made beside it.
  if (i >= 0 && !entry_at(i)->main) return nullptr;
  if (!make_room(expected_size)) return nullptr;
  std::string path = create_cache_file();
  if (path.empty()) return nullptr;
  auto* e = new CacheEntry;
  // Holds the announced length for now. The CacheWriter compares it with the bytes it wrote,
  // unless it is 0.
  e->size = expected_size;
  e->type = type;
  e->path = path;
  e->main = 1;
  return e;
}

// For entries outside the table only; one still listed there would leave a dangling pointer, so
// those go through remove_at.
void cache_discard(CacheEntry* entry) {
  if (!entry) return;
  delete_main_file(entry->path);
  delete entry;
}

// Takes ownership whatever the outcome. The file must be closed by now, as its size on disk
// replaces the announced one; an empty file or one beyond 32 bits is discarded.
void cache_commit(CacheEntry* entry, const std::string& address) {
  if (!entry) return;
  struct stat st;
  if (!cache_enabled() || !is_main_cache_file(entry->path, &st) || st.st_size <= 0 ||
      uint64_t(st.st_size) > UINT32_MAX) {
    cache_discard(entry);
    return;
  }
  entry->size = uint32_t(st.st_size);
  // Just fetched, so it counts as checked for this session under VERIFY_ONCE_PER_SESSION. The
  // index does not store this mark.
  entry->verified = true;
  if (entry->last_use == 0) entry->last_use = now_seconds();
  int old = find_index(address);
  // The previous copy goes with its file and its share of the total before the new one takes the
  // same key.
  if (old >= 0) remove_at(old);
  // Room was made for the announced size; a body without one may have
  // grown past the limit.
  cache.total += entry->size;
  if (keyed_table_add(table(), address.c_str(), nullptr, reinterpret_cast<uintptr_t>(entry)) != 0) {
    cache.total -= entry->size;
    cache_discard(entry);
    return;
  }
  // The new copy itself is the last to go when others must make room.
  uint32_t uses = entry->use_count;
  entry->use_count = UINT32_MAX;
  make_room(0);
  entry->use_count = uses;
  if (cache.total > uint64_t(prefs.cache_size_kb < 0 ? 0 : prefs.cache_size_kb) * 1024) cache_remove(address);
  index_changed();
}

// The count stops at its maximum instead of wrapping to 0, which would make the entry first in
// line for make_room. No timer is started, so a hit alone causes no disk write; the new numbers go
// out with the next index write.
void cache_touch(CacheEntry* entry) {
  if (!entry) return;
  if (entry->use_count < UINT32_MAX) ++entry->use_count;
  entry->last_use = now_seconds();
  if (entry->main) cache.index_dirty = true;
}

// Decides whether a request may be answered without asking the server. Reloads, POST and HEAD go
// past the cache. Read-only copies and mapped folders qualify under each verify policy, while a
// main copy needs the policy, the request's REQ_CACHE_OK or an earlier check in this session.
bool cache_may_serve(Request* request) {
  if (!cache_enabled() || !request || !request->target || (request->flags & REQ_RELOAD)) return false;
  if (request->method == METHOD_POST || request->method == METHOD_HEAD) return false;
  const std::string& address = request->target->address;
  if (CacheEntry* e = cache_lookup(address)) {
    return !e->main || prefs.cache_verify_policy == VERIFY_NEVER || (request->flags & REQ_CACHE_OK) ||
           (prefs.cache_verify_policy == VERIFY_ONCE_PER_SESSION && e->verified);
  }
  return !cache_mapped_path(address).empty();
}

void cache_write_index_now() {
  if (cache_enabled() && cache.index_dirty) write_index();
}

// The first step picks the file and opens it; later states go straight to the file loader, which
// carries on with the same FileLoad in frame->work.
int32_t dcache_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  if (state != STEP_START) return file_load_step(window, state, data);
  Request* r = frame->request;
  if (!r || !r->target) {
    *frame->result = LOAD_FAILED;
    return STEP_DONE;
  }
  r->flags |= REQ_FROM_CACHE;
  if (!frame->work) frame->work = new FileLoad;
  auto* load = static_cast<FileLoad*>(frame->work);
  const std::string& address = r->target->address;
  CacheEntry* e = cache_enabled() ? cache_lookup(address) : nullptr;
  // A main file may have disappeared since the index was read, so it is checked again. If it is
  // gone, the mappings get a try before the load ends as not found.
  if (e && (!e->main || is_main_cache_file(e->path))) {
    cache_touch(e);
    load->cache_path = e->path;
    load->cache_type = e->type;
    // The field is signed, so sizes above INT32_MAX are capped there.
    load->cache_size = int32_t(std::min<uint32_t>(e->size, INT32_MAX));
  } else {
    load->cache_path = cache_mapped_path(address);
    load->cache_type = type_from_name(load->cache_path.c_str()).type;
    load->cache_size = 0;
  }
  if (load->cache_path.empty()) {
    report_error(window, TXT_NOT_FOUND, address.c_str());
    *frame->result = LOAD_NOT_FOUND;
    return STEP_DONE;
  }
  return file_open_and_send(window, frame, true);
}
