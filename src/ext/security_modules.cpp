/*
 * Loads the libraries named in the "SecurityProtocols" section of the preferences and lets them
 * inspect or change the requests and responses of a load. security_module_call() copies the host's
 * header blocks into plain linked structures, runs the module's dispatch entry, and turns what it
 * left back into a HeaderBlock once the pointers and sizes have been checked. In the other
 * direction a module calls host_services() for memory, dialogs, schemes and loads. Both sides
 * share one register of allocated blocks, which decides what may be read or freed. Entry points
 * and dispatches run inside guarded_call(), and a module that faults in a dispatch gets no further
 * ones.
 */
#include "ext/security_modules.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/browser_window.h"
#include "core/errors.h"
#include "core/prefs.h"
#include "core/runtime.h"
#include "core/strings.h"
#include "core/task.h"
#include "nav/allowed_urls.h"
#include "nav/load_manager.h"
#include "net/http.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/guarded_call.h"
#include "platform/profile.h"
#include "platform/shared_library.h"
#include "platform/timer.h"
#include "resources/dialogs_security.h"
#include "resources/strings.h"

struct SecurityModule {
  std::string name;
  SharedLibrary* library = nullptr;
  // The address of this record is how module_of_record() recognises the module, so a
  // SecurityModule must stay where it was allocated. That is why the list holds pointers and not
  // the structures themselves.
  SpmModuleRecord record{};
  bool crashed = false;  // it faulted once: it is never called again
};

// The two words a module sees, then what only the host reads.
struct SpmHostContext {
  BrowserWindow* window = nullptr;
  Request* request = nullptr;
  bool interactive = false;  // inside the repeat after SPM_NEEDS_DIALOG
};

