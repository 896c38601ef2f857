/*
 * Brings the process up, drives it and takes it down again. run_application claims the instance,
 * settles the preferences, command line and start document, makes the window classes and the
 * hidden window, opens the first document and then runs the message loop until a quit is posted.
 * start_runtime is the shorter road, without instance claim, command line or document window. Both
 * share the `startup` record and `prefs`, and their order counts: the ini path is set before
 * preferences load, and classes are registered before init_runtime creates the hidden window.
 * request_exit closes the windows so that the loop can end, and shutdown_sequence then releases
 * the parts.
 */
#include "shell/startup.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/messages.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "core/task.h"
#include "core/url.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/loop.h"
#include "platform/picture.h"
#include "platform/profile.h"
#include "platform/timer.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "shell/document_window.h"
#include "shell/idle_reset.h"
#include "shell/subsystems.h"
#include "shell/wiring.h"

namespace {

constexpr uint32_t SPLASH_TIMER = 1;
constexpr uint32_t SPLASH_MS = 3000;
constexpr const char* SPLASH_PICTURE = "splash.png";

Window splash = NO_WINDOW;
// Stays empty unless run_application has filled it, in which case start_document_before_name
// answers with this copy instead of the home page.
std::string unnamed_start_document;
Picture* splash_picture = nullptr;

// Takes the messages that belong to no visible window: sockets, lookups, timers, task dialogs and
// the end of the session. Its destruction posts a quit, which shutdown_sequence has to clear
// again.
MsgResult hidden_window_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  switch (message) {
    case MSG_DESTROY:
      post_quit_message(0);
      return 0;
    case MSG_CLOSE:
    case MSG_QUERY_END_SESSION:
      // A session that ends regardless is not asked about: nobody may be
      // there to answer, and the program must not hold the log-off up.
      if (message == MSG_QUERY_END_SESSION && a == 1) {
        // Set before request_exit, which closes the windows within the call, so the flag already
        // stands while they go.
        startup.session_ending = true;
        request_exit();
      } else if (confirm_exit()) {
        request_exit();
      }
      // The message stops here instead of reaching default_window_proc. The hidden window itself
      // stays until shutdown_sequence, because sockets and tasks still report to it.
      return 1;
    case MSG_SYSCOLOR_CHANGE:
      subsystem_system_colours_changed();
      return 0;
    case MSG_TIMER:
      // Timers of this window fire once: the id in `a` is stopped before it is handed on.
      timer_stop(window, uint32_t(a));
      subsystem_dde_timer(uint32_t(a));
      return 0;
    case MSG_ENTER_IDLE:
      pump_tasks_while_idle();
      return 0;
    case MSG_TASK_DIALOG:
      run_task_dialog_request(reinterpret_cast<TaskDialogRequest*>(b));
      return 0;
    case MSG_SOCKET_EVENT:
      subsystem_socket_event(a, b);
      return 0;
    case MSG_LOOKUP_DONE:
      subsystem_lookup_done(a, b);
      return 0;
    case MSG_COMMAND:
      // The command is in the low 16 bits: 0x00010005 gives 5. Commands that are not taken go to
      // the default procedure.
      if (subsystem_hidden_command(int(a & 0xFFFF))) return 0;
      return default_window_proc(window, message, a, b);
    default:
      return default_window_proc(window, message, a, b);
  }
}

MsgResult splash_window_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  if (message == MSG_PAINT) {
    auto* dc = reinterpret_cast<DrawContext*>(a);
    Rect r = window_client_rect(window);
    draw_frame_rect(dc, 0, 0, r.right, r.bottom, 0);
    draw_picture(dc, splash_picture, 1, 1);
    return 0;
  }
  if (message == MSG_CLOSE) return 0;  // only the timer ends it
  return default_window_proc(window, message, a, b);
}

void splash_timer(Window window, uint32_t id) {
  timer_stop(window, id);
  close_splash();
}

// Takes the place of a frame or view procedure that comes back null, so that the class is still
// registered with a real one.
MsgResult quiet_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  return default_window_proc(window, message, a, b);
}

// The splash class is missing from this list because close_splash unregisters it.
void unregister_window_classes() {
  for (const char* f : {"%s_Frame", "%s_Hidden", "%s_HTML"}) window_class_unregister(class_name(f));
}

void on_activate_request() { subsystem_activate_first_window(); }

