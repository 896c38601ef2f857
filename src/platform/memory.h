#pragma once
// Hints about large blocks of memory.
#include <cstddef>

// Asks the system to back the whole 2 MB pages inside a large block with
// huge pages, which spares most of the page faults of filling it. Blocks
// smaller than that, or systems without the feature, are left as they are.
void memory_prefer_huge_pages(void* start, size_t length);
