#pragma once
// The numbered texts of the program: 1 to 157, 20000 to 20129, and 20140 to
// 20149 for secure connections.
#include "resources/string_ids.h"

// Returns the text of `id` in one shared 256-byte buffer that the next call
// overwrites (an unknown id gives an empty text).
const char* load_text(int id);
// The same text without the 256-byte cut, for callers that keep it.
const char* text_of(int id);
