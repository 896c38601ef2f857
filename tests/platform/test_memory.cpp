#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MemoryBlocks, GrowAndShrinkKeepingTheirBytes) {
  // Sizes below a page, below 2 MB and past it (where whole 2 MB steps are
  // mapped), up and back down.
  const size_t sizes[] = {100, 5000, size_t(1) << 20, (size_t(3) << 20) + 1, size_t(7) << 20, 4096, 1};
  char* block = nullptr;
  size_t size = 0;
  for (size_t want : sizes) {
    char* grown = static_cast<char*>(memory_block_resize(block, size, want));
    ASSERT_NE(grown, nullptr) << want;
    size_t kept = want < size ? want : size;
    for (size_t i = 0; i < kept; i += 997) EXPECT_EQ(grown[i], char(i % 251)) << want << " " << i;
    // The new part reads as zero.
    for (size_t i = kept; i < want; i += 4093) EXPECT_EQ(grown[i], 0) << want << " " << i;
    for (size_t i = 0; i < want; i += 997) grown[i] = char(i % 251);
    block = grown;
    size = want;
  }
  memory_block_free(block, size);
}
