/*
 * Receives a body into a file and passes the finished file to a helper program, a DDE viewer or a
 * callback. The constructors either settle the path at once or set a flag that leaves the choice
 * to file_writer_prepare, a task that may ask the user or the viewer and sleeps in between. Its
 * verdict tells the loader to stop, to use the local file in place or to send the data. Blocks
 * then pass through write_bytes, which remembers the first failure. The life of a writer ends in
 * fw_end or fw_abort, and both delete it.
 */
#include "load/file_writer.h"

#include <algorithm>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/task.h"
#include "load/load_hooks.h"
#include "load/mime_types.h"
#include "load/mime_viewer.h"
#include "load/request.h"
#include "load/temp_files.h"
#include "platform/files.h"
#include "resources/strings.h"
#include "core/browser_window.h"

namespace {

// Prepare results.
constexpr int32_t PREPARE_FAIL = -1;
// The loader then ends the Stream without sending a byte, and w->path names the existing file.
constexpr int32_t PREPARE_USE_LOCAL = 0;
constexpr int32_t PREPARE_SEND = 1;

// States of file_writer_prepare.
constexpr int32_t FWP_DIALOG_DONE = 2;
constexpr int32_t FWP_WAIT_VIEWER = 4;
constexpr int32_t FWP_ASK_VIEWER = 5;
constexpr int32_t FWP_CACHE_ANSWER = 6;
constexpr int32_t FWP_QUERY_ANSWER = 7;
constexpr int32_t FWP_REGISTER_ANSWER = 8;

constexpr time_t VIEWER_START_LIMIT_SECONDS = 30;
constexpr size_t WRITE_BUFFER_SIZE = 1 << 20;

// Marks which files this writer made itself, so a failure never deletes a
// file the user already had (a local file handed to a helper).
struct WriterFile {
  // Set only by a successful open_output, so it stays false when the path merely names a local
  // file.
  bool created = false;
};

struct FileWriterImpl : FileWriter {
  WriterFile own;
};

// Valid only for Streams made by make_writer.
FileWriterImpl* self(Stream* s) { return static_cast<FileWriterImpl*>(s); }

const char* address_of(Request* r) { return r && r->target ? r->target->address.c_str() : ""; }


// Opens a file to write. Temporary files live in a shared folder, so they
// are made fresh (never through a link someone planted under that name).
bool open_output(FileWriterImpl* w, bool temporary) {
  w->file = nullptr;
  // Only plain files: a pipe would block the one thread on open, and a
  // device must never be removed as a "partial file" after a failure.
  FileKind kind = file_kind(w->path);
  if (kind != FileKind::MISSING && kind != FileKind::REGULAR) return false;
  if (temporary) {
    // The "x" makes fopen fail when the name exists, links included, instead of writing through
    // it.
    w->file = std::fopen(w->path.c_str(), "wbx");
    // A leftover of the same name is deleted and the open tried once more; a second failure is
    // final.
    if (!w->file && errno == EEXIST && file_delete(w->path)) w->file = std::fopen(w->path.c_str(), "wbx");
  } else {
    // A path that was chosen for saving is overwritten if it exists.
    w->file = std::fopen(w->path.c_str(), "wb");
  }
  if (!w->file) return false;
  // Bodies arrive in small blocks; writing them in large pieces keeps a
  // download as fast as the disk takes it.
  std::setvbuf(w->file, nullptr, _IOFBF, WRITE_BUFFER_SIZE);
  w->own.created = true;
  return true;
}

// Returns 1 to go on and 0 to stop. After the first failure it refuses everything, and fw_end
// reports the error.
int32_t write_bytes(FileWriterImpl* w, const char* bytes, int32_t length) {
  if (w->failed) return 0;
  // Data without an open file is a failure, for example when a writer that uses a local file is
  // sent bytes.
  if (!w->file) {
    w->failed = 1;
    return 0;
  }
  if (length <= 0) return 1;
  // Text already arrives with this system's line ends: text and binary
  // files are written alike.
  size_t done = std::fwrite(bytes, 1, size_t(length), w->file);
  // The stream is buffered, so a full count here does not yet mean the disk took the bytes;
  // close_file finds out.
  if (done != size_t(length)) {
    w->failed = 1;
    return 0;
  }
  w->bytes_written += length;
  if (w->expected_length > 0) progress_advance(w->window, int(std::min<int64_t>(w->bytes_written, INT32_MAX)));
  return 1;
}

int32_t fw_put_block(Stream* s, const char* bytes, int32_t length) { return write_bytes(self(s), bytes, length); }
int32_t fw_put_char(Stream* s, int32_t ch) {
  char c = char(ch);
  return write_bytes(self(s), &c, 1);
}
// A null text is written as zero bytes, which succeeds while the file is open.
int32_t fw_put_string(Stream* s, const char* text) {
  return write_bytes(self(s), text ? text : "", text ? int32_t(std::strlen(text)) : 0);
}

// fclose writes out up to 1 MiB still in the buffer, so a full disk may show only here. Having no
// file open counts as success, as with a local file used in place.
bool close_file(FileWriterImpl* w) {
  if (!w->file) return true;
  bool ok = std::fclose(w->file) == 0;
  w->file = nullptr;
  return ok;
}

// The file must be closed first: this completes its contents for the next program and may still
// turn success into failure.
void fw_end(Stream* s) {
  FileWriterImpl* w = self(s);
  if (!close_file(w)) w->failed = 1;
  // A copy, so the text stays valid through the hooks and callbacks below.
  std::string address = address_of(w->request);
  if (w->failed) {
    report_error(w->window, TXT_DISK_FULL, w->path.c_str());
    if (w->done_callback) w->done_callback(w->user_data, address.c_str(), 1);
    // The callback has run by now, with the partial file still there; the file is removed only if
    // this writer made it.
    if (w->own.created) file_delete(w->path);
  } else {
    load_hooks.global_history_add(address, "", time(nullptr));
    uint32_t presentation = w->viewer ? w->viewer->presentation : PRESENT_SAVED;
    // A helper or DDE viewer takes precedence over the callback, which runs on success only when
    // neither applies.
    if (presentation == PRESENT_HELPER && w->viewer) {
      load_hooks.run_helper(w->viewer->command, w->path);
    } else if (presentation == PRESENT_DDE_VIEWER && w->viewer) {
      load_hooks.dde_view_doc_file(w->viewer->active_service.c_str(), w->path, address,
                                   atom_text(w->content_type), w->window ? w->window->window_serial : 0);
    } else if (w->done_callback) {
      w->done_callback(w->user_data, address.c_str(), 0);
    }
  }
  delete w;
}

// Unlike fw_end it removes the file before the callback runs, and it shows no error. A local file
// used in place stays, as it was not created here.
void fw_abort(Stream* s, int32_t code) {
  FileWriterImpl* w = self(s);
  close_file(w);
  if (w->own.created) file_delete(w->path);
  if (w->done_callback) w->done_callback(w->user_data, address_of(w->request), 1);
  delete w;
}

// Sets what the constructors share. The Request is kept by pointer and read again at the end for
// its address, so it must outlive the writer.
FileWriterImpl* make_writer(BrowserWindow* window, Request* request, void* user_data, Atom type,
                            FileDoneFn done) {
  auto* w = new FileWriterImpl;
  w->cls = &FILE_WRITER_CLASS;
  w->expected_length = request->expected_length;
  w->content_type = type;
  w->request = request;
  w->window = window;
  w->user_data = user_data;
  w->done_callback = done;
  // Fills in an encoding only when the Request has none yet.
  if (request->encoding == NO_ATOM) request->encoding = encoding_of(type);
  if (w->expected_length > 0) progress_set_subrange(window, 0, 100, w->expected_length);
  return w;
}

// Opens a new temporary file for the writer; false after reporting.
bool open_temporary(FileWriterImpl* w, const std::string& name) {
  w->path = temp_directory() + name;
  if (!open_output(w, true)) {
    report_error(w->window, TXT_DISK_FULL, w->path.c_str());
    return false;
  }
  // Listed only after the file was really made here.
  temp_files_add(w->path);
  return true;
}

// The file for a viewer program: the one it wants, else the local file,
// else a fresh temporary file. Result as prepare.
int32_t choose_viewer_file(FileWriterImpl* w, const std::string& wanted) {
  Request* r = w->request;
  std::string reserved = temp_directory() + "A" + temp_file_name(address_of(r), w->content_type);
  if (!wanted.empty()) {
    // The data goes to the viewer's path, so the Request must no longer point at the local file.
    r->local_path.clear();
    w->path = wanted;
    return open_output(w, false) ? PREPARE_SEND : PREPARE_FAIL;
  }
  if (!r->local_path.empty()) {
    // Nothing is opened, so own.created stays false and the user's file survives a failure.
    w->path = r->local_path;
    return PREPARE_USE_LOCAL;
  }
  w->path = reserved;
  if (!open_output(w, true)) {
    report_error(w->window, TXT_DISK_FULL, w->path.c_str());
    return PREPARE_FAIL;
  }
  temp_files_add(w->path);
  return PREPARE_SEND;
}

// Working state of file_writer_prepare.
struct PrepareWork : StreamPrepare::Work {
  // The dialog holds a pointer to this string and may change it, so the record must outlive the
  // dialog.
  std::string suggested_name;
  Atom type = NO_ATOM;
  int32_t expected_length = 0;
  int32_t choice = 0;
  Task* task = nullptr;
  UnhandledFileTypeDialog* dialog = nullptr;
  // Zero until the first unsuccessful look for the viewer; the waiting state also uses it to tell
  // whether the program was already running.
  time_t wait_started = 0;
  // A question to the viewer program and its answer.
  uint32_t ticket = 0;
  bool answered = false;
  int32_t value = 0;
  std::string text;
  // The dialog and the open question both hold this record as their callback argument. Dropping
  // them here keeps a late answer from reaching freed memory.
  ~PrepareWork() override {
    if (dialog) load_hooks.unhandled_dialog_destroy(dialog);
    if (ticket) load_hooks.dde_drop_question(ticket);
  }
};

void viewer_answered(void* arg, int32_t value, const std::string& text) {
  auto* work = static_cast<PrepareWork*>(arg);
  // The question is settled, so the destructor has nothing left to drop.
  work->ticket = 0;
  work->answered = true;
  work->value = value;
  work->text = text;
  // The task may have ended before the answer came.
  if (work->task && task_exists(work->task)) task_unblock(work->task);
}

// Asks the viewer program and waits for the answer in `next` without
// holding the loop.
int32_t ask_viewer(FileWriterImpl* w, PrepareWork* work, int32_t question, int32_t next) {
  // One record serves several questions in turn; an old answer left here would pass for the next
  // one.
  work->answered = false;
  work->value = 0;
  work->text.clear();
  work->task = task_current();
  const char* service = w->viewer ? w->viewer->active_service.c_str() : "";
  work->ticket = load_hooks.dde_ask_viewer(question, service, address_of(w->request), atom_text(w->content_type),
                                           w->window, viewer_answered, work);
  // When the question could not be asked it counts as answered with 0 and an empty text, so the
  // states move on instead of sleeping forever.
  if (!work->ticket) work->answered = true;
  else if (work->task) task_block(work->task);
  return next;
}

// True when the answer is there; else the Task sleeps on until it is.
bool answer_arrived(PrepareWork* work) {
  if (work->answered) return true;
  if (work->task) task_block(work->task);
  return false;
}

void dialog_finished(void* arg, int32_t choice) {
  auto* work = static_cast<PrepareWork*>(arg);
  work->choice = choice;
  // A null dialog is how FWP_DIALOG_DONE knows the user has decided, and it keeps the destructor
  // from destroying it again.
  work->dialog = nullptr;
  if (work->task && task_exists(work->task)) task_unblock(work->task);
}

// `result` points where the caller of stream_push_prepare asked, for a local load the FileLoad's
// prepare_result.
int32_t finish(StreamPrepare* prep, int32_t result) {
  if (prep->result) *prep->result = result;
  return STEP_DONE;
}

}  // namespace