namespace {

// Counts the terminating zero, so a name has at most MODULE_NAME_SIZE - 1 characters.
constexpr size_t MODULE_NAME_SIZE = sizeof(SpmModuleRecord::name);
// A head a module builds may be this long in all its texts; its body may
// be as long as the body limit. Beyond them it is not sent.
constexpr size_t HEAD_LIMIT = 1 << 20;
constexpr size_t BODY_LIMIT = 64u << 20;
// One ceiling for the live blocks of the host and the modules together, not one for each module:
// 512 << 20 is 536,870,912 bytes.
constexpr size_t HOST_MEMORY_LIMIT = 512u << 20;
constexpr size_t SHOWN_TEXT_LIMIT = 1023;
// The outermost parameters have depth 0, so nine levels (0 to 8) are read and a non-null list at
// depth 9 makes the whole block invalid.
constexpr int PARAM_DEPTH_LIMIT = 8;

std::vector<SecurityModule*> modules;  // the one loaded last first
// Set while an entry point runs, because the module joins the list only after that call succeeds.
SecurityModule* loading = nullptr;     // the module whose entry point runs

// ---- the host's allocator: every pointer a block holds comes from it ----

std::unordered_map<void*, size_t> host_blocks;
// Sum of the sizes in host_blocks. It must change together with the map, or the limit check in
// host_alloc() drifts.
size_t host_bytes = 0;

// Registers a block under the size that was asked for. host_bytes never passes the limit, so the
// subtraction cannot wrap and a huge size cannot overflow the comparison. A request for 0 bytes
// gets a real one-byte block recorded with size 0, so it has an address of its own but no readable
// content.
void* host_alloc(size_t size, bool zeroed) {
  if (size > HOST_MEMORY_LIMIT - host_bytes) return nullptr;
  size_t n = size ? size : 1;
  void* p = zeroed ? std::calloc(1, n) : std::malloc(n);
  if (!p) return nullptr;
  host_blocks[p] = size;
  host_bytes += size;
  return p;
}

// Looks the pointer up before touching it, so null, a foreign pointer and a block already freed
// return false and reach neither the count nor std::free. The cleanup code relies on this when its
// sets overlap.
bool host_free(void* p) {
  auto it = host_blocks.find(p);
  if (it == host_blocks.end()) return false;
  host_bytes -= it->second;
  host_blocks.erase(it);
  std::free(p);
  return true;
}

// A pointer the host handed out, with room for `need` bytes.
bool host_owned(const void* p, size_t need) {
  // Matches the start of a block only; a pointer into the middle of one counts as not owned.
  auto it = host_blocks.find(const_cast<void*>(p));
  return it != host_blocks.end() && it->second >= need;
}

// Copies by length and adds the terminator. A zero byte inside the text is copied too, but a
// reader of the C string stops there.
char* host_text(const std::string& text) {
  auto* p = static_cast<char*>(host_alloc(text.size() + 1, false));
  if (!p) return nullptr;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

// An absent text becomes a null pointer and an empty one a block holding just the terminator, so
// the module can tell them apart, and so can BlockReader::text() on the way back.
char* host_text(const std::optional<std::string>& text) { return text ? host_text(*text) : nullptr; }

// Zeroed memory matters here: links and texts that are not filled in later read as null, which
// ends the lists.
template <typename T>
T* host_node() {
  return static_cast<T*>(host_alloc(sizeof(T), true));
}

// ---- blocks as a module sees them ----

SpmHeaderParam* to_module(const std::vector<HeaderParam>& params) {
  SpmHeaderParam* head = nullptr;
  // Points at the link to fill next, first the head and then the `next` of the last node, which
  // keeps the order of the vector without a special case for the first node.
  SpmHeaderParam** tail = &head;
  for (const HeaderParam& p : params) {
    auto* c = host_node<SpmHeaderParam>();
    // When memory runs out the list ends here; the nodes already linked stay valid.
    if (!c) break;
    c->separator = host_text(p.separator);
    c->name = host_text(p.name);
    c->value = host_text(p.value);
    c->sub = to_module(p.sub);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

SpmHeaderField* to_module(const HeaderField& f) {
  auto* c = host_node<SpmHeaderField>();
  if (!c) return nullptr;
  c->name = host_text(f.name);
  c->value = host_text(f.value);
  c->params = to_module(f.params);
  return c;
}

SpmHeaderBlock* to_module(const HeaderBlock* block) {
  if (!block) return nullptr;
  auto* c = host_node<SpmHeaderBlock>();
  if (!c) return nullptr;
  c->method = host_text(block->method);
  c->uri = host_text(block->uri);
  c->version = host_text(block->version);
  c->connect_host = host_text(block->connect_host);
  if (block->body) {
    // The extra byte holds a terminator for modules that treat the body as text. body_length
    // leaves it out, and stays 0 when the allocation fails.
    c->body = static_cast<char*>(host_alloc(block->body->size() + 1, false));
    if (c->body) {
      std::memcpy(c->body, block->body->data(), block->body->size());
      c->body[block->body->size()] = 0;
      c->body_length = block->body->size();
    }
  }
  c->proxied = block->proxied ? 1 : 0;
  SpmHeaderField** tail = &c->fields;
  for (const HeaderField& f : block->fields) {
    SpmHeaderField* cf = to_module(f);
    if (!cf) break;
    *tail = cf;
    tail = &cf->next;
  }
  return c;
}

// Reads back what a module left in a block, trusting no pointer the host
// did not hand out, no list that runs in a circle, and no size beyond the
// limits.
struct BlockReader {
  // Shared by all texts of one block and lowered with each text read, so many small texts cannot
  // add up to more than HEAD_LIMIT.
  size_t head_budget = HEAD_LIMIT;
  // Once false it stays false: the loops stop, later texts come back empty, and block() reports
  // failure. One reader therefore serves one block.
  bool ok = true;
  // Holds the nodes visited so far, whatever their type. A second visit fails the block, which
  // catches circles as well as a node linked from two places. Texts are not entered, so two fields
  // may share one.
  std::unordered_set<const void*> seen;

  // Must come before any member of the node is read: it checks that the block is registered and
  // large enough for the structure.
  bool node(const void* p, size_t size) {
    if (!host_owned(p, size) || !seen.insert(p).second) ok = false;
    return ok;
  }
  std::optional<std::string> text(const char* p) {
    if (!p || !ok) return std::nullopt;
    auto it = host_blocks.find(const_cast<char*>(p));
    // The terminator is searched for within the recorded size, so a module that overwrote it gets
    // the block rejected instead of a read past its end. A block of size 0 fails the same way.
    const void* end = it == host_blocks.end() ? nullptr : std::memchr(p, 0, it->second);
    if (!end) {
      ok = false;
      return std::nullopt;
    }
    size_t n = size_t(static_cast<const char*>(end) - p);
    if (n > head_budget) {
      ok = false;
      return std::nullopt;
    }
    head_budget -= n;
    return std::string(p, n);
  }
  std::vector<HeaderParam> params(const SpmHeaderParam* p, int depth) {
    std::vector<HeaderParam> out;
    if (depth > PARAM_DEPTH_LIMIT) {
      // A null list below the limit is simply the end of the nesting and no error.
      if (p) ok = false;
      return out;
    }
    for (; p && ok; p = p->next) {
      if (!node(p, sizeof(SpmHeaderParam))) break;
      HeaderParam h;
      h.separator = text(p->separator);
      h.name = text(p->name);
      h.value = text(p->value);
      h.sub = params(p->sub, depth + 1);
      out.push_back(std::move(h));
    }
    return out;
  }
  bool field(const SpmHeaderField* f, HeaderField& out) {
    if (!node(f, sizeof(SpmHeaderField))) return false;
    out.name = text(f->name).value_or("");
    out.value = text(f->value);
    out.params = params(f->params, 0);
    return ok;
  }
  // Fills `out` as it goes, so after false it holds a partial result that the caller must throw
  // away.
  bool block(const SpmHeaderBlock* c, HeaderBlock& out) {
    if (!node(c, sizeof(SpmHeaderBlock))) return false;
    out.method = text(c->method).value_or("");
    out.uri = text(c->uri).value_or("");
    out.version = text(c->version).value_or("");
    out.connect_host = text(c->connect_host).value_or("");
    out.body.reset();
    if (c->body) {
      // The length is the module's own claim and is held against the recorded size. A 10-byte body
      // from to_module() sits in an 11-byte block, so a claim of 10 or 11 passes and 12 is
      // refused.
      if (c->body_length > BODY_LIMIT || !host_owned(c->body, c->body_length)) return ok = false;
      out.body = std::string(c->body, c->body_length);
    }
    out.proxied = c->proxied != 0;
    out.fields.clear();
    for (const SpmHeaderField* f = c->fields; f && ok; f = f->next) {
      HeaderField h;
      if (!field(f, h)) break;
      out.fields.push_back(std::move(h));
    }
    return ok;
  }
};

// Everything a block holds that the host handed out, each once.
void collect(const void* p, size_t size, std::unordered_set<void*>& found) {
  // Pointers the register does not know are passed over, since collecting, unlike reading, has to
  // get as far as it can through a damaged block. With size 0 this asks just for ownership.
  if (p && host_owned(p, size)) found.insert(const_cast<void*>(p));
}
void collect_text(const char* p, std::unordered_set<void*>& found) { collect(p, 0, found); }

void collect_params(const SpmHeaderParam* p, int depth, std::unordered_set<void*>& found) {
  // The register is asked before the node is read, and nodes already found end the walk, so a
  // circular list terminates.
  for (; p && depth <= PARAM_DEPTH_LIMIT && host_owned(p, sizeof(*p)) && !found.count(const_cast<SpmHeaderParam*>(p));
       p = p->next) {
    found.insert(const_cast<SpmHeaderParam*>(p));
    collect_text(p->separator, found);
    collect_text(p->name, found);
    collect_text(p->value, found);
    collect_params(p->sub, depth + 1, found);
  }
}

void collect_field(const SpmHeaderField* f, std::unordered_set<void*>& found) {
  if (!f || !host_owned(f, sizeof(*f)) || found.count(const_cast<SpmHeaderField*>(f))) return;
  found.insert(const_cast<SpmHeaderField*>(f));
  collect_text(f->name, found);
  collect_text(f->value, found);
  collect_params(f->params, 0, found);
}

void collect_block(const SpmHeaderBlock* c, std::unordered_set<void*>& found) {
  if (!c || !host_owned(c, sizeof(*c)) || found.count(const_cast<SpmHeaderBlock*>(c))) return;
  found.insert(const_cast<SpmHeaderBlock*>(c));
  collect_text(c->method, found);
  collect_text(c->uri, found);
  collect_text(c->version, found);
  collect_text(c->connect_host, found);
  collect_text(c->body, found);
  // The loop checks `f` itself before each call because it goes on to read f->next, which
  // collect_field() alone would not vouch for.
  for (const SpmHeaderField* f = c->fields; f && host_owned(f, sizeof(*f)) && !found.count(const_cast<SpmHeaderField*>(f));
       f = f->next)
    collect_field(f, found);
}

void free_all(const std::unordered_set<void*>& found) {
  // A pointer that is no longer registered is ignored, so a set may name blocks that were freed in
  // the meantime.
  for (void* p : found) host_free(p);
}

// ---- shown texts ----

// A text from a module, cut and with its control characters blanked.
std::string shown_text(const char* text, size_t limit) {
  // strnlen stops at the limit, so the text needs no terminator as long as `limit` bytes are
  // readable.
  std::string out(text, strnlen(text, limit));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string record_name(const SecurityModule* m) { return shown_text(m->record.name, MODULE_NAME_SIZE - 1); }

// ---- the password dialog ----

struct PasswordPrompt {
  std::string prompt;
  std::string user;
  std::string password;
  // Characters that fit in the module's buffer without the terminator; a 16-byte buffer gives 15.
  size_t user_room = 0;
  size_t password_room = 0;
};

MsgResult password_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  // Only the opening message brings the pointer, so it is kept here for the button messages that
  // follow.
  static PasswordPrompt* prompt = nullptr;
  switch (message) {
    case MSG_INIT_DIALOG:
      prompt = reinterpret_cast<PasswordPrompt*>(b);
      dialog_set_item_text(dialog, PASSWORD_PROMPT_ID, prompt->prompt);
      dialog_set_text_limit(dialog, PASSWORD_USER_ID, int(std::min<size_t>(prompt->user_room, 1024)));
      dialog_set_text_limit(dialog, PASSWORD_SECRET_ID, int(std::min<size_t>(prompt->password_room, 1024)));
      dialog_set_focus_item(dialog, PASSWORD_USER_ID);
      return 1;
    case MSG_COMMAND: {
      // The low 16 bits of `a` carry the control's id and the high 16 bits the notification;
      // anything but a click is left unhandled.
      int id = int(a & 0xFFFF);
      uint32_t notification = uint32_t(a) >> 16;
      if (notification != NOTIFY_CLICKED) return 0;
      if (id == ID_OK && prompt) {
        prompt->user = dialog_item_text(dialog, PASSWORD_USER_ID);
        prompt->password = dialog_item_text(dialog, PASSWORD_SECRET_ID);
        dialog_end(dialog, 1);
        return 1;
      }
      if (id == ID_CANCEL) {
        dialog_end(dialog, 0);
        return 1;
      }
      return 0;
    }
    case MSG_CLOSE:
      dialog_end(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

// `size` must be at least 1, since size - 1 would wrap at 0; ask_password() refuses such buffers
// beforehand. Longer text is cut: ten characters into 8 bytes leave seven and the terminator.
void copy_out(const std::string& text, char* buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

uint32_t ask_password(SpmHostContext* context, SpmPasswordArgs* args) {
  // Only the repeat may open a dialog: the first call runs inside a load.
  if (!context->interactive) return SPM_HOST_FAILED;
  if (!args->user || !args->password || args->user_size == 0 || args->password_size == 0) return SPM_HOST_BAD_ARGUMENT;
  PasswordPrompt prompt;
  prompt.prompt = args->prompt ? shown_text(args->prompt, 255) : std::string();
  prompt.user_room = size_t(args->user_size) - 1;
  prompt.password_room = size_t(args->password_size) - 1;
  Window owner = context->window ? context->window->frame : NO_WINDOW;
  int result = dialog_run_modal(password_dialog_template(), owner, password_proc, intptr_t(&prompt));
  uint32_t answer = SPM_HOST_FAILED;
  // Any other result leaves the module's buffers untouched, and the module sees SPM_HOST_FAILED
  // for a cancelled dialog.
  if (result == 1) {
    copy_out(prompt.user, args->user, size_t(args->user_size));
    copy_out(prompt.password, args->password, size_t(args->password_size));
    answer = SPM_HOST_OK;
  }
  wipe(prompt.user);
  wipe(prompt.password);
  return answer;
}

// ---- loads a module asks for ----

// A module asks from inside a load step of the very window it wants to move
// on: navigating there and then would stop the task that is calling it. The
// load starts from the loop once the call has returned.
struct PendingLoad {
  BrowserWindow* window;
  std::string url;
  uint32_t method;
};
// Emptied by start_pending_loads() and on unloading. The windows are plain pointers that may have
// closed since, so they are checked before use.
std::vector<PendingLoad> pending_loads;
constexpr uint32_t SPM_LOAD_TIMER = 0x53504d01;
constexpr size_t LOAD_URL_LIMIT = 4096;

void start_pending_loads(Window, uint32_t) {
  // The timer is stopped first, so one start gives one run; it is started again below if something
  // has to wait.
  timer_stop(hidden_window(), SPM_LOAD_TIMER);
  std::vector<PendingLoad> due;
  // Works on a list of its own, because the loop puts waiting loads back into pending_loads while
  // it walks.
  due.swap(pending_loads);
  for (const PendingLoad& load : due) {
    if (!browser_window_alive(load.window)) continue;
    // The load that asked first ends as it would have.
    if (task_count_window(load.window) > 0) {
      pending_loads.push_back(load);
      continue;
    }
    if (load.method == METHOD_HEAD) {
      // A fetch beside the page: the same rules as a typed address.
      std::string address = canonicalise_url(complete_typed_address(load.url));
      if (address_allowed(address)) {
        head_url(load.window, address.c_str());
        continue;
      }
    }
    // Reached for GET and POST, and for a HEAD whose address was not allowed, which goes to
    // navigate() with is_post false.
    NavigateOptions options;
    options.is_post = load.method == METHOD_POST;
    navigate(load.window, load.url.c_str(), std::move(options));
  }
  // Loads whose window still has tasks are tried again on a later tick, as often as it takes until
  // the window is idle or gone.
  if (!pending_loads.empty()) timer_start(hidden_window(), SPM_LOAD_TIMER, 50, start_pending_loads);
}

uint32_t load_url_later(BrowserWindow* window, const SpmLoadUrlArgs* args) {
  if (!window || !args->url || !args->method) return SPM_HOST_BAD_ARGUMENT;
  // Eight characters are enough to tell the names apart: a longer text is cut to eight and still
  // matches none of them. The comparison is case-sensitive, so "get" is refused.
  std::string method(args->method, strnlen(args->method, 8));
  uint32_t m = method == "GET" ? METHOD_GET : method == "POST" ? METHOD_POST : method == "HEAD" ? METHOD_HEAD : METHOD_NONE;
  if (m == METHOD_NONE) return SPM_HOST_BAD_ARGUMENT;
  // Looking one character past the limit tells an address of exactly 4096 characters, which is
  // accepted, from a longer one, which gives 4097 and is refused.
  size_t n = strnlen(args->url, LOAD_URL_LIMIT + 1);
  if (n == 0 || n > LOAD_URL_LIMIT) return SPM_HOST_BAD_ARGUMENT;
  std::string url(args->url, n);
  // A line break would let the address end a request line early.
  if (url.find_first_of("\r\n") != std::string::npos) return SPM_HOST_BAD_ARGUMENT;
  // The timer comes before the queue entry, so a failure reported to the module leaves nothing
  // behind that could load later.
  if (!timer_start(hidden_window(), SPM_LOAD_TIMER, 0, start_pending_loads)) return SPM_HOST_FAILED;
  pending_loads.push_back({window, std::move(url), m});
  return SPM_HOST_OK;
}

// ---- host services ----

SecurityModule* module_of_record(const SpmModuleRecord* record) {
  // Lets a module add schemes from inside its entry point, before it is in the list. Records are
  // compared by address and never read, so a bad pointer from the module simply finds nothing.
  if (loading && &loading->record == record) return loading;
  for (SecurityModule* m : modules)
    if (&m->record == record) return m;
  return nullptr;
}

// The callback given to modules. What `block` means depends on the operation: a size word, a block
// to free, a text or an argument structure. Results go out through `out` as words. The context is
// null during the entry point, unloading and forgetting sessions, so operations that need a window
// or request answer SPM_HOST_BAD_ARGUMENT there.
uint32_t host_services(SpmHostContext* context, uint32_t operation, void* block, spm_word* out) {
  auto* words = static_cast<spm_word*>(block);
  switch (operation) {
    case SPM_HOST_CLEAR:
      if (!block) return SPM_HOST_BAD_ARGUMENT;
      words[0] = 0;
      return SPM_HOST_OK;
    case SPM_HOST_ALLOC:
    case SPM_HOST_ALLOC_ZEROED: {
      if (!block || !out) return SPM_HOST_BAD_ARGUMENT;
      // The first word is the size on the way in; the address of the new block goes to `out`.
      void* p = host_alloc(size_t(words[0]), operation == SPM_HOST_ALLOC_ZEROED);
      if (!p) return SPM_HOST_NO_MEMORY;
      *out = spm_word(p);
      return SPM_HOST_OK;
    }
    case SPM_HOST_FREE:
      return block && host_free(block) ? SPM_HOST_OK : SPM_HOST_BAD_ARGUMENT;
    case SPM_HOST_SHOW_ERROR:
      if (!block) return SPM_HOST_BAD_ARGUMENT;
      report_error(context ? context->window : nullptr, TXT_JOIN,
                   shown_text(static_cast<const char*>(block), SHOWN_TEXT_LIMIT).c_str(), "");
      return SPM_HOST_OK;
    case SPM_HOST_NOTHING:
      return SPM_HOST_OK;
    case SPM_HOST_ADD_SCHEME: {
      auto* args = static_cast<SpmSchemeArgs*>(block);
      SecurityModule* m = args ? module_of_record(args->module) : nullptr;
      if (!m || !args->header || !*args->header) return SPM_HOST_BAD_ARGUMENT;
      std::optional<std::string> prefix;
      // A missing prefix is handed on as absent, which is not the same as an empty one.
      if (args->prefix) prefix = std::string(args->prefix, strnlen(args->prefix, 255));
      auth_scheme_add(m, std::string(args->header, strnlen(args->header, 255)), prefix);
      return SPM_HOST_OK;
    }
    case SPM_HOST_WINDOW: {
      if (!block || !out) return SPM_HOST_BAD_ARGUMENT;
      // One operation both gives and takes back: a first word of 0 frees the block whose address
      // is in `out`, any other value allocates a new one.
      if (words[0] == 0) return host_free(reinterpret_cast<void*>(*out)) ? SPM_HOST_OK : SPM_HOST_BAD_ARGUMENT;
      auto* info = host_node<SpmWindowInfo>();
      if (!info) return SPM_HOST_NO_MEMORY;
      info->instance = spm_word(getpid());
      info->window = context && context->window ? spm_word(context->window->frame) : 0;
      *out = spm_word(info);
      return SPM_HOST_OK;
    }
    case SPM_HOST_PARSE_VALUE: {
      if (!block || !out) return SPM_HOST_BAD_ARGUMENT;
      HeaderField field;
      field.value = std::string(static_cast<const char*>(block), strnlen(static_cast<const char*>(block), HEAD_LIMIT));
      HeaderField parsed = parse_header_params(field);
      if (!parsed.value || parsed.value->empty()) return SPM_HOST_FAILED;
      // The field and its parts are separate registered blocks. They stay allocated until the
      // module frees them or leaves them linked in a block that is cleaned up after its call.
      SpmHeaderField* c = to_module(parsed);
      if (!c) return SPM_HOST_NO_MEMORY;
      *out = spm_word(c);
      return SPM_HOST_OK;
    }
    case SPM_HOST_LOAD_URL:
      if (!context || !block) return SPM_HOST_BAD_ARGUMENT;
      return load_url_later(context->window, static_cast<const SpmLoadUrlArgs*>(block));
    case SPM_HOST_ASK_PASSWORD:
      if (!context || !block) return SPM_HOST_BAD_ARGUMENT;
      return ask_password(context, static_cast<SpmPasswordArgs*>(block));
    case SPM_HOST_ADDRESS: {
      if (!context || !context->request || !context->request->target || !out) return SPM_HOST_BAD_ARGUMENT;
      char* address = host_text(context->request->target->address);
      if (!address) return SPM_HOST_NO_MEMORY;
      *out = spm_word(address);
      return SPM_HOST_OK;
    }
    default:
      return SPM_HOST_UNKNOWN;
  }
}

// ---- guarded calls ----

struct Dispatch {
  SecurityModule* module;
  uint32_t operation;
  SpmHostContext* context;
  void* args;
  uint32_t result = SPM_NO_ENTRY;
};

// Has the plain function shape guarded_call() takes, so arguments and result travel through the
// structure.
void run_dispatch(void* data) {
  auto* d = static_cast<Dispatch*>(data);
  d->result = d->module->record.dispatch(d->operation, host_services, d->context, &d->module->record, d->args);
}

const char* operation_name(uint32_t operation) {
  // Null for other operations makes report_crash() choose the text that takes just the module's
  // name.
  return operation == SPM_LIST_ABILITIES ? "ListAbilities" : operation == SPM_CHECK_200 ? "Check200" : nullptr;
}

void report_crash(BrowserWindow* window, SecurityModule* m, uint32_t operation) {
  std::string name = record_name(m);
  const char* op = operation_name(operation);
  std::string text = op ? format_message(TXT_SPM_CRASH, op, name.c_str())
                        : format_message(TXT_SPM_LOAD_CRASH, name.c_str(), nullptr);
  report_error(window, TXT_JOIN, text.c_str(), "");
}

// The single way into a loaded module. SPM_CRASHED is returned for the call that faults as well as
// for later ones, which no longer reach the module; the user sees the report once.
uint32_t dispatch(SecurityModule* m, uint32_t operation, SpmHostContext* context, void* args) {
  if (m->crashed) return SPM_CRASHED;
  if (!m->record.dispatch) return SPM_NO_ENTRY;
  Dispatch d{m, operation, context, args};
  if (guarded_call(run_dispatch, &d)) return d.result;
  m->crashed = true;
  report_crash(context ? context->window : nullptr, m, operation);
  return SPM_CRASHED;
}

struct LoadCall {
  SpmLoadEntry entry;
  SpmModuleRecord* record;
  uint32_t result = SPM_NO_ENTRY;
};

void run_load_entry(void* data) {
  auto* l = static_cast<LoadCall*>(data);
  // No context exists yet, so the entry point can allocate memory or add schemes but cannot ask
  // for a load or a password.
  l->result = l->entry(host_services, nullptr, l->record);
}

// ---- loading ----

void report_line(int id, const std::string& name, const char* detail = nullptr) {
  std::string text = load_text(id);
  text += name;
  if (detail) {
    text += " (";
    text += shown_text(detail, 255);
    text += ")";
  }
  report_error(nullptr, TXT_JOIN, text.c_str(), "");
}

std::string trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

// Where a library named in the preferences may come from: an absolute
// path as written, or a bare file name in the program's own folder. A
// relative path would load whatever the working folder holds.
std::string library_path(const std::string& written) {
  if (!written.empty() && written[0] == '/') return written;
  if (written.empty() || written.find('/') != std::string::npos || written == "." || written == "..") return "";
  std::string dir = startup.exe_dir.empty() ? platform_exe_dir() : startup.exe_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + written;
}

// The value reads "entry point, library": "Init, auth.so" gives the symbol Init and the file
// auth.so. Without a comma the library is empty and the line is reported as having none. A failed
// line does not keep later ones from loading.
void load_line(const std::string& key, const std::string& value) {
  std::string name = shown_text(key.c_str(), MODULE_NAME_SIZE - 1);
  size_t comma = value.find(',');
  std::string entry_name = trimmed(value.substr(0, comma));
  std::string written = comma == std::string::npos ? std::string() : trimmed(value.substr(comma + 1));
  if (entry_name.empty() || written.empty()) {
    report_line(TXT_SPM_NO_LIBRARY, name);
    return;
  }
  std::string path = library_path(written);
  if (path.empty()) {
    report_error(nullptr, TXT_SPM_RELATIVE_LIBRARY, name.c_str(), shown_text(written.c_str(), 255).c_str());
    return;
  }
  if (!file_exists(path)) {
    report_line(TXT_SPM_NO_LIBRARY, name);
    return;
  }
  std::string why;
  SharedLibrary* library = library_open(path, &why);
  if (!library) {
    report_line(TXT_SPM_LOAD_FAILED, name, why.c_str());
    return;
  }
  auto entry = reinterpret_cast<SpmLoadEntry>(library_symbol(library, entry_name.c_str()));
  if (!entry) {
    report_line(TXT_SPM_NO_ENTRY_POINT, name);
    library_close(library);
    return;
  }
  auto* m = new SecurityModule;
  m->name = name;
  m->library = library;
  // The name was cut to MODULE_NAME_SIZE - 1 and the record starts zeroed, so a terminator remains
  // after the copy.
  std::memcpy(m->record.name, name.data(), name.size());
  m->record.interface_version = SPM_INTERFACE_VERSION;
  loading = m;
  LoadCall call{entry, &m->record};
  bool returned = guarded_call(run_load_entry, &call);
  loading = nullptr;
  uint32_t result = call.result;
  if (returned && !SPM_FAILED(result)) {
    // The module keeps its own name, whatever it wrote over it.
    std::memcpy(m->record.name, name.data(), name.size());
    // Clears the whole rest of the field, at least one byte, so that nothing the module wrote
    // there shows after the name.
    std::memset(m->record.name + name.size(), 0, MODULE_NAME_SIZE - name.size());
    m->record.interface_version = SPM_INTERFACE_VERSION;
    modules.insert(modules.begin(), m);
    return;
  }
  if (!returned) report_crash(nullptr, m, 0);
  else if (result == uint32_t(SPM_VERSION_MISMATCH)) report_line(TXT_SPM_VERSION_MISMATCH, name);
  else report_line(TXT_SPM_LOAD_FAILED, name);
  // Schemes added before the failure refer to this module and have to go before it is deleted. The
  // library closes after the last call into its code.
  auth_schemes_remove(m);
  library_close(library);
  delete m;
}

// A call's block for a module, and what it leaves: the request as changed
// in place, a replacement.
struct ModuleCall {
  SpmHostContext context;
  SpmHeaderBlock* request = nullptr;
  SpmHeaderBlock* response = nullptr;
  SpmHeaderField* field = nullptr;
  // Recorded before the module runs, so that pieces it unlinks from the blocks can still be found
  // and freed.
  std::unordered_set<void*> handed;  // what the host put in the blocks

  explicit ModuleCall(SpmCall* call) {
    context.window = call->window;
    context.request = call->request;
    // first_call is 0 in the repeat, which is what lets ask_password() open its dialog.
    context.interactive = call->first_call == 0;
    request = to_module(call->request_block);
    response = to_module(call->response_block);
    if (response && call->field && call->response_block) {
      // call->field must point into the fields of call->response_block. Its position there is also
      // its position in the copied list: index 2 is two steps from the first node. If the copy was
      // cut short the field stays null.
      size_t index = size_t(call->field - call->response_block->fields.data());
      SpmHeaderField* f = response->fields;
      for (size_t i = 0; f && i < index; ++i) f = f->next;
      field = f;
    }
    collect_block(request, handed);
    collect_block(response, handed);
  }
  // The request block the module may have changed in place goes back
  // into the load's when it is still one that can be sent.
  void take_request_changes(SecurityModule* m, HeaderBlock* block) {
    HeaderBlock changed;
    BlockReader reader;
    // A block that cannot be read leaves the load's request as it was and is reported.
    if (!block || !request || !reader.block(request, changed)) {
      if (block) report_error(context.window, TXT_SPM_BAD_REQUEST, record_name(m).c_str());
      return;
    }
    // A readable block that cannot be sent is dropped without a message, and the earlier request
    // stays.
    if (header_block_sendable(&changed)) *block = std::move(changed);
  }
  // Returns a new HeaderBlock that the caller owns, or null when none was offered or the offered
  // one was unreadable. `extra` receives the module's blocks in both cases, so a rejected
  // replacement is released too.
  HeaderBlock* take_replacement(SecurityModule* m, SpmHeaderBlock* offered, std::unordered_set<void*>& extra) {
    if (!offered) return nullptr;
    auto* block = new HeaderBlock;
    BlockReader reader;
    bool ok = reader.block(offered, *block);
    collect_block(offered, extra);
    if (ok) return block;
    delete block;
    report_error(context.window, TXT_SPM_BAD_REQUEST, record_name(m).c_str());
    return nullptr;
  }
  ~ModuleCall() {
    // What the blocks hold now goes, with what the host put in them.
    std::unordered_set<void*> reachable;
    // Finds what the module linked in, such as a new header text; `handed` covers what it took
    // out. Blocks in both sets are freed once, because host_free() ignores the second attempt.
    collect_block(request, reachable);
    collect_block(response, reachable);
    free_all(reachable);
    free_all(handed);
  }
};

}  // namespace

void load_security_modules() {
  for (const auto& [key, value] : profile_read_section(ini_path, "SecurityProtocols")) {
    // Keys that start with a semicolon are lines switched off.
    if (key.empty() || key[0] == ';' || value.empty()) continue;
    load_line(key, value);
  }
}

void unload_security_modules() {
  pending_loads.clear();
  timer_stop(hidden_window(), SPM_LOAD_TIMER);
  std::vector<SecurityModule*> list;
  // With the list emptied first, module_of_record() finds nothing, so a module cannot add a scheme
  // while it is being unloaded.
  list.swap(modules);
  for (SecurityModule* m : list) {
    // The module's code has to be still mapped for this call, so the library closes afterwards. A
    // crashed module is not called but is released like the others.
    dispatch(m, SPM_UNLOAD, nullptr, nullptr);
    auth_schemes_remove(m);
    library_close(m->library);
    delete m;
  }
}

void forget_security_sessions() {
  for (SecurityModule* m : modules) dispatch(m, SPM_FORGET_SESSION, nullptr, nullptr);
}

size_t security_module_count() { return modules.size(); }

// Index 0 is the module loaded last, and an index past the end gives null.
SecurityModule* security_module_at(size_t index) { return index < modules.size() ? modules[index] : nullptr; }

std::string security_module_name(SecurityModule* module) { return module ? record_name(module) : std::string(); }

size_t security_host_bytes() { return host_bytes; }

// Runs one operation on copies of the call's blocks. ListAbilities and PrepareRequest can change
// the request in place, PrepareRequest and ResponseAuth can offer a replacement, and Check200
// gives back just its result. After a crash nothing is read back, yet the copies are still
// released when `c` goes out of scope.
int32_t security_module_call(SecurityModule* module, int32_t operation, SpmCall* call) {
  if (!module || !call) return SPM_NO_ENTRY;
  if (module->crashed) return SPM_CRASHED;
  ModuleCall c(call);
  uint32_t result = SPM_NO_ENTRY;
  std::unordered_set<void*> extra;
  switch (operation) {
    case SPM_LIST_ABILITIES: {
      SpmListAbilitiesArgs args{c.request};
      result = dispatch(module, uint32_t(operation), &c.context, &args);
      if (!module->crashed) c.take_request_changes(module, call->request_block);
      break;
    }
    case SPM_PREPARE_REQUEST: {
      SpmPrepareRequestArgs args{c.request, nullptr, spm_word(call->first_call)};
      result = dispatch(module, uint32_t(operation), &c.context, &args);
      if (module->crashed) break;
      c.take_request_changes(module, call->request_block);
      HeaderBlock* replacement = c.take_replacement(module, args.replacement, extra);
      // The caller takes ownership through this pointer, which is set to null when there is no
      // replacement. A caller that passes no place for it has the block deleted here.
      if (call->replacement) *call->replacement = replacement;
      else delete replacement;
      break;
    }
    case SPM_RESPONSE_AUTH: {
      SpmResponseAuthArgs args{c.field, c.request, c.response, nullptr, spm_word(call->first_call)};
      result = dispatch(module, uint32_t(operation), &c.context, &args);
      if (module->crashed) break;
      // Changes the module made to the request or response copies are not taken over here; just
      // the replacement counts.
      HeaderBlock* replacement = c.take_replacement(module, args.replacement, extra);
      if (call->replacement) *call->replacement = replacement;
      else delete replacement;
      break;
    }
    case SPM_CHECK_200: {
      SpmCheck200Args args{c.field, c.request, c.response};
      result = dispatch(module, uint32_t(operation), &c.context, &args);
      break;
    }
    default:
      return SPM_NO_ENTRY;
  }
  // The replacement was copied into a HeaderBlock, so the module's blocks can go. It may share
  // pieces with the request; the destructor of `c` runs later and passes over what is no longer
  // registered.
  free_all(extra);
  return int32_t(result);
}
