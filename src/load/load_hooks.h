#pragma once
// Calls from the load path into parts built on top of it or beside it
// (history, inline images, viewer windows, the disk cache, the program
// interface, proxies, external programs, the save-file dialog, the
// protocol clients). Each starts as a harmless default; the program's
// wiring (shell/wiring.h) puts the real ones in, and tests may replace them.
#include <cstdint>
#include <ctime>
#include <string>

#include "core/task.h"
#include "load/atom.h"
#include "load/stream.h"
#include "platform/window.h"

struct BrowserWindow;
struct Document;
struct Request;
struct BuiltinProtocols;
struct UnhandledFileTypeDialog;

struct InlineImageJob {
  BrowserWindow* window = nullptr;
  int32_t display_images = 1;
  int32_t reload_images = 0;
};

// The choices of the Unhandled File Type dialog.
constexpr int32_t UNHANDLED_SAVE_AS = 1;  // *name holds the chosen path
constexpr int32_t UNHANDLED_CANCEL = 2;
constexpr int32_t UNHANDLED_HELPER = 3;   // the type's MimeViewer was configured
using UnhandledDoneFn = void (*)(void* arg, int32_t choice);

// What a viewer program is asked (LoadHooks::dde_ask_viewer).
constexpr int32_t DDE_ASK_VIEW_DOC_CACHE = 1;  // value non-zero: it showed the document itself
constexpr int32_t DDE_ASK_QUERY_VIEWER = 2;    // text: the file to write, empty for one of ours
constexpr int32_t DDE_ASK_REGISTER_NOW = 3;    // a program just started: it confirms its registration

struct LoadHooks {
  // Proxies: the proxy kind for an address (0 direct).
  uint32_t (*proxy_kind)(const std::string& address);
  // Global history: the address was visited (title may be empty).
  void (*global_history_add)(const std::string& address, const std::string& title, time_t when);
  // Disk cache: an entry is kept under exactly this text.
  bool (*disk_cache_has)(const std::string& address);
  // Disk cache: it may answer this Request instead of the origin.
  bool (*disk_cache_may_serve)(Request* request);
  // External programs: the address was handed to a registered program.
  bool (*launch_url_application)(const std::string& address, BrowserWindow* owner);
  // Starts a command line; 0 when started, -1 otherwise (reported there).
  int (*run_command_line)(const std::string& command);
  // Starts a helper's command with `path` in each of its "%s" places (as
  // one argument whatever it holds); 0 when started.
  int (*run_helper)(const std::string& command, const std::string& path);
  // Viewer and sound windows: one shows the address and was brought forward.
  bool (*raise_viewer_showing)(const std::string& address);
  bool (*raise_sound_window_showing)(const std::string& address);
  // Inline images of a Document: mark for reloading (all, or only the
  // unfinished ones; with or without image-map references).
  void (*mark_images_reload)(Document* document, bool unfinished_only, bool with_maps);
  // Some image now has a size other than its layout box.
  bool (*find_resized_image)(Document* document);
  // Form controls of a Document shown or hidden in the window.
  void (*show_form_controls)(Document* document, BrowserWindow* window, bool show);
  // The inline-image loader step (frame data InlineImageJob); none:
  // nothing to load.
  StepFn inline_image_step;
  // Closes the window's kept connection when it is a persistent HTTP one.
  void (*close_kept_http_connection)(BrowserWindow* window);
  // Program interface: URL echo and transaction result of a window's load,
  // the HEAD reply poked to the requester.
  void (*dde_url_echo)(BrowserWindow* window, const std::string& address);
  void (*dde_transaction_result)(BrowserWindow* window, int32_t transaction, int success);
  void (*dde_head_reply)(BrowserWindow* window, const std::string& reply);
  // Program interface: viewer programs. A viewer is asked before a
  // document is written for it; the answer comes later through `answered`
  // (value 0 and no text when none came), never after the ticket was
  // dropped. Ticket 0: nothing was asked.
  bool (*dde_viewer_registered)(const char* type);
  bool (*dde_service_answers)(const char* service);
  uint32_t (*dde_ask_viewer)(int32_t question, const char* service, const std::string& address, const char* type,
                             BrowserWindow* window, void (*answered)(void* arg, int32_t value, const std::string& text),
                             void* arg);
  void (*dde_drop_question)(uint32_t ticket);
  void (*dde_view_doc_file)(const char* service, const std::string& path, const std::string& address,
                            const char* type, int32_t window_serial);
  // The save-file dialog: the chosen filter number with `name` set to the
  // chosen path, or -1 (cancelled or another modal dialog is open).
  int (*save_file_dialog)(Window owner, std::string& name, int filter_kind, const char* title);
  // Fills in the protocol clients that are linked in.
  void (*builtin_protocols)(BuiltinProtocols& table);
  // The built-in presenter of text/html (the document builder).
  ConverterFn html_presenter;
  // The built-in presenter of text/plain (preformatted text in the builder).
  ConverterFn plain_text_presenter;
  // The built-in presenters of pictures (a viewer window) and of sounds (a
  // sound window); none: such documents are saved.
  ConverterFn image_presenter;
  ConverterFn sound_presenter;
  // The type a window's next local file is shown as (none: by its name);
  // the loader clears it after use. Null when there is no such slot.
  Atom* (*forced_type_slot)(BrowserWindow* window);
  // The Unhandled File Type dialog: opens it for a document of `type`
  // (calling `done` with the choice) or returns null, having reported why
  // (the load then fails without a message of its own); destroy closes it.
  UnhandledFileTypeDialog* (*unhandled_dialog_open)(BrowserWindow* window, Atom type, int32_t length,
                                                    std::string* suggested_name, UnhandledDoneFn done,
                                                    void* arg);
  void (*unhandled_dialog_destroy)(UnhandledFileTypeDialog* dialog);
  // The user may set up helper programs (not while the terminal is locked
  // down: when leaving is not allowed or we are the session's shell).
  bool (*helpers_configurable)();
};
extern LoadHooks load_hooks;

// The harmless defaults of the table above.
LoadHooks load_hooks_defaults();
