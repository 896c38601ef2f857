#pragma once
// Hints about large blocks of memory.
#include <cstddef>

// Asks the system to back the whole 2 MB pages inside a large block with
// huge pages, which spares most of the page faults of filling it. Blocks
// smaller than that, or systems without the feature, are left as they are.
void memory_prefer_huge_pages(void* start, size_t length);

// Blocks for arrays that grow to many megabytes: a larger size is had by
// remapping the pages (in place or elsewhere), never by copying them, and
// the new part reads as zero; huge pages are preferred as above (never
// call memory_prefer_huge_pages on such a block: it would split it).
// nullptr when there is no room; the old block is then kept as it was.
void* memory_block_resize(void* block, size_t old_bytes, size_t new_bytes);
void memory_block_free(void* block, size_t bytes);
