/*
 * Loads "file" addresses as a resumable step function. The start state turns the address into a
 * path, opens the file or builds a folder page, and chooses a Stream by type; an optional prepare
 * state waits for the Stream's verdict, and the reading state copies blocks until the end.
 * Everything kept between steps lives in the FileLoad hung on the frame, including the open file
 * and the Stream. Whoever closes either one also clears its pointer, so the destructor releases
 * only what is left. The outcome goes into the frame's result together with STEP_DONE.
 */
#include "load/file/file_load.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "core/errors.h"
#include "core/strings.h"
#include "load/convert.h"
#include "load/file/listing.h"
#include "load/load_hooks.h"
#include "load/mime_types.h"
#include "load/mime_viewer.h"
#include "load/net_to_text.h"
#include "load/protocol.h"
#include "core/url.h"
#include "platform/files.h"
#include "resources/strings.h"
#include "core/browser_window.h"

namespace {

constexpr size_t FILE_BLOCK = 4096;
// At most 16 * 4096 = 65536 bytes are copied before the message loop gets its turn.
constexpr int FILE_BLOCKS_PER_STEP = 16;
constexpr size_t FILE_SCHEME_LENGTH = 5;  // "file:"

const std::string& address_of(Request* r) { return r->target->address; }

int32_t done(LoadFrame* frame, int32_t result) {
  *frame->result = result;
  return STEP_DONE;
}

// Creates the record on first use only, so one already hung there with its cache fields filled is
// kept.
FileLoad* work_of(LoadFrame* frame) {
  if (!frame->work) frame->work = new FileLoad;
  return static_cast<FileLoad*>(frame->work);
}

// Only plain files are read: a pipe or a device would block the one
// thread on open or never end. A NUL from "%00" would name another file.
std::FILE* open_regular(const std::string& path) {
  if (path.empty() || file_kind(path) != FileKind::REGULAR) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

// Local pages may link "prog.exe args": the program is found as written
// (on the search path when no folder is named) and the link's text is
// kept as the command to run.
std::FILE* open_executable_link(const std::string& path, std::string& command) {
  // Only ASCII letters change, so positions found in the upper-case copy hold for the path too.
  std::string upper = path;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  size_t at = 0;
  while ((at = upper.find(".EXE", at)) != std::string::npos) {
    size_t after = at + 4;
    // ".exe" counts only at the end or before a blank. In "/a.exe.old/b.exe" the match at 2 is
    // followed by '.', so the search goes on to the one at 12.
    if (after == upper.size() || upper[after] == ' ') break;
    ++at;
  }
  if (at == std::string::npos) return nullptr;
  size_t end_of_exe = at + 4;
  std::string before = path.substr(0, at);
  size_t first_sep = before.find('/');
  // A single leading slash does not count as a folder: "/prog.exe" is looked up on the search
  // path.
  bool no_folder = first_sep == std::string::npos || (first_sep == 0 && before.find('/', 1) == std::string::npos);
  if (no_folder) {
    size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
    size_t blank = path.find(' ', end_of_exe);
    // For "/prog.exe -x" start is 1 and blank is 9, giving the name "prog.exe" and the command
    // "prog.exe -x".
    std::string name = path.substr(start, (blank == std::string::npos ? path.size() : blank) - start);
    std::string found = find_on_search_path(name);
    if (found.empty()) return nullptr;
    std::FILE* f = open_regular(found);
    if (f) command = name + (blank == std::string::npos ? std::string() : path.substr(blank));
    return f;
  }
  // With a folder, only the part through ".exe" is opened, while the command keeps the arguments.
  std::FILE* f = open_regular(path.substr(0, end_of_exe));
  if (f) command = path;
  return f;
}

// Ends the Stream only; an open file is left for the FileLoad destructor.
void send_failed(LoadFrame* frame, FileLoad* load) {
  if (load->stream) stream_abort(load->stream, 0);
  load->stream = nullptr;
}

}  // namespace

// Covers exits that leave something open, such as a load that found no converter.
FileLoad::~FileLoad() {
  if (file) std::fclose(file);
  if (stream) stream_abort(stream, LOAD_ABORT);
}

// Takes bare names only and returns the first regular file in search order.
std::string find_on_search_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* env = getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  // The "<=" lets an empty last element count: for "/bin:" pos reaches 5, the size, and the
  // current folder is tried.
  while (pos <= path.size()) {
    size_t colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (file_kind(candidate) == FileKind::REGULAR) return candidate;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return {};
}

std::string url_to_local_path(const std::string& address) {
  std::string path = url_parse(address.c_str(), "", URL_PATH | URL_PUNCT);
  // An escaped NUL would end the name early and open some other file.
  if (path.find("%00") != std::string::npos) return {};
  // Must follow the "%00" test, as unescaping would turn the sequence into a real NUL.
  url_unescape(path);
  // Drops the slash before a drive: "/C|/x" becomes "C|/x" here and "C:/x" below.
  if (path.find(':') != std::string::npos || path.find('|') != std::string::npos) path.erase(0, 1);
  for (char& c : path)
    if (c == '|') c = ':';
  // "/home/" loses its last slash, but "/" and "C:/" have only one and keep it.
  if (path.size() > 1 && path.back() == '/' && std::count(path.begin(), path.end(), '/') > 1) path.pop_back();
  return path;
}

int32_t list_local_directory(BrowserWindow* window, Request* request, const std::string& path, std::string& page) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return LOAD_FAILED;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  closedir(dir);
  // Names that differ only in case compare equal and keep the order the folder gave them.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return compare_nocase(a.c_str(), b.c_str()) < 0;
  });
  page = listing_header(path, true);
  page += "<HR>\n<DIR>\n";
  // Links are built on the request's address, not on the path. The start state has already removed
  // a final slash from longer paths, so the joining "/" is not doubled.
  for (const std::string& name : names) page += "<LI>" + listing_entry(address_of(request), name);
  page += "</DIR>\n";
  return LOAD_DONE;
}

