/*
 * Reads and edits settings files made of [section] headers and key=value lines. Each file is held
 * as a list of lines, so comments, blank lines and order survive an edit. Every access goes
 * through load, which refreshes the cached lines if needed; find_section and key_of then search
 * them, and writers change them in place and call save. Between profile_batch_begin and
 * profile_batch_end edits stay in memory and are written once. Cache and batches are keyed by the
 * path as spelled, so a caller must use one spelling for a file.
 */
#include "platform/profile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "platform/files.h"

namespace {

// A parsed file is kept between calls and re-read only when the file on
// disk changes, so reading a hundred keys does not parse it a hundred times.
struct Parsed {
  std::vector<std::string> lines;
  bool trailing_newline = true;
  // Modification time, size and inode together tell whether the disk file changed; the inode also
  // catches a file replaced by renaming another over it.
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
  bool exists = false;
};

std::map<std::string, Parsed> cache;
// Depth of open batches per file; an entry exists only while one is open.
std::map<std::string, int> batches;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool same_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

Parsed& load(const std::string& file) {
  Parsed& p = cache[file];
  struct stat st;
  bool exists = stat(file.c_str(), &st) == 0;
  // During a batch the lines may hold edits not yet on disk, so a change to the file must not
  // cause them to be read over.
  if (batches.count(file) && (p.exists || !p.lines.empty())) return p;
  if (exists == p.exists && (!exists || (st.st_size == p.size && st.st_ino == p.inode &&
                                         st.st_mtim.tv_sec == p.mtime.tv_sec &&
                                         st.st_mtim.tv_nsec == p.mtime.tv_nsec)))
    return p;
  p = Parsed{};
  p.exists = exists;
  if (!exists) return p;
  p.size = st.st_size;
  p.inode = st.st_ino;
  p.mtime = st.st_mtim;
  std::string data;
  // A preferences file is small; a runaway one is read only in part.
  if (!file_read_all(file, data, 16u << 20)) return p;
  // Lines end with LF, CR LF or CR alone, whatever edited the file.
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      p.lines.push_back(data.substr(start));
      p.trailing_newline = false;
      break;
    }
    p.lines.push_back(data.substr(start, end - start));
    // CR LF counts as one line end: in "a\r\nb" the end is at 1 and the next line starts at 3, so
    // no empty line appears between them.
    start = end + (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n' ? 2 : 1);
  }
  return p;
}

// Section header name of a line, or false when the line is no header.
bool section_of(const std::string& line, std::string& name) {
  // Text after the bracket is ignored: "[ Main ] x" names the section "Main".
  std::string t = trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = trim(t.substr(1, close - 1));
  return true;
}

bool key_of(const std::string& line, std::string& key, std::string& value) {
  std::string t = trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  size_t eq = t.find('=');
  // A line without '=' counts as a key with an empty value.
  if (eq == std::string::npos) {
    key = t;
    value.clear();
    return true;
  }
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  // Strips one pair of matching quotes, which lets a value keep outer blanks; a lone quote
  // character stays as it is.
  if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                            (value.front() == '\'' && value.back() == '\'')))
    value = value.substr(1, value.size() - 2);
  return !key.empty();
}

// Index range [begin, end) of the lines of a section; begin is the header.
bool find_section(const Parsed& p, const std::string& section, size_t& begin, size_t& end) {
  // Only the first section of a given name is found. Once it is, name serves merely as scratch
  // space, and end stops at the next header or at the end of the file.
  std::string name;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (!section_of(p.lines[i], name) || !same_nocase(name, section)) continue;
    begin = i;
    end = i + 1;
    while (end < p.lines.size() && !section_of(p.lines[end], name)) ++end;
    return true;
  }
  return false;
}

bool save(const std::string& file, Parsed& p) {
  // Reports success without writing; the edits wait in the cache for profile_batch_end.
  if (batches.count(file)) return true;
  std::string data;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    data += p.lines[i];
    data += '\n';
  }
  bool ok = file_write_all(file, data);
  struct stat st;
  // Takes the new file's stamp so that the next load does not parse again what was just written.
  if (ok && stat(file.c_str(), &st) == 0) {
    p.exists = true;
    p.size = st.st_size;
    p.inode = st.st_ino;
    p.mtime = st.st_mtim;
  } else {
    // Drops the edits that did not reach the disk, so the next load reads the real file. This
    // destroys p, so callers must not touch it after save.
    cache.erase(file);
  }
  return ok;
}

}  // namespace