const StreamClass FILE_WRITER_CLASS = {
    "FileWriter",
    "Transferring file (unknown length?): %s",
    "Transferring file (%s): %s",
    file_writer_prepare,
    fw_end,
    fw_abort,
    fw_put_char,
    fw_put_string,
    fw_put_block,
};

Stream* save_to_disk_writer(BrowserWindow* window, Request* request, void* user_data, Atom type, FileDoneFn done) {
  FileWriterImpl* w = make_writer(window, request, user_data, type, done);
  // With a known path the file is opened right away, and the prepare step then finds it open and
  // just says to send.
  if (!request->save_path.empty()) {
    w->path = request->save_path;
    if (!open_output(w, false)) {
      report_error(window, TXT_DISK_FULL, w->path.c_str());
      // Deleted directly, not through fw_abort, so the done callback is not called; the null
      // return is the only sign to the caller.
      delete w;
      return nullptr;
    }
  } else {
    // Makes the prepare step show the dialog, even for a local file that could be used in place.
    w->ask_user = 1;
  }
  return w;
}

Stream* helper_writer(BrowserWindow* window, Request* request, void* user_data, Atom type, FileDoneFn done) {
  FileWriterImpl* w = make_writer(window, request, user_data, type, done);
  w->viewer = find_viewer(atom_text(type));
  // A local file is handed over where it is. w->file stays null, and the prepare step normally
  // answers that no data is needed.
  if (!request->local_path.empty()) {
    w->path = request->local_path;
    return w;
  }
  if (!open_temporary(w, temp_file_name(address_of(request), type))) {
    delete w;
    return nullptr;
  }
  return w;
}