// Settles type, encoding, local path and length on the Request before choosing the converter,
// because Stream constructors read them. Cache mode skips the host, forced type and folder
// handling.
int32_t file_open_and_send(BrowserWindow* window, LoadFrame* frame, bool cache_mode) {
  Request* r = frame->request;
  FileLoad* load = work_of(frame);
  // Zero stands for an unknown length, which the reading state takes as "read until the end of the
  // file".
  r->expected_length = 0;
  load->bytes_read = 0;
  std::string path;
  if (!cache_mode) {
    std::string host = url_parse(address_of(r).c_str(), "", URL_HOST);
    if (!host.empty()) {
      std::string moved = "ftp:" + address_of(r).substr(FILE_SCHEME_LENGTH);
      target_url_rewrite(r->target, moved.c_str());
      return done(frame, LOAD_MOVED);
    }
    path = url_to_local_path(address_of(r));
    Atom* forced = window ? load_hooks.forced_type_slot(window) : nullptr;
    if (forced && *forced != NO_ATOM) {
      r->content_type = *forced;
      r->encoding = encoding_of(*forced);
    } else {
      TypeAndEncoding te = type_from_name(url_parse(address_of(r).c_str(), "", URL_PATH | URL_PUNCT).c_str());
      r->content_type = te.type;
      r->encoding = te.encoding;
    }
  } else {
    path = load->cache_path;
    // The type remembered by the cache wins; the copy's own name is only the fallback.
    r->content_type = load->cache_type != NO_ATOM ? load->cache_type : type_from_name(path.c_str()).type;
    if (r->encoding == NO_ATOM) r->encoding = encoding_of(r->content_type);
    r->flags |= REQ_FROM_CACHE;
  }
  // A forced type holds for one load. It is cleared before the file is opened, so a failed open
  // uses it up too.
  if (window && !cache_mode)
    if (Atom* forced = load_hooks.forced_type_slot(window)) *forced = NO_ATOM;

  std::string command;
  // A cached copy is always one file; a folder there is nothing to list.
  if (!cache_mode && directory_exists(path)) {
    if (list_local_directory(window, r, path, load->page) != LOAD_DONE) return done(frame, LOAD_FAILED);
    load->from_page = true;
    r->content_type = intern_atom(TYPE_HTML);
    r->encoding = intern_atom(ENCODING_8BIT);
    // The writers take a non-empty local_path for a finished file on disk, which a generated page
    // does not have.
    r->local_path.clear();
  } else {
    load->file = open_regular(path);
    // Programs run only from links inside local pages.
    if (!load->file && str_starts_with_nocase(address_of(r), "file://") && is_file_address(r->referer))
      load->file = open_executable_link(path, command);
    if (!load->file) {
      r->local_path.clear();
      report_error(window, TXT_NOT_FOUND, address_of(r).c_str());
      return done(frame, FILE_NOT_FOUND);
    }
    // For a program link this is the command with its arguments, not the file's path.
    r->local_path = command.empty() ? path : command;
    struct stat st;
    // An empty file, or one above INT32_MAX bytes, keeps length 0 and is read until fread returns
    // nothing.
    if (fstat(fileno(load->file), &st) == 0 && st.st_size > 0 && st.st_size <= INT32_MAX)
      r->expected_length = int32_t(st.st_size);
  }
  if (load->from_page) r->expected_length = int32_t(std::min<size_t>(load->page.size(), INT32_MAX));

  Stream* stream = choose_converter(window, r->content_type, r);
  if (!stream) return done(frame, LOAD_NO_CONVERTER);
  // Line ends are converted for text encodings unless the Request asks for raw data.
  if (!(r->flags & REQ_RAW) && encoding_is_text(r->encoding)) stream = wrap_net_to_text(stream);
  if (!stream) return done(frame, LOAD_NO_MEMORY);
  // From here the record holds the Stream, so an abort or the destructor can end it.
  load->stream = stream;
  set_receive_status(window, stream, r);
  if (stream_push_prepare(stream, r, &load->prepare_result)) return FILE_STATE_PREPARED;
  return FILE_STATE_READING;
}

