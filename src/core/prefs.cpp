/*
 * Fills the single settings record in two passes. prefs_set_defaults puts a complete set of values
 * in place, then prefs_load goes through the file and hands each reader the field's current value
 * as the fallback, so the order defaults, ini_path, load matters. The terminal-key functions at
 * the end bypass the record and go to the file on every call. Window geometry is written straight
 * to the file and leaves the record as it was.
 */
#include "core/prefs.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/log.h"
#include "core/strings.h"
#include "platform/profile.h"
#include "platform/window.h"
#include "resources/strings.h"
#include "core/browser_window.h"
#include "core/runtime.h"

Prefs prefs;
PrefsHooks prefs_hooks = {};
std::string ini_path;

namespace {

// Must produce words that prefs_yes_no understands, because the result is the fallback text that
// read_flag parses again.
const char* yes_no(bool v) { return v ? "yes" : "no"; }

void read_flag(const char* section, const char* key, bool& field) {
  // Text other than "yes" or "true" turns the flag off, even one whose default is on: "1" reads as
  // false.
  field = prefs_yes_no(profile_read_text(ini_path, section, key, yes_no(field)).c_str()) != 0;
}

void read_int(const char* section, const char* key, int& field) {
  field = profile_read_int(ini_path, section, key, field);
}

void read_text(const char* section, const char* key, std::string& field, size_t size) {
  field = profile_read_text(ini_path, section, key, field, size);
}

void read_colour(const char* key, Colour& field) {
  int r = colour_red(field), g = colour_green(field), b = colour_blue(field);
  // The fallback has the same form as the file's text, so both take one path through the parser:
  // rgb(0, 128, 128) becomes "0,128,128".
  std::string def = str_format("%d,%d,%d", r, g, b);
  std::string text = profile_read_text(ini_path, "Settings", key, def, 64);
  // sscanf stores only the numbers it manages to read, and r, g and b still hold the old colour.
  // "10,20" therefore changes red and green and keeps the old blue.
  sscanf(text.c_str(), "%d,%d,%d", &r, &g, &b);
  // A part out of range is replaced, not clamped to the nearest limit: "300,300,300" ends as
  // 0,0,255.
  if (r < 0 || r > 255) r = 0;
  if (g < 0 || g > 255) g = 0;
  if (b < 0 || b > 255) b = 255;
  // rgb() leaves the top byte zero, so a palette-match bit in the old value does not survive a
  // load.
  field = rgb(r, g, b);
}

void read_margin(const char* key, double& field) {
  std::string def = str_format("%g", field);
  std::string text = profile_read_text(ini_path, "PageSetup", key, def, 64);
  // atof gives 0 for text that does not begin with a number, so such a margin becomes 0 and not
  // the default.
  field = atof(text.c_str());
}

}  // namespace

bool layout_wanted(LayoutMoment moment) {
  switch (moment) {
    case LayoutMoment::TEXT_ARRIVED:
    case LayoutMoment::PAGE_SHOWN:
      // Every setting except 0 lays the page out while it arrives. The number from the file is not
      // range-checked, so this covers odd values too.
      return prefs.reformat_handling != REFORMAT_AT_THE_END;
    case LayoutMoment::PICTURE_RESIZED:
      // Picture by picture layout needs 2 or more; a 3 from the file acts like 2.
      return prefs.reformat_handling >= REFORMAT_AFTER_EACH_IMAGE;
    case LayoutMoment::PICTURES_DONE:
      return prefs.reformat_handling == REFORMAT_AT_THE_END;
  }
  // Reached only by a value that is none of the four enumerators.
  return true;
}

// A null text counts as no. The conditional applies to the whole "or", so the result is exactly 1
// or 0.
int prefs_yes_no(const char* text) {
  if (!text) return 0;
  return str_equal_nocase(text, "yes") || str_equal_nocase(text, "true") ? 1 : 0;
}

void prefs_set_defaults() {
  // Starting from a fresh record removes whatever an earlier load left, so this must come before
  // the assignments below.
  prefs = Prefs{};
  prefs.home_page = "initial.htm";
  prefs.default_charset = "iso-8859-1";
  prefs.help_file = "help/topics.htm";
  prefs.hotlist_file = text_of(TXT_HOTLIST_FILE);
  prefs.globhist_file = text_of(TXT_GLOBHIST_FILE);
  prefs.font_main = "Times New Roman";
  prefs.font_header = "Arial";
  prefs.font_monospace = "Courier New";
  // The desktop's colours are taken at the moment of this call and become the fallback for the
  // colour keys in prefs_load.
  prefs.text_color = system_colour(SYSCOLOR_WINDOW_TEXT);
  prefs.background_color = system_colour(SYSCOLOR_WINDOW);
  // Called last, so the hook finds the record complete.
  if (prefs_hooks.defaults_set) prefs_hooks.defaults_set();
}

