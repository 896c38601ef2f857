/*
 * Runs two modeless dialogs, one over the other: the first asks what to do with a file of an
 * unhandled type, the second edits the viewer record for that type. Each dialog has a heap record,
 * found from its window through a map, and after the opening message the window procedures ignore
 * windows that are not in it. The browser frame is disabled under the first dialog and the first
 * under the second, so closing must enable them again. The user's decision ends in
 * close_unhandled, which frees the record and then reports the choice.
 */
#include "nav/filetype_dialogs.h"

#include <map>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "load/load_hooks.h"
#include "load/mime_types.h"
#include "load/mime_viewer.h"
#include "platform/choose_file.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "resources/dialogs_filetype.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "core/runtime.h"

namespace {

constexpr size_t CONFIGURE_DESCRIPTION_LIMIT = 255;
constexpr size_t CONFIGURE_SUFFIXES_LIMIT = 255;
constexpr size_t CONFIGURE_COMMAND_LIMIT = 260;
constexpr size_t CONFIGURE_SERVICE_LIMIT = 256;
constexpr int SAVE_FILTER_ALL_FILES = 2;

// The fields edit `copy`; `record` points at the viewer in the table, which is written only when
// the dialog closes with OK. close_configure frees this struct, or open_configure does when no
// window could be made.
struct ConfigureDialog {
  Window window = NO_WINDOW;
  UnhandledFileTypeDialog* parent = nullptr;
  MimeViewer* record = nullptr;
  MimeViewer copy;
};

}  // namespace

// `name` belongs to the caller and receives the file name chosen in save_as. `configure` is set
// while the second dialog is open and blocks another one. `serial` grows with each dialog, which
// lets unhandled_dialog_latest tell the newest.
struct UnhandledFileTypeDialog {
  Window window = NO_WINDOW;
  Window owner = NO_WINDOW;
  BrowserWindow* browser = nullptr;
  Atom type = NO_ATOM;
  int32_t length = 0;
  std::string* name = nullptr;
  UnhandledDoneFn done = nullptr;
  void* arg = nullptr;
  ConfigureDialog* configure = nullptr;
  uint64_t serial = 0;
};

