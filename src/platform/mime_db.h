#pragma once
// The system's file associations: mime.types files map a file extension to
// a MIME type, mailcap files (RFC 1524) a type to the program that opens it.
#include <string>
#include <vector>

struct FileAssociation {
  std::string type;     // e.g. "application/pdf"
  // With "%s" for the file; empty when none is usable: one that needs a
  // shell or a terminal, or one that would run the file as a program.
  std::string command;
};

// Looks an extension (without its '.') up; false when no file names it.
bool mime_db_lookup_extension(const std::string& extension, FileAssociation& out);

// The files read (in order, first match wins); by default ~/.mime.types,
// /etc/mime.types, ~/.mailcap, /etc/mailcap. Tests point them elsewhere.
void mime_db_set_sources(const std::vector<std::string>& mime_types, const std::vector<std::string>& mailcaps);