// The instance is per configuration folder, so copies that run for other
// folders (tests in parallel) never see each other.
std::string instance_key() {
  // Each byte of the folder name is mixed in by xor and multiply, wrapping at 64 bits, and the
  // result is written as 16 hex digits. The spelling counts: the same folder with and without a
  // final slash gives two keys. Changing the constants would keep a new copy from recognising one
  // that is already running.
  std::string dir = platform_config_dir();
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : dir) h = (h ^ c) * 1099511628211ull;
  char buf[32];
  snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
  return buf;
}

// Only joins and does not tidy "..": in "/home/u", "a.html" becomes "/home/u/a.html". In the root
// folder no second slash is added. When the current folder cannot be read the path comes back
// unchanged, so the result may still be relative.
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string base = cwd;
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

// An empty name stays empty; adding a slash would turn "not known" into the root folder.
std::string with_slash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

// Puts the history or hotlist file in place the way the start-up rules
// ask: copied from the program folder on first start, else made empty.
std::string prepare_list_file(const std::string& name) {
  std::string path = config_file_path(name);
  if (!file_readable(path)) {
    // The preference may name a subfolder, but the shipped file lies directly in the program
    // folder: "lists/hot.html" is looked for there as "hot.html".
    std::string base = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    // A copied file may bring a read-only mark along from the program folder; it is cleared so
    // that the list can be saved later.
    if (!file_copy_no_overwrite(startup.exe_dir + base, path)) file_create_empty(path);
    else file_clear_readonly(path);
  }
  return path;
}

// A run leaves a mark in the state folder while it lasts: finding one at
// start means the last run crashed or was killed (and was restarted).
std::string running_mark_path() {
  // The folder name is joined as it is, so it must end in a slash. An empty result means there is
  // no place for a mark, and note_start and note_end then touch no file.
  std::string dir = platform_state_dir();
  return dir.empty() ? dir : dir + "running";
}

void note_start() {
  std::string mark = running_mark_path();
  // The old mark has to be looked for before the new one is written, or every start would report a
  // crash.
  if (!mark.empty() && file_exists(mark)) log_event("restart", "the last run did not end cleanly (crash or kill)");
  log_event("start", std::string(app_name) + " " + app_version + ", process " + std::to_string(getpid()));
  if (!mark.empty()) file_write_all(mark, std::to_string(getpid()) + "\n");
}

void note_end(int code) {
  log_event("exit", "code " + std::to_string(code));
  std::string mark = running_mark_path();
  if (!mark.empty()) file_delete(mark);
}

}  // namespace

std::string local_path_url(const std::string& path) { return path_to_url(path); }

std::string start_document_before_name() {
  return unnamed_start_document.empty() ? home_page_url() : unnamed_start_document;
}

Window splash_window() { return splash; }

bool find_running_instance(void (*on_activate)()) {
  return !instance_claim(instance_key(), on_activate ? on_activate : on_activate_request);
}

void release_instance() { instance_release(); }

// The result points into the caller's string and lives no longer than it. From "-local a.html" it
// moves to "a.html"; blanks after the last token give null, not an empty token.
const char* next_token(const char* p) {
  if (!p) return nullptr;
  while (*p && !isspace((unsigned char)*p)) ++p;
  while (*p && isspace((unsigned char)*p)) ++p;
  return *p ? p : nullptr;
}

void parse_command_line(const std::string& command_line) {
  const char* p = command_line.c_str();
  while (*p && isspace((unsigned char)*p)) ++p;
  if (!*p) return;
  for (; p; p = next_token(p)) {
    std::string_view token(p, strcspn(p, " \t\r\n\v\f"));
    // Flags are matched by their beginning, so longer words that start the same way count too.
    // Only these two ignore case. Other words that begin with "-" are passed over.
    if (str_starts_with_nocase(token, "-noexit")) startup.exit_allowed = false;
    if (str_starts_with_nocase(token, "-user")) startup.user_name_required = true;
    if (token.starts_with("-local")) {
      startup.network_wanted = false;
    } else if (token.starts_with("-grab")) {
      startup.xbm_dump = true;
    } else if (token.starts_with("-nosplash")) {
      startup.no_splash = true;
    } else if (!token.starts_with("-")) {
      // The first word without a "-" starts the document, and the rest of the line belongs to it,
      // blanks and later flags included: "-local my page.html -user" gives "my page.html -user".
      startup.start_document = p;
      str_cut(startup.start_document, START_DOCUMENT_SIZE);
      return;
    }
  }
}

