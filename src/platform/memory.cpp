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
// What a block of `bytes` maps: whole pages, and from 2 MB on whole 2 MB
// steps, which the system places on a 2 MB boundary, so every part of a
// large block can have huge pages however often it was remapped.
size_t whole_pages(size_t bytes) {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  constexpr size_t HUGE_PAGE = size_t(2) << 20;
  if (bytes == 0) bytes = 1;
  size_t step = bytes >= HUGE_PAGE ? HUGE_PAGE : page;
  return (bytes + step - 1) / step * step;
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
