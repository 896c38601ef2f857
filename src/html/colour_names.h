#pragma once
// The colour names pages may write where a colour goes (BGCOLOR="white",
// COLOR="Navy"): the keyword list of style sheets, letter case ignored.
#include <string_view>

#include "core/prefs.h"

// True when `name` (blanks around it ignored) is a colour keyword; the
// colour goes to *colour (0x00BBGGRR) when given.
bool named_colour(std::string_view name, Colour* colour);