std::string home_page_url() {
  const std::string& home = prefs.home_page;
  // URLs contain slashes too, so this test must come before the one for paths. A plain name such
  // as "home.html" passes both and is taken from the program folder.
  if (home.find(':') != std::string::npos && home.find('/') != std::string::npos) return home;
  if (home.find('\\') != std::string::npos || home.find('/') != std::string::npos) return local_path_url(home);
  return local_path_url(startup.exe_dir + home);
}

std::string document_address(const std::string& document) {
  if (document.empty()) return document;
  // Local means a drive letter ("C:..."), a leading slash, or a name that can be read from the
  // current folder. A relative name of a file that does not exist is therefore returned as typed.
  bool local = (document.size() > 1 && document[1] == ':') || document[0] == '/' || file_readable(document);
  if (!local) return document;
  std::string path =
      document[0] == '/' || (document.size() > 1 && document[1] == ':') ? document : absolute_path(document);
  // Every readable file is asked for a shortcut's URL entry; an ordinary page has none, gives an
  // empty text and keeps its own file address.
  std::string url = file_readable(path) ? profile_read_text(path, "InternetShortcut", "URL", "", PREF_TEXT_URL + 1)
                                        : std::string();
  std::string address = url.empty() ? local_path_url(path) : url;
  str_cut(address, START_DOCUMENT_SIZE);
  return address;
}

void resolve_start_document() {
  std::string& doc = startup.start_document;
  // Needs the command line parsed and, for the empty case, the preferences loaded, since the home
  // page comes from them.
  doc = doc.empty() ? home_page_url() : document_address(doc);
}

void show_splash() {
  splash_picture = picture_load(startup.exe_dir + SPLASH_PICTURE);
  if (!splash_picture) return;
  std::string cls = class_name("%s_Splash");
  WindowClass wc{cls, splash_window_proc, CS_OWN_DC, CURSOR_ARROW, 0};
  if (!window_class_register(wc) && !window_class_exists(cls)) return;
  // The two extra pixels leave room for the one-pixel frame around the picture. A 300 by 200
  // picture gives a 302 by 202 window, which a 1024 by 768 screen places at 361, 283.
  int w = picture_width(splash_picture) + 2, h = picture_height(splash_picture) + 2;
  splash = window_create(cls, app_name, WS_POPUP | WS_TOPMOST | WS_BORDER | WS_TOOL, (screen_width() - w) / 2,
                         (screen_height() - h) / 2, w, h);
  if (!splash) {
    close_splash();
    return;
  }
  window_show(splash);
  window_update(splash);
  timer_start(splash, SPLASH_TIMER, SPLASH_MS, splash_timer);
}

// Serves the timer, the failed starts and a splash that was never shown. The window goes before
// the picture because its paint handler draws from it, and both variables are reset so that a
// repeated call finds nothing left to destroy.
void close_splash() {
  if (splash) {
    timer_stop(splash, SPLASH_TIMER);
    window_destroy(splash);
  }
  splash = NO_WINDOW;
  picture_free(splash_picture);
  splash_picture = nullptr;
  window_class_unregister(class_name("%s_Splash"));
}

bool register_window_classes() {
  struct Step {
    const char* format;
    WindowProc proc;
    uint32_t style;
    int cursor;
    int icon;
  };
  WindowProc frame = subsystem_frame_window_proc();
  WindowProc view = subsystem_view_window_proc();
  const Step steps[] = {
      {"%s_Frame", frame ? frame : quiet_proc, CS_OWN_DC, CURSOR_NONE, 32528},
      {"%s_Hidden", hidden_window_proc, 0, CURSOR_ARROW, 0},
      {"%s_HTML", view ? view : quiet_proc, CS_OWN_DC | CS_DOUBLE_CLICKS, CURSOR_ARROW, 32529},
  };
  // Stops at the first failure and leaves the earlier classes registered; the callers clean up
  // with unregister_window_classes.
  for (const Step& s : steps) {
    std::string name = class_name(s.format);
    if (!window_class_register(WindowClass{name, s.proc, s.style, s.cursor, s.icon})) {
      report_error(nullptr, TXT_CANNOT_REGISTER_CLASS, name.c_str());
      return false;
    }
  }
  if (!subsystem_dde_start()) return false;
  if (!subsystem_disk_cache_start()) return false;
  return true;
}