namespace {

// Being in the map means being open: the entry is erased before the window is ended, so messages
// that arrive during the ending find no record.
std::map<Window, UnhandledFileTypeDialog*>& unhandled_dialogs() {
  static std::map<Window, UnhandledFileTypeDialog*> m;
  return m;
}
std::map<Window, ConfigureDialog*>& configure_dialogs() {
  static std::map<Window, ConfigureDialog*> m;
  return m;
}

// The Browse chooser remembers where the user last looked and which filter.
std::string browse_folder;
int browse_filter = 1;

std::string text_or(int id, const char* fallback) {
  const char* t = text_of(id);
  return (t && *t) ? t : fallback;
}

// close_unhandled and close_configure call each other, hence this declaration.
void close_configure(ConfigureDialog* c, int result);

// Keys go to the dialog that is active, so Enter and Esc reach it.
void track_active(Window dialog, intptr_t active) {
  // Deactivation clears the entry only if it is still this dialog's; another dialog may have been
  // activated and recorded first.
  if (active) startup.current_dialog = dialog;
  else if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
}

void forget_dialog(Window dialog) {
  if (startup.current_dialog == dialog) startup.current_dialog = NO_WINDOW;
}

// Takes down what hangs on `d` in a fixed order: the Configure dialog, the map entry, the owner's
// disabled state, the window, then the record. `done` and `arg` are copied out before the delete
// and the callback runs last, so it may open a new dialog but must not use `d`. With `notify`
// false the callback is left out.
void close_unhandled(UnhandledFileTypeDialog* d, int32_t choice, bool notify) {
  if (!d) return;
  // Result 0 keeps this from recursing: only a result of 1 makes close_configure close the parent.
  if (d->configure) close_configure(d->configure, 0);
  unhandled_dialogs().erase(d->window);
  forget_dialog(d->window);
  // The owner is enabled while the dialog still exists, because a disabled window cannot take the
  // focus when the dialog goes.
  if (d->owner != NO_WINDOW && window_alive(d->owner)) window_enable(d->owner, true);
  Window w = d->window;
  d->window = NO_WINDOW;
  if (w != NO_WINDOW && window_alive(w)) dialog_end(w, choice);
  UnhandledDoneFn done = d->done;
  void* arg = d->arg;
  delete d;
  if (notify && done) done(arg, choice);
}

void fill_configure(ConfigureDialog* c) {
  Window w = c->window;
  const MimeViewer& v = c->copy;
  dialog_set_item_text(w, CONFIGURE_DESCRIPTION_ID, v.description);
  dialog_set_item_text(w, CONFIGURE_TYPE_TEXT_ID, atom_text(v.type));
  dialog_set_item_text(w, CONFIGURE_TYPE_EDIT_ID, atom_text(v.type));
  dialog_set_item_text(w, CONFIGURE_SUFFIXES_ID, v.suffixes);
  // Any encoding other than binary shows as text, and after OK read_configure stores it as
  // ENCODING_8BIT.
  bool binary = v.encoding == intern_atom(ENCODING_BINARY);
  dialog_set_check(w, CONFIGURE_BINARY_ID, binary);
  dialog_set_check(w, CONFIGURE_TEXT_ID, !binary);
  dialog_set_item_text(w, CONFIGURE_HELPER_ID, v.command);
  dialog_set_item_text(w, CONFIGURE_SERVICE_ID, v.dde_service);
  dialog_set_item_text(w, CONFIGURE_BUILT_IN_ID, v.construct ? "Support for this file type is built in" : "");
  dialog_set_text_limit(w, CONFIGURE_DESCRIPTION_ID, int(CONFIGURE_DESCRIPTION_LIMIT));
  dialog_set_text_limit(w, CONFIGURE_SUFFIXES_ID, int(CONFIGURE_SUFFIXES_LIMIT));
  dialog_set_text_limit(w, CONFIGURE_HELPER_ID, int(CONFIGURE_COMMAND_LIMIT));
  dialog_set_text_limit(w, CONFIGURE_SERVICE_ID, int(CONFIGURE_SERVICE_LIMIT));
}

std::string read_item(Window w, int id, size_t limit) {
  std::string s = dialog_item_text(w, id);
  if (s.size() > limit) s.resize(limit);
  return s;
}

void read_configure(ConfigureDialog* c) {
  Window w = c->window;
  MimeViewer& v = c->copy;
  v.description = read_item(w, CONFIGURE_DESCRIPTION_ID, CONFIGURE_DESCRIPTION_LIMIT);
  v.suffixes = read_item(w, CONFIGURE_SUFFIXES_ID, CONFIGURE_SUFFIXES_LIMIT);
  v.command = read_item(w, CONFIGURE_HELPER_ID, CONFIGURE_COMMAND_LIMIT);
  v.dde_service = read_item(w, CONFIGURE_SERVICE_ID, CONFIGURE_SERVICE_LIMIT);
  v.encoding = intern_atom(dialog_checked(w, CONFIGURE_BINARY_ID) ? ENCODING_BINARY : ENCODING_8BIT);
  // A helper command wins over built-in support, and a type with neither is saved.
  if (!v.command.empty()) v.presentation = PRESENT_HELPER;
  else if (v.construct) v.presentation = PRESENT_BUILT_IN;
  else v.presentation = PRESENT_SAVED;
}

void browse_for_helper(ConfigureDialog* c) {
  ChooseFileRequest request;
  request.owner = c->window;
  request.title = "Select Helper Application";
  request.filters = {"EXE files (*.exe)", "All Files (*.*)"};
  request.filter = browse_filter;
  request.folder = browse_folder.empty() ? platform_exe_dir() : browse_folder;
  request.must_exist = true;
  request.save = false;
  if (!choose_file(request)) return;
  // Folder and filter are remembered only after a confirmed choice; a cancelled chooser has
  // returned above.
  browse_folder = request.folder;
  browse_filter = request.filter;
  // A chosen "viewer.exe" goes into the field as "viewer.exe %s".
  dialog_set_item_text(c->window, CONFIGURE_HELPER_ID, request.name + " %s");
}

// Closing gives the result to the "Unhandled File Type" dialog, which
// closes too after OK.
void close_configure(ConfigureDialog* c, int result) {
  if (!c) return;
  configure_dialogs().erase(c->window);
  forget_dialog(c->window);
  UnhandledFileTypeDialog* parent = c->parent;
  // Cleared here so that close_unhandled, called at the end after OK, does not try to close this
  // dialog a second time.
  if (parent) parent->configure = nullptr;
  if (parent && parent->window != NO_WINDOW && window_alive(parent->window)) window_enable(parent->window, true);
  Window w = c->window;
  c->window = NO_WINDOW;
  if (w != NO_WINDOW && window_alive(w)) dialog_end(w, result);
  if (result == 1 && c->record) {
    MimeViewer& v = *c->record;
    int32_t kept_count = v.suffix_count;
    std::string typed_suffixes = c->copy.suffixes;
    v = c->copy;
    // The typed suffixes are stored in the table's own form; the count stays
    // what the record had, so suffix lookup keeps ignoring records without.
    v.suffixes.clear();
    define_viewer(atom_text(v.type), v.description.c_str(), typed_suffixes.c_str(), atom_text(v.encoding),
                  v.command.c_str(), v.construct, v.dde_service.c_str());
    v.suffix_count = kept_count;
  }
  delete c;
  // The parent closes last, when `c` is already gone, and reports UNHANDLED_HELPER to its
  // callback.
  if (result == 1 && parent) close_unhandled(parent, UNHANDLED_HELPER, true);
}

// MSG_INIT_DIALOG brings the ConfigureDialog pointer in `b` and registers it; later messages find
// it by window. Closing frees `c`, so each branch that closes returns at once.
MsgResult configure_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_INIT_DIALOG) {
    auto* c = reinterpret_cast<ConfigureDialog*>(b);
    c->window = dialog;
    configure_dialogs()[dialog] = c;
    fill_configure(c);
    startup.current_dialog = dialog;
    return 1;
  }
  auto found = configure_dialogs().find(dialog);
  if (found == configure_dialogs().end()) return 0;
  ConfigureDialog* c = found->second;
  if (message == MSG_ACTIVATE) {
    track_active(dialog, a);
    return 0;
  }
  if (message == MSG_COMMAND) {
    int id = int(a & 0xffff);
    // The low 16 bits of `a` are the item and the high 16 the notification; anything but a click
    // is left alone.
    if ((uint32_t(a) >> 16) != NOTIFY_CLICKED) return 0;
    if (id == ID_OK) {
      read_configure(c);
      close_configure(c, 1);
      return 1;
    }
    if (id == ID_CANCEL) {
      close_configure(c, 0);
      return 1;
    }
    if (id == CONFIGURE_BROWSE_ID) {
      browse_for_helper(c);
      return 1;
    }
    if (id == CONFIGURE_BINARY_ID || id == CONFIGURE_TEXT_ID) {
      dialog_set_check(dialog, CONFIGURE_BINARY_ID, id == CONFIGURE_BINARY_ID);
      dialog_set_check(dialog, CONFIGURE_TEXT_ID, id == CONFIGURE_TEXT_ID);
      return 1;
    }
  }
  if (message == MSG_CLOSE) {
    close_configure(c, 0);
    return 1;
  }
  return 0;
}

