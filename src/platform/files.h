#pragma once
// Folders and files the program needs from the system.
#include <string>

// The configuration folder ($XDG_CONFIG_HOME/tarvo, else ~/.config/tarvo),
// created when missing; ends with "/". Empty when it cannot be made.
std::string platform_config_dir();
// The folder of the running program, ending with "/".
std::string platform_exe_dir();
// Overrides both for tests and tools.
void platform_set_exe_dir(const std::string& dir);
std::string platform_temp_dir();  // ends with "/"
// The folder for what the program leaves for its operator (the log):
// $XDG_STATE_HOME/tarvo, else ~/.local/state/tarvo, created when missing;
// ends with "/". Empty when it cannot be made.
std::string platform_state_dir();
// Per-user runtime folder for sockets and locks ($XDG_RUNTIME_DIR or /tmp).
std::string platform_runtime_dir();

// What a path names. A path holding a NUL names nothing (a "%00" in an
// address must not shorten it to another file).
enum class FileKind { MISSING, REGULAR, DIRECTORY, OTHER };
FileKind file_kind(const std::string& path);
bool file_exists(const std::string& path);
// A plain file whose owner may write it (its mode bits, whoever we are).
bool file_owner_writable(const std::string& path);
bool file_readable(const std::string& path);
bool directory_exists(const std::string& path);
// Makes a folder only its owner may enter (0700); false when it cannot.
bool directory_create_private(const std::string& path);
// Copies src to dst unless dst exists; false when nothing was copied.
bool file_copy_no_overwrite(const std::string& src, const std::string& dst);
// Makes the file writable by its owner.
bool file_clear_readonly(const std::string& path);
bool file_create_empty(const std::string& path);
// Makes a new empty file that only its owner may read; false when the name
// is taken already (also by a link) or the file cannot be made.
bool file_create_new(const std::string& path);
bool file_delete(const std::string& path);
// Makes a new file only its owner may read, holding `data`; fails when
// anything (a file, a link) already has that name.
bool file_create_exclusive(const std::string& path, const std::string& data);
// Reads at most `limit` bytes of a plain file of our own user that is not
// a link; false for anything else.
bool file_read_own_plain(const std::string& path, std::string& out, size_t limit);
bool file_read_all(const std::string& path, std::string& out, size_t limit = size_t(-1));
// Written whole or not at all: through "PATH.tmpPID" and a rename.
bool file_write_all(const std::string& path, const std::string& data);
// Appends to a file (made when missing) in one write, so lines of two
// writers never interleave; false when the file cannot be written.
bool file_append(const std::string& path, const std::string& data);
// The size of a file in bytes, -1 when it does not exist.
long long file_size(const std::string& path);
// Renames over an existing file.
bool file_rename(const std::string& from, const std::string& to);
// Removes the "NAME.tmpPID" files of file_write_all in `folder` that a
// process which is gone left behind (a kill in mid-write); the number of
// files removed.
int file_remove_stale_temps(const std::string& folder);
// Makes a new empty file only its owner may read, named `prefix` and a
// unique part, in `folder` (ending with "/"); its path, or empty.
std::string temp_file_create_unique(const std::string& folder, const std::string& prefix);
// Last system error code (errno).
unsigned long platform_last_error();