bool init_runtime() {
  wire_subsystems();
  // Callers that skip the start-up steps (tests) still get the folders, so
  // no list file lands in whatever the current folder is.
  if (startup.exe_dir.empty()) startup.exe_dir = with_slash(platform_exe_dir());
  if (startup.config_dir.empty()) startup.config_dir = platform_config_dir();
  std::string cls = class_name("%s_Hidden");
  Window hidden = window_create(cls, app_name, WS_OVERLAPPED, USE_DEFAULT_POSITION, 0, 100, 100);
  set_hidden_window(hidden);
  if (!hidden) {
    report_error(nullptr, TXT_CANNOT_CREATE_DIALOG, cls.c_str());
    return false;
  }
  window_hide(hidden);
  platform_set_idle_hook(pump_tasks_while_idle);
  subsystem_network_start(startup.network_wanted);
  subsystem_wait_table_clear();
  task_engine_init();
  // prepare_list_file runs first so that the loader is given a file that has been put in place,
  // even on a first start.
  subsystem_start_history_load(prepare_list_file(prefs.globhist_file));
  subsystem_start_hotlist_load(prepare_list_file(prefs.hotlist_file));
  subsystem_images_start();
  subsystem_temp_files_start();
  subsystem_forms_start();
  idle_reset_start();
  return true;
}

// Messages come first and then a single task step, so a long load cannot hold up the windows. The
// loop sleeps only when no task had a step to run. The quit code is read before the reset that
// would clear it.
int run_message_loop() {
  for (;;) {
    platform_pump();
    if (platform_quit_requested()) break;
    if (!task_run_one_step()) {
      platform_wait();
      if (platform_quit_requested()) break;
    }
  }
  int code = platform_quit_code();
  platform_reset_quit();
  return code;
}

void pump_tasks_while_idle() {
  while (!platform_idle_slice_over() && task_run_one_step()) {
  }
  // More work waits: come back around after the loop has looked at its
  // messages instead of sleeping.
  if (task_any()) {
    // This step is also the test: if no task could run, they are all waiting, and asking for
    // another idle round would only spin.
    if (task_run_one_step()) platform_request_idle_again();
  }
}

bool confirm_exit() {
  if (!task_any()) return true;
  // The question has no owner window, so the program's windows are disabled by hand while it is
  // open and enabled again after either answer.
  set_windows_enabled(0, 0);
  int answer = message_box(NO_WINDOW, text_of(TXT_CONFIRM_EXIT), app_name, MB_YESNO | MB_ICON_QUESTION);
  set_windows_enabled(1, 0);
  return answer == ID_YES;
}

void request_exit() {
  subsystem_dde_notify_app_close();
  // Must be set before the windows close: subsystem_activate_first_window would otherwise answer a
  // later copy by opening a new document window.
  startup.exiting = true;
  // The geometry is saved while a frame still exists. Without an active window the last document
  // window in the list is used, as the search does not stop at the first.
  BrowserWindow* geometry = active_window;
  if (!geometry)
    for (BrowserWindow* w = window_list; w; w = w->next)
      if (w->kind == WINDOW_KIND_DOCUMENT) geometry = w;
  if (geometry) prefs_save_window_geometry(geometry);
  bool had_document_window = false;
  // Each round searches the list from its head again, because closing a window may change the list
  // under a running walk.
  for (;;) {
    BrowserWindow* doc = nullptr;
    for (BrowserWindow* w = window_list; w; w = w->next)
      if (w->kind == WINDOW_KIND_DOCUMENT) doc = w;
    if (!doc) break;
    had_document_window = true;
    // The record may be gone after the close, so it is looked up as alive before its fields are
    // read.
    BrowserWindow* before = doc;
    subsystem_close_document_window(doc);
    // A window that refuses to go would loop for ever: drop its record.
    if (browser_window_alive(before) && before->kind == WINDOW_KIND_DOCUMENT) {
      if (window_alive(before->frame)) window_destroy(before->frame);
      browser_window_free(before);
    }
  }
  subsystem_close_aux_windows();
  subsystem_write_history();
  // Destroying the last frame ends the loop; without any frame we do.
  if (!had_document_window) post_quit_message(0);
}

void shutdown_sequence() {
  subsystem_destroy_viewers();
  subsystem_destroy_sound_windows();
  subsystem_dde_stop();
  subsystem_disk_cache_close();
  subsystem_free_protection_spaces();
  subsystem_unload_security_modules();
  subsystem_free_image_cache();
  subsystem_free_image_maps();
  subsystem_free_hotlist();
  subsystem_free_history();
  subsystem_free_font_cache();
  subsystem_free_image_state();
  subsystem_free_converters();
  subsystem_free_schemes();
  subsystem_free_palette();
  if (prefs.delete_temp_files_on_exit) subsystem_delete_temp_files();
  close_help();
  subsystem_free_mime_table();
  subsystem_network_stop();
  if (hidden_window()) {
    Window h = hidden_window();
    // The handle is cleared before the window goes, so nothing finds a dying window. Destroying it
    // posts a quit; pumping and resetting remove that, or a later message loop in this process
    // would end at once.
    set_hidden_window(NO_WINDOW);
    window_destroy(h);
    platform_pump();
    platform_reset_quit();
  }
  run_exit_cleanups();
  unregister_window_classes();
  release_instance();
}

