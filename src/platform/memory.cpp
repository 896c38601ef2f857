#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void memory_prefer_huge_pages(void* start, size_t length) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(start) + length) & ~(HUGE_PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)start;
  (void)length;
#endif
}

namespace {
size_t whole_pages(size_t bytes) {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  if (bytes == 0) bytes = 1;
  return (bytes + page - 1) / page * page;
}
}  // namespace

void* memory_block_resize(void* block, size_t old_bytes, size_t new_bytes) {
  size_t want = whole_pages(new_bytes);
  void* moved;
  if (!block) {
    moved = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#ifdef MADV_HUGEPAGE
    // Asked for the whole mapping, so it stays one piece that can be
    // remapped; only its aligned 2 MB parts get huge pages.
    if (moved != MAP_FAILED) madvise(moved, want, MADV_HUGEPAGE);
#endif
  } else {
    size_t have = whole_pages(old_bytes);
    if (want == have) return block;
    moved = mremap(block, have, want, MREMAP_MAYMOVE);
  }
  return moved == MAP_FAILED ? nullptr : moved;
}

void memory_block_free(void* block, size_t bytes) {
  if (block) munmap(block, whole_pages(bytes));
}
