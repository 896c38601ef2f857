#pragma once
// Sound devices for tests: an ALSA configuration of the test's own, named
// by ALSA_CONFIG_PATH, whose default device writes every sample it is
// given to a file (and plays nothing), or one that has no device at all.
#include <string>

// Returns the path the samples will be written to.
std::string use_sound_file_device(const std::string& folder);
void use_no_sound_device(const std::string& folder);
// The bytes written so far.
std::string sound_file_written(const std::string& path);