// Finds the viewer record of the type, or defines a bare binary one so there is something to edit,
// then opens the dialog on a copy of it.
void open_configure(UnhandledFileTypeDialog* d) {
  const char* type = atom_text(d->type);
  MimeViewer* v = find_viewer(type);
  if (!v) v = define_viewer(type, nullptr, nullptr, ENCODING_BINARY, nullptr, nullptr, nullptr);
  if (!v) return;
  auto* c = new ConfigureDialog;
  c->parent = d;
  c->record = v;
  c->copy = *v;
  d->configure = c;
  window_enable(d->window, false);
  Window w = dialog_create_modeless(configure_file_type_template(), d->window, configure_proc, intptr_t(c));
  if (w == NO_WINDOW) {
    // Undoes the steps above. The window may have registered itself during MSG_INIT_DIALOG, so its
    // map entry goes before `c` is freed.
    d->configure = nullptr;
    window_enable(d->window, true);
    configure_dialogs().erase(c->window);
    delete c;
    report_error(d->browser, TXT_CANNOT_CREATE_DIALOG, "Configure File Type");
  }
}

// On a locked-down terminal the public must not name programs to run.
bool configurable(const UnhandledFileTypeDialog* d) {
  return d->type != intern_atom(TYPE_OCTET_STREAM) && load_hooks.helpers_configurable();
}

void save_as(UnhandledFileTypeDialog* d) {
  // The chooser works on a copy, so a cancelled or empty answer leaves the caller's name as it
  // was.
  std::string name = *d->name;
  int chosen = load_hooks.save_file_dialog(d->window, name, SAVE_FILTER_ALL_FILES,
                                           text_or(TXT_SAVE_AS, "Save As").c_str());
  if (chosen > 0 && !name.empty()) {
    *d->name = name;
    close_unhandled(d, UNHANDLED_SAVE_AS, true);
  } else {
    close_unhandled(d, UNHANDLED_CANCEL, true);
  }
}