// Needs ini_path and a filled record. A second load without prefs_set_defaults keeps the values of
// the first for keys that have since gone from the file.
void prefs_load() {
  read_flag("Main", "Enable_Disk_Cache", prefs.enable_disk_cache);
  read_text("MainDiskCache", "Directory", prefs.cache_directory, PREF_TEXT_PATH);
  // The directory is kept with a closing slash. An empty one must stay empty, or it would turn
  // into "/", the root folder.
  if (!prefs.cache_directory.empty() && prefs.cache_directory.back() != '/') {
    prefs.cache_directory += '/';
    // The added slash can take a path of 259 bytes to 260, one more than PREF_TEXT_PATH leaves
    // beside the NUL, so the limit is applied again.
    str_cut(prefs.cache_directory, PREF_TEXT_PATH);
  }
  read_int("MainDiskCache", "Size_Kilobytes", prefs.cache_size_kb);
  read_int("MainDiskCache", "Verify_Policy", prefs.cache_verify_policy);
  read_flag("MainDiskCache", "Clear_On_Exit", prefs.cache_clear_on_exit);
  read_flag("Main", "Use_System_Colors", prefs.use_system_colors);
  read_flag("Main", "Ignore_Document_Attributes", prefs.ignore_document_attributes);
  read_text("Fonts", "Main", prefs.font_main, PREF_TEXT_SHORT);
  read_text("Fonts", "Header", prefs.font_header, PREF_TEXT_SHORT);
  read_text("Fonts", "Monospace", prefs.font_monospace, PREF_TEXT_SHORT);
  read_text("Main", "Accept_Language_Header", prefs.accept_language, 31);
  read_text("Mailto", "Email_Address", prefs.email_address, 255);
  read_text("Mailto", "Email_Server", prefs.smtp_server, 255);
  // Both mail server keys fill the same field. This one is read second with the result of the
  // first as its fallback, so SMTP_Server wins when both are given.
  read_text("Mailto", "SMTP_Server", prefs.smtp_server, 255);
  read_text("Main", "Default_Character_Set", prefs.default_charset, PREF_TEXT_SHORT);
  read_flag("Main", "Display Inline Images", prefs.display_inline_images);
  read_flag("Main", "Disable_KeepAlive", prefs.disable_keepalive);
  read_flag("Main", "Dither_Colors", prefs.dither_colors);
  read_flag("Main", "Display_Images_Progressively", prefs.progressive_images);
  read_flag("Main", "Strict_HTML", prefs.strict_html);
  read_text("Main", "Temp_Directory", prefs.temp_directory, PREF_TEXT_PATH);
  read_flag("Main", "Delete_Temp_Files_On_Exit", prefs.delete_temp_files_on_exit);
  read_flag("Services", "Use_PW_Seal", prefs.use_pw_seal);
  read_flag("Services", "Use_Async_DNS", prefs.use_async_dns);
  read_text("Security", "CA_File", prefs.ca_file, PREF_TEXT_PATH);
  read_flag("Main", "Anchor Underline", prefs.anchor_underline);
  read_colour("Anchor Color", prefs.anchor_color);
  read_colour("Anchor Color Visited", prefs.visited_anchor_color);
  read_colour("Text_Color", prefs.text_color);
  read_colour("Background_Color", prefs.background_color);
  read_text("Main", "Help_File", prefs.help_file, PREF_TEXT_PATH);
  read_text("Main", "Hotlist_File", prefs.hotlist_file, PREF_TEXT_PATH);
  read_text("Main", "GlobHist_File", prefs.globhist_file, PREF_TEXT_PATH);
  read_text("Services", "NNTP_Server", prefs.nntp_server, 256);
  // The older single proxy key is the starting value of all three.
  std::string proxy = profile_read_text(ini_path, "Services", "Proxy_Server", "", PREF_TEXT_URL);
  // An empty old key changes nothing. With Proxy_Server=a and FTP_Proxy_Server=b, HTTP and Gopher
  // end up with a and FTP with b, provided their own keys are missing.
  if (!proxy.empty()) prefs.http_proxy = prefs.gopher_proxy = prefs.ftp_proxy = proxy;
  read_text("Services", "HTTP_Proxy_Server", prefs.http_proxy, PREF_TEXT_URL);
  read_text("Services", "Gopher_Proxy_Server", prefs.gopher_proxy, PREF_TEXT_URL);
  read_text("Services", "FTP_Proxy_Server", prefs.ftp_proxy, PREF_TEXT_URL);
  read_text("Services", "No_Proxy", prefs.no_proxy, PREF_TEXT_URL);
  read_text("Main", "Home Page", prefs.home_page, PREF_TEXT_URL);
  read_flag("Main", "Show Server Errors", prefs.show_server_errors);
  read_int("Main", "Max_Connections", prefs.max_connections);
  read_int("Main", "Reformat_Handling", prefs.reformat_handling);
  read_int("Main", "Display_Text_Size", prefs.display_text_size);
  // An unknown size goes to the middle step 2, not to the nearest end: 9 becomes 2, not 4.
  if (prefs.display_text_size < 0 || prefs.display_text_size > 4) prefs.display_text_size = 2;
  read_int("Image Caching", "Number", prefs.image_cache_count);
  read_int("Image Caching", "Budget_Megabytes", prefs.image_budget_mb);
  read_int("Main", "Max_Document_Megabytes", prefs.max_document_mb);
  // Has no key in the file; each load puts it back to 0.
  prefs.visited_horizon_days = 0;
  read_int("Main", "History_Expire_Days", prefs.history_expire_days);
  read_int("Main", "Socket_Connect_Timeout", prefs.socket_connect_timeout);

  read_int("Document Windows", "width", prefs.window_width);
  read_int("Document Windows", "height", prefs.window_height);
  prefs.window_x = profile_read_int(ini_path, "Document Windows", "x", prefs.window_width);
  prefs.window_y = profile_read_int(ini_path, "Document Windows", "y", prefs.window_height);
  // The two coordinates are judged as a pair: one off the screen drops both, so a window is never
  // placed half from the file.
  if (prefs.window_x < 0 || prefs.window_x > screen_width() || prefs.window_y < 0 ||
      prefs.window_y > screen_height()) {
    prefs.window_x = USE_DEFAULT_POSITION;
    prefs.window_y = 0;
  }

  read_margin("margin_left", prefs.margin_left);
  read_margin("margin_right", prefs.margin_right);
  read_margin("margin_top", prefs.margin_top);
  read_margin("margin_bottom", prefs.margin_bottom);

  read_text("Helpers", "mailto", prefs.helper_mailto, PREF_TEXT_PATH);
  read_text("Helpers", "telnet", prefs.helper_telnet, PREF_TEXT_PATH);
  read_text("Helpers", "ftp", prefs.helper_ftp, PREF_TEXT_PATH);

  // Runs after the last key, so the hook can rely on all the values above.
  if (prefs_hooks.loaded) prefs_hooks.loaded();
}