int32_t file_load_step(BrowserWindow* window, int32_t state, void** data) {
  auto* frame = static_cast<LoadFrame*>(*data);
  Request* r = frame->request;
  FileLoad* load = work_of(frame);
  switch (state) {
    case STEP_START: {
      if (!r->target || address_of(r).empty()) return done(frame, LOAD_NO_MEMORY);
      std::string path = url_parse(address_of(r).c_str(), "", URL_PATH | URL_PUNCT);
      if (path.size() > 1 && path.back() == '/') {
        std::string moved = address_of(r).substr(0, address_of(r).rfind('/'));
        target_url_rewrite(r->target, moved.c_str());
        return done(frame, LOAD_MOVED);
      }
      return file_open_and_send(window, frame, false);
    }
    case FILE_STATE_PREPARED:
      // The verdict is negative for failure, 0 when the Stream uses the local file itself, and
      // positive when it wants the data.
      if (load->prepare_result < 0) {
        send_failed(frame, load);
        return done(frame, load->prepare_result);
      }
      if (load->prepare_result == 0) {
        // Closed before stream_end, which may hand the same file to another program.
        if (load->file) std::fclose(load->file);
        load->file = nullptr;
        Stream* s = load->stream;
        load->stream = nullptr;
        stream_end(s);
        return done(frame, LOAD_DONE);
      }
      return FILE_STATE_READING;
    case FILE_STATE_READING: {
      // Several blocks a step: a copy from disk need not go round the
      // message loop for every 4 KB.
      for (int round = 1;; ++round) {
        char block[FILE_BLOCK];
        size_t want = FILE_BLOCK;
        // Never asks for more than the announced length, so a file that grows meanwhile is cut
        // there.
        if (r->expected_length > 0) want = std::min(want, size_t(r->expected_length - load->bytes_read));
        size_t got = 0;
        bool error = false;
        if (load->from_page) {
          got = std::min(want, load->page.size() - load->page_sent);
          std::copy_n(load->page.data() + load->page_sent, got, block);
          load->page_sent += got;
        } else if (want > 0) {
          got = std::fread(block, 1, want, load->file);
          // A short read is fine; only an empty one with the error flag set is a failure,
          // otherwise it is the end.
          error = got == 0 && std::ferror(load->file);
        }
        bool failed = error;
        if (got > 0) {
          load->bytes_read += int64_t(got);
          if (r->expected_length > 0) progress_advance(window, int(std::min<int64_t>(load->bytes_read, INT32_MAX)));
          // A stream that wants no more (a page at its size limit, a
          // picture that is complete) ends with what it has, as for the
          // network.
          if (stream_put_block(load->stream, block, int32_t(got)) != 0 &&
              (r->expected_length == 0 || load->bytes_read < r->expected_length)) {
            // A 10000-byte file goes as 4096, 4096 and 1808 bytes; the third block reaches the
            // expected length and falls through to the end without another read.
            if (round < FILE_BLOCKS_PER_STEP) continue;
            return FILE_STATE_READING;
          }
        }
        if (load->file) std::fclose(load->file);
        load->file = nullptr;
        Stream* s = load->stream;
        // Cleared before the Stream is ended, or the destructor would abort one that is already
        // gone.
        load->stream = nullptr;
        if (failed) {
          stream_abort(s, 0);
          return done(frame, LOAD_FAILED);
        }
        stream_end(s);
        return done(frame, LOAD_DONE);
      }
    }
    case STEP_ABORT:
    default:
      // Unknown states are cleaned up like an abort.
      if (load->stream) stream_abort(load->stream, LOAD_ABORT);
      load->stream = nullptr;
      if (load->file) std::fclose(load->file);
      load->file = nullptr;
      return done(frame, LOAD_FAILED);
  }
}
