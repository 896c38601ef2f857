#pragma once
// The hotlist: the user's saved links, a tree of folders read from and
// written to the hotlist file (an HTML page of its own), rewritten whole
// after every change.
#include <string>

#include "load/atom.h"

struct BrowserWindow;
struct KeyedTable;
struct Request;
struct Stream;

// A folder: links (key URL, value title, data 0) and folders (key name,
// no value, data the folder); every folder but the root starts with the
// item "PARENT" whose data is the enclosing folder.
using HotlistFolder = KeyedTable;
extern HotlistFolder* hotlist;
extern bool hotlist_loading;
constexpr const char* HOTLIST_PARENT = "PARENT";
// Folders nest at most this far below the root.
constexpr int HOTLIST_DEPTH_MAX = 15;

// 1 added at the end of the root, 0 refused (the URL is already in the
// root). A blank title becomes the URL. The file is written at once.
int hotlist_add(const std::string& title, const std::string& url);
// Removes a root item (a folder with everything in it); the file is written.
void hotlist_remove(int index);
// Replaces a root link in place; false (nothing changed) for an empty URL
// or one another root item has.
bool hotlist_edit(int index, const std::string& title, const std::string& url);
int hotlist_count();
// A root item: its key (URL or folder name), its title (a folder's name),
// and whether it is a folder.
std::string hotlist_key(int index);
std::string hotlist_title(int index);
bool hotlist_is_folder(int index);
// Writes the tree unless the file is still being read.
void hotlist_save();
// 0, or -1 when the file cannot be written (left as it was).
int hotlist_write(const std::string& path);
std::string hotlist_file_text();
bool hotlist_load(const std::string& path);
void hotlist_free();
// Called when the root changed (the Hotlist window refills its list).
extern void (*hotlist_changed)();

// The converter of "www/hotlist": the file through the HTML parser.
Stream* hotlist_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                          Atom output_format, Stream* sink);