MsgResult unhandled_proc(Window dialog, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_INIT_DIALOG) {
    auto* d = reinterpret_cast<UnhandledFileTypeDialog*>(b);
    d->window = dialog;
    unhandled_dialogs()[dialog] = d;
    const char* type = atom_text(d->type);
    std::string size = d->length <= 0 ? text_or(TXT_UNKNOWN_SIZE, "(unknown size?)") : size_text(d->length);
    std::string text = text_or(TXT_CHOOSE_HANDLING, "Choose How to Handle:\r\n\r\n");
    MimeViewer* v = find_viewer(type);
    if (v && !v->description.empty())
      text += str_format("%s (%s) -- %s", type, v->description.c_str(), size.c_str());
    else
      text += str_format("%s -- %s", type, size.c_str());
    dialog_set_item_text(dialog, UNHANDLED_TEXT_ID, text);
    if (!configurable(d)) dialog_enable_item(dialog, UNHANDLED_CONFIGURE_ID, false);
    return 1;
  }
  auto found = unhandled_dialogs().find(dialog);
  if (found == unhandled_dialogs().end()) return 0;
  UnhandledFileTypeDialog* d = found->second;
  if (message == MSG_ACTIVATE) {
    track_active(dialog, a);
    return 0;
  }
  if (message == MSG_COMMAND) {
    if ((uint32_t(a) >> 16) != NOTIFY_CLICKED) return 0;
    int id = int(a & 0xffff);
    if (id == UNHANDLED_SAVE_AS_ID) {
      save_as(d);
      return 1;
    }
    if (id == UNHANDLED_CANCEL_ID) {
      close_unhandled(d, UNHANDLED_CANCEL, true);
      return 1;
    }
    if (id == UNHANDLED_CONFIGURE_ID) {
      // Tested again although the button is disabled, and a Configure dialog already open is not
      // doubled.
      if (!d->configure && configurable(d)) open_configure(d);
      return 1;
    }
  }
  if (message == MSG_CLOSE) {
    close_unhandled(d, UNHANDLED_CANCEL, true);
    return 1;
  }
  return 0;
}

}  // namespace

// Returns while the dialog is still open; the answer comes later through `done`. After a null
// result `done` is not called, so the caller has to settle the matter itself.
UnhandledFileTypeDialog* unhandled_dialog_open(BrowserWindow* window, Atom type, int32_t length,
                                               std::string* name, UnhandledDoneFn done, void* arg) {
  // An operator who allows no downloads gets no way to save or hand on
  // what the terminal cannot show.
  if (!prefs_terminal_switch("Downloads_Allowed", true)) {
    report_error(window, TXT_JOIN,
                 str_format("Files of type %s are not shown on this terminal.", atom_text(type)).c_str());
    return nullptr;
  }
  static uint64_t serials = 0;
  auto* d = new UnhandledFileTypeDialog;
  d->serial = ++serials;
  d->browser = window;
  d->owner = window ? window->frame : NO_WINDOW;
  d->type = type;
  d->length = length;
  d->name = name;
  d->done = done;
  d->arg = arg;
  Window w = dialog_create_modeless(unhandled_file_type_template(), d->owner, unhandled_proc, intptr_t(d));
  if (w == NO_WINDOW) {
    unhandled_dialogs().erase(d->window);
    delete d;
    report_error(window, TXT_CANNOT_CREATE_DIALOG, "Unhandled File Type");
    return nullptr;
  }
  d->window = w;
  unhandled_dialogs()[w] = d;
  // Disabled only once the dialog exists, so a failed creation leaves the frame usable.
  if (d->owner != NO_WINDOW) window_enable(d->owner, false);
  return d;
}

// Looks the pointer up among the open dialogs before using it, so a dialog that has already closed
// itself is ignored. It must return right after closing, because close_unhandled erases the entry
// the loop stands on.
void unhandled_dialog_destroy(UnhandledFileTypeDialog* dialog) {
  if (!dialog) return;
  auto& m = unhandled_dialogs();
  for (auto& [w, d] : m)
    if (d == dialog) {
      close_unhandled(dialog, UNHANDLED_CANCEL, false);
      return;
    }
}

Window unhandled_dialog_latest() {
  Window latest = NO_WINDOW;
  uint64_t newest = 0;
  for (auto& [w, d] : unhandled_dialogs())
    if (d->serial >= newest) {
      newest = d->serial;
      latest = w;
    }
  return latest;
}

UnhandledFileTypeDialog* unhandled_dialog_of(Window window) {
  auto found = unhandled_dialogs().find(window);
  return found == unhandled_dialogs().end() ? nullptr : found->second;
}

Window unhandled_dialog_window(UnhandledFileTypeDialog* dialog) { return dialog ? dialog->window : NO_WINDOW; }

Window configure_dialog_window(UnhandledFileTypeDialog* dialog) {
  return dialog && dialog->configure ? dialog->configure->window : NO_WINDOW;
}