Stream* dde_viewer_writer(BrowserWindow* window, Request* request, void* user_data, Atom type, FileDoneFn done) {
  FileWriterImpl* w = make_writer(window, request, user_data, type, done);
  w->viewer = find_viewer(atom_text(type));
  // No path yet: the prepare step first asks the viewer whether it will show the document itself.
  w->ask_viewer = 1;
  return w;
}

Stream* single_viewer_writer(BrowserWindow* window, Request* request, void* user_data, Atom type,
                             FileDoneFn done) {
  FileWriterImpl* w = make_writer(window, request, user_data, type, done);
  w->viewer = find_viewer(atom_text(type));
  // The program may have been started only a moment ago, so the prepare step first waits until its
  // service answers.
  w->wait_for_viewer = 1;
  return w;
}

Stream* callback_writer(BrowserWindow* window, Request* request, void* user_data, Atom type, FileDoneFn done) {
  FileWriterImpl* w = make_writer(window, request, user_data, type, done);
  // The built-in presenter's record: a local file is then read where it is
  // instead of asking the user what to do with it.
  w->viewer = find_viewer(atom_text(type));
  if (!request->local_path.empty()) {
    w->path = request->local_path;
    return w;
  }
  w->path = request->save_path;
  // Without a local file a save path is required; an empty one fails just like a file that cannot
  // be opened.
  if (w->path.empty() || !open_output(w, false)) {
    report_error(window, TXT_DISK_FULL, w->path.c_str());
    delete w;
    return nullptr;
  }
  return w;
}

