/*
 * Prepares text for the list files, replaces such a file, and reads one back. Reading starts a
 * Task with a ListLoad as its data; the request is loaded in the caller's output format, whose
 * converter can feed its own sink through list_file_parser. That sink collects its text with
 * list_file_append and list_file_entity_text.
 */
#include "bookmarks/list_file.h"

#include "core/url.h"
#include "html/dtd.h"
#include "html/parser.h"
#include "load/charset.h"
#include "load/atom.h"
#include "load/protocol.h"
#include "load/request.h"
#include "nav/load_manager.h"
#include "platform/files.h"

// Each input character is looked at once, so the ampersand of a reference just added is not
// escaped again. Encoding comes last for the same reason: the references it adds must stay as they
// are.
std::string list_file_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  // The files hold Windows Latin-1 as they always did; a character beyond
  // it is written as a reference, which reads back as the character.
  return text_encode(out, CHARSET_WINDOWS_1252);
}

bool list_file_replace(const std::string& path, const std::string& text) {
  FileKind kind = file_kind(path);
  if (kind != FileKind::MISSING && (kind != FileKind::REGULAR || !file_owner_writable(path))) return false;
  return file_write_all(path, text);
}

namespace {

struct ListLoad {
  Request* request = nullptr;
  TargetUrl* target = nullptr;
  int32_t result = 0;
  void (*done)() = nullptr;
  ~ListLoad() {
    if (done) done();
    request_free(request);
    target_url_free(target);
  }
};

// The job is the frame's data: the engine frees it when the Task ends,
// also when it is killed, and its destructor says so.
int32_t list_load_step(BrowserWindow*, int32_t state, void** data) {
  auto* job = static_cast<ListLoad*>(*data);
  // The first call pushes the frame that does the load and makes 1 the next state; the call with
  // that state ends the Task.
  if (state == STEP_START) {
    task_push(load_following_moves, new LoadFrame(job->request, &job->result));
    return 1;
  }
  return STEP_DONE;
}

}  // namespace

bool list_file_start_load(const std::string& path, const char* format, void (*done)()) {
  auto* job = new ListLoad;
  job->done = done;
  job->target = target_url_new(path_to_url(path).c_str());
  job->request = request_new();
  request_set_standard_converters(job->request);
  job->request->output_format = intern_atom(format);
  job->request->target = job->target;
  job->request->flags |= REQ_QUIET;
  if (!task_start(list_load_step, job, nullptr)) {
    delete job;
    return false;
  }
  return true;
}

Stream* list_file_parser(BrowserWindow* window, MarkupSink* sink, Request* request) {
  return make_sgml_parser(window, &html_dtd, sink, request);
}

void list_file_append(std::string& buffer, size_t limit, int32_t c, bool skip_leading_blanks) {
  // Tabs and line ends become blanks before the test for leading ones, so a line break and indent
  // ahead of "Home" leave just "Home". Once the buffer holds limit bytes, further characters are
  // dropped.
  if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  if (skip_leading_blanks && c == ' ' && buffer.empty()) return;
  if (buffer.size() < limit) buffer.push_back(char(c));
}

const char* list_file_entity_text(int32_t entity) {
  if (entity < 0 || entity >= html_dtd.entity_count) return "";
  return html_dtd.entity_texts[entity];
}
