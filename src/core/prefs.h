#pragma once
// The preferences record: defaults first, then every known key of the
// preferences file read with the current value as its default.
#include <cstdint>
#include <string>

using Colour = uint32_t;  // 0x00BBGGRR; bit 0x02000000 asks for a palette match
// No colour: an attribute that was not given, nothing painted.
constexpr Colour NO_COLOUR = 0xFFFFFFFF;
constexpr Colour rgb(int r, int g, int b) {
  return Colour(r & 255) | (Colour(g & 255) << 8) | (Colour(b & 255) << 16);
}
constexpr int colour_red(Colour c) { return int(c & 255); }
constexpr int colour_green(Colour c) { return int((c >> 8) & 255); }
constexpr int colour_blue(Colour c) { return int((c >> 16) & 255); }

// Buffer sizes of the text preferences, counting the terminating NUL as the
// file format does: a value is cut to size - 1 characters.
constexpr size_t PREF_TEXT_URL = 1024;
constexpr size_t PREF_TEXT_PATH = 260;
constexpr size_t PREF_TEXT_SHORT = 63;

struct Prefs {
  // [Main]
  std::string home_page;
  bool enable_disk_cache = false;
  bool use_system_colors = false;
  bool ignore_document_attributes = false;
  std::string accept_language;  // 31
  std::string default_charset;  // 63
  bool display_inline_images = true;
  bool disable_keepalive = false;
  bool dither_colors = true;
  bool progressive_images = true;
  bool strict_html = false;
  std::string temp_directory;  // 260
  bool delete_temp_files_on_exit = true;
  bool anchor_underline = true;
  std::string help_file;      // 260
  std::string hotlist_file;   // 260
  std::string globhist_file;  // 260
  bool show_server_errors = false;
  int max_connections = 5;
  int reformat_handling = 1;
  int display_text_size = 2;
  int history_expire_days = 60;
  int socket_connect_timeout = 120;
  int visited_horizon_days = 0;
  // A document shown in a window stops at this many megabytes (what came
  // until then is shown, with a message); 0 or less: no limit.
  int max_document_mb = 64;

  // [MainDiskCache]
  std::string cache_directory;  // 260
  int cache_size_kb = 2048;
  int cache_verify_policy = 0;
  bool cache_clear_on_exit = false;

  // [Fonts]
  std::string font_main, font_header, font_monospace;  // 63 each

  // [Mailto]
  std::string email_address, smtp_server;  // 255 each

  // [Services]
  std::string nntp_server;  // 256
  std::string http_proxy, gopher_proxy, ftp_proxy, no_proxy;  // 1024 each
  bool use_pw_seal = false;
  bool use_async_dns = true;

  // [Security]
  std::string ca_file;  // 260: PEM certificates trusted besides the system's

  // [Settings]
  Colour anchor_color = rgb(0, 0, 255);
  Colour visited_anchor_color = rgb(0, 128, 128);
  Colour text_color = 0;
  Colour background_color = 0;

  // [Image Caching]
  int image_cache_count = 50;
  // Megabytes the decoded pictures of all pages may hold together; pictures
  // beyond it are drawn as their placeholder. 0 or less: no limit.
  int image_budget_mb = 256;

  // [PageSetup], inches
  double margin_left = 0.75, margin_right = 0.75, margin_top = 0.75, margin_bottom = 0.75;

  // [Helpers]
  std::string helper_mailto, helper_telnet, helper_ftp;  // 260 each

  // [Document Windows]
  int window_width = 500, window_height = 400, window_x = 0, window_y = 0;
};

extern Prefs prefs;

// The path of the preferences file; set by start-up before prefs_load.
extern std::string ini_path;

// What parts that keep settings of their own do when the defaults are set
// and when the file has been read (the MIME table reads its sections).
struct PrefsHooks {
  void (*defaults_set)();
  void (*loaded)();
};
extern PrefsHooks prefs_hooks;

// Reformat_Handling: when a page is laid out while it and its pictures
// arrive.
constexpr int REFORMAT_AT_THE_END = 0;        // once, after all its pictures
constexpr int REFORMAT_AFTER_ALL_IMAGES = 1;  // as it arrives, and again after all pictures
constexpr int REFORMAT_AFTER_EACH_IMAGE = 2;  // as it arrives, and after each picture that changed size
enum class LayoutMoment {
  TEXT_ARRIVED,     // a block of the page was read
  PAGE_SHOWN,       // the page is complete and now shown (its controls too)
  PICTURE_RESIZED,  // a picture came in at another size than its box
  PICTURES_DONE,    // every picture has been fetched
};
// Whether the page is laid out (and its controls shown) at this moment.
bool layout_wanted(LayoutMoment moment);

void prefs_set_defaults();
void prefs_load();
struct BrowserWindow;
void prefs_save_window_geometry(BrowserWindow* window);
int prefs_yes_no(const char* text);

// Public-terminal keys of section [Tarvo], read from the preferences file at
// every use and never written.
std::string prefs_terminal_key(const char* key, const char* default_value, size_t size = 1024);
bool prefs_terminal_flag(const char* key);  // "TRUE", case ignored
// The operator's keys of the same section that have a default other than
// "not set": a missing key gives the default; a value that is not what the
// key takes (not a whole number from min to max; not TRUE or FALSE) gives
// the default too, and the operator log says so once per value.
int prefs_terminal_number(const char* key, int default_value, int min, int max);
bool prefs_terminal_switch(const char* key, bool default_value);
// Tells the operator log, once per key and value, that a value was not
// taken and what was done instead.
void prefs_note_bad_value(const char* key, const std::string& value, const std::string& instead);