// The states have three entries: an open file finishes at once, a viewer leads through the
// questions, and the rest goes to the dialog. The viewer path runs from waiting, through
// registering if the program was just started, to the cache question and the query for a path.
int32_t file_writer_prepare(BrowserWindow* window, int32_t state, void** data) {
  auto* prep = static_cast<StreamPrepare*>(*data);
  auto* w = self(prep->stream);
  Request* r = prep->request;
  // Made in the first step and kept, so later states find the dialog, question and answers again.
  if (!prep->work) prep->work = new PrepareWork;
  auto* work = static_cast<PrepareWork*>(prep->work);

  switch (state) {
    case STEP_START: {
      if (w->file) return finish(prep, PREPARE_SEND);
      if (w->ask_viewer) return ask_viewer(w, work, DDE_ASK_VIEW_DOC_CACHE, FWP_CACHE_ANSWER);
      if (w->wait_for_viewer) return FWP_WAIT_VIEWER;
      if (!r->local_path.empty()) {
        // Untyped data gives no hint of a suitable program, so the local path is dropped and the
        // dialog decides.
        if (w->content_type == intern_atom(TYPE_OCTET_STREAM)) {
          r->local_path.clear();
        } else if (!w->ask_user && w->viewer && w->viewer->presentation != PRESENT_SAVED &&
                   w->viewer->presentation != PRESENT_UNDECIDED) {
          w->path = r->local_path;
          // The record already says who shows the type, so the file is used where it is.
          return finish(prep, PREPARE_USE_LOCAL);
        }
      }
      work->suggested_name = temp_file_name(address_of(r), w->content_type);
      work->type = w->content_type;
      work->expected_length = w->expected_length;
      work->task = task_current();
      work->dialog = load_hooks.unhandled_dialog_open(window, work->type, work->expected_length, &work->suggested_name,
                                           dialog_finished, work);
      if (!work->dialog) {
        // No dialog means no choice; the load is marked quiet and stopped.
        if (r) r->flags |= REQ_QUIET;
        return finish(prep, PREPARE_FAIL);
      }
      // Sleeps until dialog_finished wakes the task.
      if (work->task) task_block(work->task);
      return FWP_DIALOG_DONE;
    }
    case FWP_DIALOG_DONE:
      if (work->dialog) {  // woken early: the user has not decided yet
        if (work->task) task_block(work->task);
        return FWP_DIALOG_DONE;
      }
      if (work->choice == UNHANDLED_SAVE_AS) {
        w->path = work->suggested_name;
        if (!open_output(w, false)) {
          report_error(window, TXT_DISK_FULL, w->path.c_str());
          return finish(prep, PREPARE_FAIL);
        }
        return finish(prep, PREPARE_SEND);
      }
      if (work->choice == UNHANDLED_HELPER) {
        // save_to_disk_writer sets no record, so the one for the chosen helper is looked up now.
        w->viewer = find_viewer(atom_text(w->content_type));
        prefs_save_mime_table();
        if (w->viewer && !w->viewer->dde_service.empty()) {
          bool answers = load_hooks.dde_service_answers(w->viewer->dde_service.c_str());
          // A silent service is started through its command, as in present_by_viewer; the next
          // state then waits for it.
          if (answers || (!w->viewer->command.empty() && load_hooks.run_command_line(w->viewer->command) == 0)) {
            w->viewer->active_service = w->viewer->dde_service;
            if (answers) w->viewer->presentation = PRESENT_DDE_VIEWER;
            return FWP_WAIT_VIEWER;
          }
        }
        // With no usable DDE service the data goes to a temporary file for the helper.
        if (!open_temporary(w, temp_file_name(address_of(r), w->content_type))) return finish(prep, PREPARE_FAIL);
        return finish(prep, PREPARE_SEND);
      }
      // Other choices end the load quietly, without an error for the user to dismiss.
      r->flags |= REQ_QUIET;
      return finish(prep, PREPARE_FAIL);
    case FWP_WAIT_VIEWER:
      if (!w->viewer) return finish(prep, PREPARE_FAIL);
      if (load_hooks.dde_service_answers(w->viewer->active_service.c_str())) {
        // One that was running already has registered long ago.
        if (!work->wait_started) return ask_viewer(w, work, DDE_ASK_VIEW_DOC_CACHE, FWP_CACHE_ANSWER);
        // The service came up while being waited for, so it is asked to register before the
        // document is offered.
        return FWP_ASK_VIEWER;
      }
      // A viewer program that never comes up must not keep the load forever.
      if (!work->wait_started) work->wait_started = time(nullptr);
      // The difference is in whole seconds, so 30 still waits and 31 gives up.
      if (time(nullptr) - work->wait_started > VIEWER_START_LIMIT_SECONDS) return finish(prep, PREPARE_FAIL);
      return FWP_WAIT_VIEWER;
    case FWP_ASK_VIEWER:
      return ask_viewer(w, work, DDE_ASK_REGISTER_NOW, FWP_REGISTER_ANSWER);
    case FWP_REGISTER_ANSWER:
      if (!answer_arrived(work)) return FWP_REGISTER_ANSWER;
      // Only the arrival of the answer counts here; its value is not looked at.
      return ask_viewer(w, work, DDE_ASK_VIEW_DOC_CACHE, FWP_CACHE_ANSWER);
    case FWP_CACHE_ANSWER:
      if (!answer_arrived(work)) return FWP_CACHE_ANSWER;
      if (work->value != 0) {
        // The viewer showed the document itself: nothing to write.
        if (r) r->flags |= REQ_QUIET;
        // Reported as a failure so that the loader stops sending; the quiet flag is set
        // beforehand.
        return finish(prep, PREPARE_FAIL);
      }
      return ask_viewer(w, work, DDE_ASK_QUERY_VIEWER, FWP_QUERY_ANSWER);
    case FWP_QUERY_ANSWER:
      if (!answer_arrived(work)) return FWP_QUERY_ANSWER;
      // The text is the path the viewer wants; when empty, the local file or a temporary one is
      // used.
      return finish(prep, choose_viewer_file(w, work->text));
    case STEP_ABORT:
      // An open question needs no handling here, as the PrepareWork destructor drops it.
      if (work->dialog) load_hooks.unhandled_dialog_destroy(work->dialog);
      work->dialog = nullptr;
      return finish(prep, PREPARE_FAIL);
    default:
      return finish(prep, PREPARE_FAIL);
  }
}
