#pragma once
// Sectioned "key=value" files: sections and keys match ignoring case, a
// missing key gives the default, writing creates the file, writing no
// value deletes the key, and every write replaces the file atomically.
#include <string>
#include <utility>
#include <vector>

std::string profile_read_text(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& default_value,
                              size_t size = 0 /* buffer size incl. NUL; 0: no cut */);
// The integer rule: leading decimal digits ("12abc" is 12), junk is 0, a
// missing key gives the default.
int profile_read_int(const std::string& file, const std::string& section, const std::string& key,
                     int default_value);
// A null value deletes the key; a null key deletes the whole section.
bool profile_write_text(const std::string& file, const std::string& section, const char* key,
                        const char* value);
// All key/value lines of a section in file order (lines without "=" have
// an empty value).
std::vector<std::pair<std::string, std::string>> profile_read_section(const std::string& file,
                                                                      const std::string& section);
bool profile_has_key(const std::string& file, const std::string& section, const std::string& key);

// Between begin and end, writes to `file` stay in memory and end writes the
// file once (nested pairs count).
void profile_batch_begin(const std::string& file);
void profile_batch_end(const std::string& file);
// Drops what was read, so the next read sees the file as it is now.
void profile_forget_cache();
