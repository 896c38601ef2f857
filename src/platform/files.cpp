/*
 * Wraps POSIX file calls for the rest of the program and finds its standard folders. Folder
 * lookups return paths that end in a slash, so callers can append a name directly. Failures come
 * back as false, an empty string or -1, with errno left as the source of detail. file_write_all
 * and file_remove_stale_temps share a naming rule, ".tmp" plus the writer's process id, so a
 * change to one must be made in the other.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
// Empty means no override; otherwise it ends in a slash.
std::string exe_dir_override;

std::string with_slash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Creates each level in turn: /a/b/c tries /a/, /a/b/ and /a/b/c. EEXIST is accepted at each step,
// even where a plain file has the name, so the final check confirms that a folder is really there.
bool make_dirs(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i < path.size(); ++i) {
    partial += path[i];
    if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return directory_exists(path);
}

// The program's folder under an XDG base folder: the variable's value, else
// the given folder under the home folder.
std::string xdg_program_dir(const char* variable, const char* under_home) {
  // A variable that is set but empty counts as unset. With no usable HOME either, or if the folder
  // cannot be made, the result is an empty string.
  std::string base;
  const char* xdg = getenv(variable);
  if (xdg && *xdg) base = xdg;
  else if (const char* home = getenv("HOME"); home && *home) base = std::string(home) + under_home;
  else return std::string();
  std::string dir = with_slash(base) + "tarvo";
  if (!make_dirs(dir)) return std::string();
  return with_slash(dir);
}
}  // namespace

std::string platform_config_dir() { return xdg_program_dir("XDG_CONFIG_HOME", "/.config"); }

std::string platform_state_dir() { return xdg_program_dir("XDG_STATE_HOME", "/.local/state"); }

std::string platform_exe_dir() {
  if (!exe_dir_override.empty()) return exe_dir_override;
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// An empty string removes the override; passed through with_slash it would become "/" instead.
void platform_set_exe_dir(const std::string& dir) { exe_dir_override = dir.empty() ? dir : with_slash(dir); }

std::string platform_temp_dir() {
  const char* t = getenv("TMPDIR");
  return with_slash(t && *t ? t : "/tmp");
}

std::string platform_runtime_dir() {
  const char* r = getenv("XDG_RUNTIME_DIR");
  if (r && *r && directory_exists(r)) return with_slash(r);
  return platform_temp_dir();
}

// stat follows links, so a dangling link counts as missing, while a folder counts as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool file_readable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// c_str() would end at an embedded NUL and test a different, shorter path, so such names are
// reported missing. Any stat failure, such as a parent that may not be searched, also gives
// MISSING.
FileKind file_kind(const std::string& path) {
  struct stat st;
  if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0) return FileKind::MISSING;
  if (S_ISREG(st.st_mode)) return FileKind::REGULAR;
  if (S_ISDIR(st.st_mode)) return FileKind::DIRECTORY;
  return FileKind::OTHER;
}

// Looks only at the owner's write bit in the mode, not at whether this process may write.
bool file_owner_writable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR);
}

bool directory_exists(const std::string& path) { return file_kind(path) == FileKind::DIRECTORY; }

// O_EXCL makes an existing destination fail in the same step that creates it, leaving no gap
// between check and creation. It also means the file unlinked after an error is one this call
// made.
bool file_copy_no_overwrite(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the rest is offered again from the new offset.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  close(in);
  // Some write errors are reported only at close, so its result counts too.
  if (close(out) != 0) ok = false;
  if (!ok) unlink(dst.c_str());
  return ok;
}

// Adds the owner's write bit and keeps the others: 0444 becomes 0644.
bool file_clear_readonly(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

// With neither O_EXCL nor O_TRUNC, a file already there keeps its contents and the call still
// succeeds.
bool file_create_empty(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool file_create_new(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool file_delete(const std::string& path) { return unlink(path.c_str()) == 0; }

// Either the whole of data is stored in a new file or, after an error, the partial file is
// removed. A name already taken, even by a link, fails before anything is written.
bool file_create_exclusive(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = close(fd) == 0 && done == data.size();
  if (!ok) unlink(path.c_str());
  return ok;
}

// Succeeds only for a regular file owned by the current user and not reached through a final link.
// The checks use the open descriptor, so they apply to the very file that is read. O_NONBLOCK
// keeps the open from hanging on a pipe that has no writer.
bool file_read_own_plain(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid();
  char buf[65536];
  while (ok && out.size() < limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // Input past the limit is dropped without an error: with a limit of 100000, a first block of
    // 65536 leaves room for 34464 more.
    out.append(buf, std::min(size_t(n), limit - out.size()));
  }
  close(fd);
  return ok;
}

// folder is joined as it stands, so it needs its own trailing slash. mkstemp creates the file as
// it picks the name, which reserves it; the caller must delete the file. Failure gives an empty
// string.
std::string temp_file_create_unique(const std::string& folder, const std::string& prefix) {
  std::string pattern = folder + prefix + "XXXXXX";
  if (pattern.find('\0') != std::string::npos) return {};
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return {};
  close(fd);
  return std::string(name.data());
}

bool file_read_all(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // out never exceeds limit, so the subtraction cannot wrap. A cut file still returns true.
    if (out.size() + n > limit) {
      out.append(buf, limit - out.size());
      break;
    }
    out.append(buf, n);
  }
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Writes a neighbouring temporary file and renames it over the target, so readers see the old
// contents or the new, never a half-written file. Being in the same folder keeps the rename within
// one file system.
bool file_write_all(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // The call stands left of && so that it runs even after an earlier failure; fclose in particular
  // must always run. fsync precedes the rename so that the new name does not reach the disk ahead
  // of its data.
  ok = (fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (fclose(f) == 0) && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// O_APPEND places each write at the current end of the file. After a failure, bytes already
// appended stay there.
bool file_append(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t off = 0; off < data.size();) {
    ssize_t w = write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    off += size_t(w);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

long long file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return (long long)st.st_size;
}

bool file_rename(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

// Removes files left by writers that have ended: page.htm.tmp1234 goes if no process 1234 exists.
// Names with nothing before .tmp, or anything but digits after it, are left alone.
int file_remove_stale_temps(const std::string& folder) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return 0;
  int removed = 0;
  std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at == 0 || at + 4 == name.size()) continue;
    std::string digits = name.substr(at + 4);
    // Nine digits at most keeps the number within a 32-bit pid_t.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    // Signal 0 sends nothing and only tests for the process. Only ESRCH shows that it is gone; a
    // refusal for lack of permission means it still runs.
    pid_t pid = pid_t(std::atol(digits.c_str()));
    // A writer that still runs (another tool on the same folder) keeps its file.
    if (pid == getpid() || (pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH))) continue;
    if (file_kind(dir + name) == FileKind::REGULAR && unlink((dir + name).c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

// Meaningful only straight after a failed call, since later calls may overwrite errno.
unsigned long platform_last_error() { return (unsigned long)errno; }

// Makes one level only, and fails if the name is already taken.
bool directory_create_private(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }
