#pragma once
// The global history: every address the program has shown, with its title
// and the time of the last visit, oldest visit first between sorts; read
// from and written to the history file, an HTML page of its own.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "load/atom.h"

struct BrowserWindow;
struct KeyedTable;
struct Request;
struct Stream;

// Key: the address as recorded; value: the title; data: the visit time in
// seconds since 1970 (unsigned 32-bit).
extern KeyedTable* global_history;
extern bool history_loading;

// A visit: leading blanks of the title are skipped, an empty title becomes
// the address; an earlier entry of the address goes, the new one is last.
// The address is kept without any password it holds.
void history_add(const std::string& url, const std::string& title, time_t when);
void history_remove(int index);
// The entries' indices, newest visit first.
std::vector<int> history_sorted();
int history_count();
// Reads the file in a window-less Task (history_loading meanwhile).
bool history_load(const std::string& path);
// Writes the file: header, then every entry `days` old or younger, newest
// first (0: none; below 0: all). -1 when it cannot be written.
int history_save(const std::string& path, int days);
// The exit's save (not while the file is still being read).
void history_save_on_exit();
// Visited-link test of the document builder; the horizon is 0, so never.
bool history_link_visited(const char* url);
void history_free();

// The file as history_save writes it (for tests and the export).
std::string history_file_text(int days, time_t now);
// Between exits the file is also written at most once a minute after a
// change, so a kiosk that loses power loses at most that much.
constexpr int HISTORY_SAVE_INTERVAL_S = 60;
// Saves now when a change waits and the interval has passed (the hidden
// window's timer calls it; tests too).
void history_save_if_due(time_t now);
// Called when the table changed (the History window refills its list).
extern void (*history_changed)();

// The converter of "www/global_history": the file through the HTML parser.
Stream* history_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                          Atom output_format, Stream* sink);
