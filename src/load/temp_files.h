#pragma once
// Files made for helper programs and viewers; they are deleted at exit
// when Delete_Temp_Files_On_Exit is set.
#include <string>
#include <vector>

// The Temp_Directory preference, else the system's, ending with "/".
std::string temp_directory();
void temp_files_add(const std::string& path);
// A new empty file in the temporary folder named after `name` with
// `prefix` in front (and a number before the suffix when that is taken),
// listed for deletion; empty when none could be made.
std::string temp_file_create(const std::string& prefix, const std::string& name);
const std::vector<std::string>& temp_files();
// Deletes every listed file (when the preference asks for it) and empties the list.
void temp_files_delete_all();
