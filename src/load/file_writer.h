#pragma once
// FileWriter: the Stream that writes received data to a file, for saving,
// for helper programs and for viewers that read a file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "load/stream.h"

struct BrowserWindow;
struct MimeViewer;
struct Request;

// Told when the file is complete (aborted 0) or given up (aborted 1).
using FileDoneFn = void (*)(void* user_data, const char* address, int aborted);

struct FileWriter : Stream {
  int32_t expected_length = 0;
  int64_t bytes_written = 0;
  int32_t failed = 0;
  std::FILE* file = nullptr;
  Request* request = nullptr;
  Atom content_type = NO_ATOM;
  MimeViewer* viewer = nullptr;
  std::string path;
  FileDoneFn done_callback = nullptr;
  void* user_data = nullptr;
  BrowserWindow* window = nullptr;
  int32_t wait_for_viewer = 0;
  int32_t ask_viewer = 0;  // the viewer program is asked first (in prepare)
  int32_t ask_user = 0;
};

extern const StreamClass FILE_WRITER_CLASS;

// Writes to the Request's save_path, or asks the user where (in prepare).
Stream* save_to_disk_writer(BrowserWindow* window, Request* request, void* user_data, Atom content_type,
                            FileDoneFn done_callback);
// Writes a temporary file (or uses local_path) and starts the type's
// helper program on it at the end.
Stream* helper_writer(BrowserWindow* window, Request* request, void* user_data, Atom content_type,
                      FileDoneFn done_callback);
// For a viewer program registered through the program interface.
Stream* dde_viewer_writer(BrowserWindow* window, Request* request, void* user_data, Atom content_type,
                          FileDoneFn done_callback);
// For a single-instance viewer program; the file is chosen in prepare.
Stream* single_viewer_writer(BrowserWindow* window, Request* request, void* user_data, Atom content_type,
                             FileDoneFn done_callback);
// Writes save_path (unless local_path already holds the data) and calls
// done_callback at the end; for the sound player and the image viewer.
Stream* callback_writer(BrowserWindow* window, Request* request, void* user_data, Atom content_type,
                        FileDoneFn done_callback);

// The FileWriter's prepare step (frame data StreamPrepare).
int32_t file_writer_prepare(BrowserWindow* window, int32_t state, void** data);
