// The "CacheWriter" Stream: everything a document's body brings is written
// to its cache file on the way to the Stream that shows it.
#include <cstdio>
#include <cstring>

#include "load/cache/disk_cache.h"
#include "load/request.h"

namespace {

struct CacheWriter : Stream {
  Stream* next = nullptr;
  CacheEntry* entry = nullptr;
  std::string address;
  std::FILE* file = nullptr;
  // Set when a write failed: the copy is gone, the page still arrives.
  bool write_failed = false;
  uint64_t written = 0;
};

CacheWriter* self(Stream* s) { return static_cast<CacheWriter*>(s); }

void drop_file(CacheWriter* w) {
  if (w->file) std::fclose(w->file);
  w->file = nullptr;
  w->write_failed = true;
  cache_discard(w->entry);
  w->entry = nullptr;
}

void copy(CacheWriter* w, const char* bytes, size_t length) {
  if (!w->file || length == 0) return;
  if (std::fwrite(bytes, 1, length, w->file) != length) drop_file(w);
  else w->written += length;
}

// The next Stream asked for no more: what the file holds is not the whole
// document, so it must never be served as one.
int32_t passed(CacheWriter* w, int32_t more) {
  if (more == 0 && w->file) drop_file(w);
  return more;
}

int32_t writer_put_block(Stream* s, const char* bytes, int32_t length) {
  CacheWriter* w = self(s);
  if (length > 0) copy(w, bytes, size_t(length));
  return passed(w, stream_put_block(w->next, bytes, length));
}

int32_t writer_put_string(Stream* s, const char* text) {
  CacheWriter* w = self(s);
  copy(w, text, std::strlen(text));
  return passed(w, stream_put_string(w->next, text));
}

int32_t writer_put_char(Stream* s, int32_t ch) {
  CacheWriter* w = self(s);
  char c = char(ch);
  copy(w, &c, 1);
  return passed(w, stream_put_char(w->next, ch));
}

void writer_end(Stream* s) {
  CacheWriter* w = self(s);
  if (w->file) {
    bool ok = std::fflush(w->file) == 0 && !std::ferror(w->file);
    ok = std::fclose(w->file) == 0 && ok;
    w->file = nullptr;
    // A body shorter or longer than its announced length is cut or broken.
    if (w->entry->size > 0 && w->written != w->entry->size) ok = false;
    if (ok) cache_commit(w->entry, w->address);
    else cache_discard(w->entry);
    w->entry = nullptr;
  }
  Stream* next = w->next;
  delete w;
  stream_end(next);
}

void writer_abort(Stream* s, int32_t code) {
  CacheWriter* w = self(s);
  if (w->file) std::fclose(w->file);
  w->file = nullptr;
  cache_discard(w->entry);
  Stream* next = w->next;
  delete w;
  stream_abort(next, code);
}

int32_t writer_prepare(BrowserWindow*, int32_t state, void** data) {
  auto* p = static_cast<StreamPrepare*>(*data);
  if (state == STEP_START) {
    CacheWriter* w = self(p->stream);
    if (stream_push_prepare(w->next, p->request, p->result)) return 1;
    *p->result = 1;
  }
  return STEP_DONE;
}

const StreamClass cache_writer_class = [] {
  StreamClass c;
  c.name = "CacheWriter";
  c.prepare = writer_prepare;
  c.end = writer_end;
  c.abort = writer_abort;
  c.put_char = writer_put_char;
  c.put_string = writer_put_string;
  c.put_block = writer_put_block;
  return c;
}();

}  // namespace

Stream* cache_writer_new(Stream* next, CacheEntry* entry, const std::string& address) {
  if (!next || !entry) {
    cache_discard(entry);
    return nullptr;
  }
  std::FILE* file = std::fopen(entry->path.c_str(), "wb");
  if (!file) {
    cache_discard(entry);
    return nullptr;
  }
  auto* w = new CacheWriter;
  w->cls = &cache_writer_class;
  w->next = next;
  w->entry = entry;
  w->address = address;
  w->file = file;
  return w;
}