void prefs_save_window_geometry(BrowserWindow* window) {
  // A minimized frame is skipped because its rectangle is not the size and place the user gave the
  // window. An empty ini_path means there is no file to write to.
  if (!window || !window_alive(window->frame) || window_minimized(window->frame) || ini_path.empty()) return;
  Rect r = window_rect(window->frame);
  // The four values belong together; keep any early return out of the stretch between begin and
  // end.
  profile_batch_begin(ini_path);
  profile_write_text(ini_path, "Document Windows", "width", std::to_string(r.width()).c_str());
  profile_write_text(ini_path, "Document Windows", "height", std::to_string(r.height()).c_str());
  profile_write_text(ini_path, "Document Windows", "x", std::to_string(r.left).c_str());
  profile_write_text(ini_path, "Document Windows", "y", std::to_string(r.top).c_str());
  profile_batch_end(ini_path);
}

std::string prefs_terminal_key(const char* key, const char* default_value, size_t size) {
  return profile_read_text(ini_path, app_short_name, key, default_value, size);
}

// A missing key counts as FALSE. Unlike prefs_yes_no, this does not accept "yes".
bool prefs_terminal_flag(const char* key) { return str_equal_nocase(prefs_terminal_key(key, "FALSE"), "TRUE"); }

void prefs_note_bad_value(const char* key, const std::string& value, const std::string& instead) {
  // Keys are read at every use: one line per value is enough.
  static std::set<std::string> noted;
  std::string shown = value.size() > 80 ? value.substr(0, 80) + "..." : value;
  // The full value is remembered, not the shortened one, so two long values that differ only after
  // byte 80 each get their line.
  if (!noted.insert(std::string(key) + "=" + value).second) return;
  log_event("settings", "[" + std::string(app_short_name) + "] " + key + "=" + shown + " is not taken; " + instead);
}

int prefs_terminal_number(const char* key, int default_value, int min, int max) {
  std::string text = prefs_terminal_key(key, "", 64);
  size_t a = text.find_first_not_of(" \t");
  // A missing or blank value is no mistake, so it gives the default without a log line.
  if (a == std::string::npos) return default_value;
  size_t b = text.find_last_not_of(" \t");
  std::string digits = text.substr(a, b - a + 1);
  // Nine digits at most keep the number within an int, as 999999999 is below 2147483647. A sign is
  // not a digit, so "-5" and "+5" are refused whatever min is.
  bool ok = !digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos;
  long value = ok ? strtol(digits.c_str(), nullptr, 10) : 0;
  if (ok && value >= min && value <= max) return int(value);
  prefs_note_bad_value(key, text,
                       "using " + std::to_string(default_value) + " (a whole number from " + std::to_string(min) +
                           " to " + std::to_string(max) + " is expected)");
  return default_value;
}

bool prefs_terminal_switch(const char* key, bool default_value) {
  std::string text = prefs_terminal_key(key, "", 64);
  // Only an empty text counts as missing here; one made of blanks is reported as a bad value.
  if (text.empty()) return default_value;
  if (str_equal_nocase(text, "TRUE")) return true;
  if (str_equal_nocase(text, "FALSE")) return false;
  prefs_note_bad_value(key, text, std::string("using ") + (default_value ? "TRUE" : "FALSE"));
  return default_value;
}