// A dot counts only after the last slash: "Guide.HLP" is a viewer file, "docs.hlp/readme" is not.
static bool help_is_viewer_file(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t slash = name.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return str_equal_nocase(name.substr(dot), ".hlp");
}

void open_help(BrowserWindow* window) {
  // There is no help viewer on this system: help files of that kind are
  // not shown, help documents open in the window like any page.
  if (help_is_viewer_file(prefs.help_file)) return;
  subsystem_navigate(window, local_path_url(startup.exe_dir + prefs.help_file));
}

void close_help() {}

static void find_preferences_file() {
  startup.exe_dir = with_slash(platform_exe_dir());
  startup.config_dir = platform_config_dir();
  // The program folder serves only when there is no configuration folder. Neither branch adds a
  // slash here.
  ini_path = (startup.config_dir.empty() ? startup.exe_dir : startup.config_dir) + app_short_name + ".ini";
  // Half-written copies from a run that was killed in mid-write.
  if (!startup.config_dir.empty()) file_remove_stale_temps(startup.config_dir);
  if (!file_readable(ini_path)) {
    std::string shipped = startup.exe_dir + app_short_name + ".ini";
    if (file_copy_no_overwrite(shipped, ini_path)) file_clear_readonly(ini_path);
  }
}

bool start_runtime(bool network_wanted) {
  wire_subsystems();
  startup = StartupState{};
  platform_init(0, nullptr);
  find_preferences_file();
  startup.network_wanted = network_wanted;
  startup.no_splash = true;
  startup.small_screen = screen_width() < 801;
  // Defaults go in first, so that loading only has to replace them.
  prefs_set_defaults();
  prefs_load();
  subsystem_load_security_modules();
  if (!register_window_classes() || !init_runtime()) {
    unregister_window_classes();
    return false;
  }
  return true;
}

void stop_runtime() { shutdown_sequence(); }

int run_application(int argc, char** argv) {
  platform_catch_session_end();
  wire_subsystems();
  startup = StartupState{};
  startup.is_nt = true;
  platform_init(argc, argv);
  // A second copy leaves here, before it could log a start or touch the running mark of the first.
  if (find_running_instance()) return 0;

  forget_exit_cleanups();
  note_start();
  // Every way out below, the early ones too, ends the run's mark.
  struct RunMark {
    int code = 0;
    ~RunMark() { note_end(code); }
  } run_mark;
  find_preferences_file();
  startup.border_height = system_border_height();
  startup.windows_major = 4;
  startup.small_screen = screen_width() < 801;

  startup.network_wanted = true;
  startup.exit_allowed = true;
  if (prefs_terminal_flag("No_Exit")) startup.exit_allowed = false;

  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  parse_command_line(command_line);

  prefs_set_defaults();
  prefs_load();
  subsystem_load_security_modules();
  resolve_start_document();

  if (!startup.user_name_required && prefs_terminal_flag("User_Name_Required")) startup.user_name_required = true;
  // Copied now because the prompt below changes startup.start_document in place.
  unnamed_start_document = startup.start_document;
  if (startup.user_name_required) {
    std::string extension = prefs_terminal_key("User_Name_Extension", ".html", 1024);
    if (!subsystem_user_name_prompt(startup.start_document, extension)) {
      subsystem_user_name_cancelled();
      release_instance();
      return 0;
    }
  }
  // From here on the home page is the resolved start address, with any user name already worked
  // in.
  prefs.home_page = startup.start_document;

  if (!startup.no_splash) show_splash();
  if (!register_window_classes() || !init_runtime()) {
    close_splash();
    unregister_window_classes();
    release_instance();
    return 0;
  }
  // The end of the session asks the program to leave, as a log-off does.
  platform_set_session_end_window(hidden_window());
  if (subsystem_open_first_window(startup.start_document) < 0) {
    close_splash();
    unregister_window_classes();
    release_instance();
    return 0;
  }
  int code = run_message_loop();
  shutdown_sequence();
  run_mark.code = code;
  return code;
}