std::string profile_read_text(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& default_value, size_t size) {
  std::string result = default_value;
  const Parsed& p = load(file);
  size_t begin, end;
  if (find_section(p, section, begin, end)) {
    std::string k, v;
    for (size_t i = begin + 1; i < end; ++i) {
      if (key_of(p.lines[i], k, v) && same_nocase(k, key)) {
        result = v;
        break;
      }
    }
  }
  // The size counts a terminating zero as in a C buffer: 5 leaves at most 4 characters. The
  // default is cut too, and 0 means no limit.
  if (size > 0 && result.size() > size - 1) result.resize(size - 1);
  return result;
}

int profile_read_int(const std::string& file, const std::string& section, const std::string& key,
                     int default_value) {
  // Separates a missing key, which gives the default, from one whose text has no leading number,
  // which gives 0.
  if (!profile_has_key(file, section, key)) return default_value;
  std::string text = profile_read_text(file, section, key, "");
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    digits = true;
    value = value * 10 + (text[i++] - '0');
    // Capping after each digit keeps the sum from overflowing: "99999999999" gives 2147483647, and
    // with a minus sign -2147483647.
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  }
  if (!digits) return 0;
  return int(negative ? -value : value);
}

bool profile_has_key(const std::string& file, const std::string& section, const std::string& key) {
  const Parsed& p = load(file);
  size_t begin, end;
  if (!find_section(p, section, begin, end)) return false;
  std::string k, v;
  for (size_t i = begin + 1; i < end; ++i)
    if (key_of(p.lines[i], k, v) && same_nocase(k, key)) return true;
  return false;
}

// A null key removes the whole section, a null value removes the key. Removing what is not there
// succeeds without a write.
bool profile_write_text(const std::string& file, const std::string& section, const char* key,
                        const char* value) {
  Parsed& p = load(file);
  size_t begin, end;
  bool have = find_section(p, section, begin, end);
  if (!key) {
    if (!have) return true;
    // The blank line that separated the section goes with it.
    if (begin > 0 && trim(p.lines[begin - 1]).empty()) --begin;
    p.lines.erase(p.lines.begin() + long(begin), p.lines.begin() + long(end));
    return save(file, p);
  }
  std::string line = std::string(key) + "=" + (value ? value : "");
  if (!have) {
    if (!value) return true;
    if (!p.lines.empty() && !trim(p.lines.back()).empty()) p.lines.push_back("");
    p.lines.push_back("[" + section + "]");
    p.lines.push_back(line);
    return save(file, p);
  }
  std::string k, v;
  // Tracks the last line that is not blank, so a new key joins the entries ahead of the blank
  // lines before the next header. With the header at 4, entries at 5 and 6 and a blank at 7, it
  // goes in at 7 and the blank moves to 8.
  size_t last_entry = begin;
  for (size_t i = begin + 1; i < end; ++i) {
    if (!key_of(p.lines[i], k, v)) {
      if (!trim(p.lines[i]).empty()) last_entry = i;
      continue;
    }
    last_entry = i;
    if (!same_nocase(k, key)) continue;
    // The key keeps the spelling the file already has.
    if (value) p.lines[i] = k + "=" + value;
    else p.lines.erase(p.lines.begin() + long(i));
    // Returns at once because an erase makes i and end stale; later duplicates of the key stay.
    return save(file, p);
  }
  if (!value) return true;
  p.lines.insert(p.lines.begin() + long(last_entry + 1), line);
  return save(file, p);
}

// Duplicate keys are all returned, in file order and with the file's spelling.
std::vector<std::pair<std::string, std::string>> profile_read_section(const std::string& file,
                                                                      const std::string& section) {
  std::vector<std::pair<std::string, std::string>> out;
  const Parsed& p = load(file);
  size_t begin, end;
  if (!find_section(p, section, begin, end)) return out;
  std::string k, v;
  for (size_t i = begin + 1; i < end; ++i)
    if (key_of(p.lines[i], k, v)) out.emplace_back(k, v);
  return out;
}

void profile_batch_begin(const std::string& file) {
  // Loaded before the batch opens, so edits start from the current disk contents.
  load(file);
  ++batches[file];
}

void profile_batch_end(const std::string& file) {
  auto it = batches.find(file);
  if (it == batches.end()) return;
  // With nested batches only the outermost end writes.
  if (--it->second > 0) return;
  // Must come before the save, which writes nothing while the file still has a batch entry.
  batches.erase(it);
  auto c = cache.find(file);
  if (c != cache.end()) save(file, c->second);
}

void profile_forget_cache() { cache.clear(); }
