#pragma once
// The table of MIME types: how each type was last presented, its helper
// program, suffixes, encoding and description. Kept in insertion order;
// the preferences file lists it in [Viewers] and its sibling sections.
#include <cstdint>
#include <string>

#include "load/atom.h"
#include "load/stream.h"

constexpr size_t MIME_DESCRIPTION_SIZE = 64;
constexpr size_t MIME_SUFFIXES_SIZE = 256;
constexpr size_t MIME_COMMAND_SIZE = 264;
constexpr size_t MIME_SERVICE_SIZE = 256;

// How the last presentation of a type was done.
constexpr uint32_t PRESENT_BUILT_IN = 0;
constexpr uint32_t PRESENT_HELPER = 1;
constexpr uint32_t PRESENT_DDE_VIEWER = 2;
constexpr uint32_t PRESENT_SAVED = 3;
constexpr uint32_t PRESENT_UNDECIDED = 4;

struct MimeViewer {
  std::string description;  // 64
  Atom type = NO_ATOM;
  std::string suffixes;     // 256: ".htm .html " — each suffix, lower case, then a blank
  int32_t suffix_count = 0;
  Atom encoding = NO_ATOM;
  std::string command;      // 264, "%s" where the file name goes
  // The command came from the system's file associations, not from the
  // preferences or the user: it never runs for a document from the network.
  bool system_command = false;
  uint32_t presentation = PRESENT_BUILT_IN;
  ConverterFn construct = nullptr;
  std::string dde_service;     // 256
  std::string active_service;  // 256
  int32_t reserved = 0;
  int32_t from_dde = 0;  // made by a viewer program's registration; not saved
};

// Builds the five built-in entries (the table is emptied first).
void mime_table_init();
void mime_table_free();
// Reads the [Viewers] sections of the preferences file into the table and
// writes the table back (as the program keeps it).
void mime_table_load_prefs();
void prefs_save_mime_table();
int mime_table_count();
MimeViewer* mime_table_at(int index);
// Adds or updates the record of `type`; every other argument may be null
// (keep what is there). Returns the record, or null for an empty type.
MimeViewer* define_viewer(const char* type, const char* description, const char* suffixes,
                          const char* encoding, const char* command, ConverterFn construct,
                          const char* dde_service);
MimeViewer* find_viewer(const char* type);
// Removes a record (viewer registrations that went away).
void remove_viewer(const char* type);
