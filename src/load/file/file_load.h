#pragma once
// The "file" protocol: local files read block by block into the Stream
// chosen for their type, and folders listed as HTML pages.
#include <cstdint>
#include <cstdio>
#include <string>

#include "load/protocol.h"
#include "load/request.h"

struct BrowserWindow;

// Working record of file_load_step (hung on its LoadFrame).
struct FileLoad : LoadFrame::Work {
  std::FILE* file = nullptr;
  Stream* stream = nullptr;
  int64_t bytes_read = 0;
  int32_t prepare_result = 0;
  // A generated page (a folder listing) sent in place of a file.
  std::string page;
  size_t page_sent = 0;
  bool from_page = false;
  // Cache mode: the file, type and size the disk cache names.
  std::string cache_path;
  Atom cache_type = NO_ATOM;
  int32_t cache_size = 0;
  ~FileLoad() override;
};

// Load results of the file protocol.
constexpr int32_t FILE_NOT_FOUND = LOAD_NOT_FOUND;

// States of file_load_step after the start.
constexpr int32_t FILE_STATE_PREPARED = 2;
constexpr int32_t FILE_STATE_READING = 3;

// The load step of the "file" entry (frame data LoadFrame).
int32_t file_load_step(BrowserWindow* window, int32_t state, void** data);
// Opens what the address names and hands it to its Stream; the next state
// of the step (or STEP_DONE with the result stored). Cache mode takes the
// file from the FileLoad's cache fields.
int32_t file_open_and_send(BrowserWindow* window, LoadFrame* frame, bool cache_mode);
// The local path of a file: URL; "|" stands for ":" as in "C|". Empty
// for an address no file can have (an escaped NUL in it).
std::string url_to_local_path(const std::string& address);
// Builds the HTML listing of a folder into `page`; LOAD_DONE or -1.
int32_t list_local_directory(BrowserWindow* window, Request* request, const std::string& path, std::string& page);
// Finds an executable on the search path (PATH); the full path or "".
std::string find_on_search_path(const std::string& name);
