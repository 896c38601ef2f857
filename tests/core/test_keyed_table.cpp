#include <gtest/gtest.h>

#include <string>

#include "core/keyed_table.h"

namespace {

class Table : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(keyed_table_init(&t), 0); }
  void TearDown() override { keyed_table_destroy(&t); }
  KeyedTable t;
};

TEST_F(Table, RemovingRenumbersLaterItemsAndKeepsThemFindable) {
  EXPECT_EQ(keyed_table_insert(&t, "a", "1", 10), 0);
  EXPECT_EQ(keyed_table_insert(&t, "b", nullptr, 20), 1);
  EXPECT_EQ(keyed_table_insert(&t, "c", "3", 30), 2);
  EXPECT_EQ(keyed_table_remove(&t, 0), 0);
  EXPECT_EQ(keyed_table_count(&t), 2);
  const char* value = "x";
  uintptr_t data = 0;
  EXPECT_EQ(keyed_table_find(&t, "b", &value, &data), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(data, 20u);
  EXPECT_EQ(keyed_table_find(&t, "c", &value, &data), 1);
  EXPECT_STREQ(value, "3");
  EXPECT_EQ(keyed_table_find(&t, "a"), -1);
  EXPECT_EQ(keyed_table_remove(&t, 5), -1);
  EXPECT_EQ(keyed_table_get(&t, 2), -1);
}

TEST_F(Table, DuplicateKeysAreRefusedAndInsertOrFindReturnsTheOldIndex) {
  ASSERT_EQ(keyed_table_insert(&t, "key", "v", 1), 0);
  int used = t.pool_used;
  EXPECT_EQ(keyed_table_insert(&t, "key", "w", 2), -1);
  EXPECT_EQ(t.pool_used, used);
  EXPECT_EQ(keyed_table_count(&t), 1);
  EXPECT_EQ(keyed_table_insert_or_find(&t, "key", "w", 2), 0);
  EXPECT_EQ(keyed_table_data(&t, 0), 1u);
  EXPECT_EQ(keyed_table_insert(&t, nullptr, "v", 1), -1);
  EXPECT_EQ(keyed_table_find(&t, nullptr), -1);
}

TEST_F(Table, HashStaysInRangeForHighBytes) {
  for (const char* key : {"\xe9t\xe9", "\xff\xff\xff\xff", "Grüße", "a"}) {
    EXPECT_LT(keyed_table_hash(key), 1023u);
    ASSERT_GE(keyed_table_insert(&t, key, nullptr, 0), 0);
    EXPECT_GE(keyed_table_find(&t, key), 0);
  }
  // (c + 3h) mod 1023 over the bytes, also for keys long enough that the
  // running value is reduced part of the way.
  EXPECT_EQ(keyed_table_hash("ab"), uint32_t(('a' * 3 + 'b') % 1023));
  std::string long_key;
  for (int i = 0; i < 3; ++i) long_key += "http://host3.test/images/pic123.gif";
  uint32_t expected = 0;
  for (unsigned char c : long_key) expected = (c + 3 * expected) % 1023;
  EXPECT_EQ(keyed_table_hash(long_key.c_str()), expected);
  EXPECT_EQ(expected, 603u);
}

TEST_F(Table, GrowingItemsAndPoolKeepsIndices) {
  for (int i = 0; i < 1025; ++i) ASSERT_EQ(keyed_table_insert(&t, std::to_string(i).c_str(), nullptr, uintptr_t(i)), i);
  EXPECT_EQ(t.items.size(), 2048u);
  for (int i = 0; i < 1025; i += 97) EXPECT_EQ(keyed_table_find(&t, std::to_string(i).c_str()), i);

  KeyedTable u;
  ASSERT_EQ(keyed_table_init(&u), 0);
  std::string big(8192, 'x');
  ASSERT_EQ(keyed_table_insert(&u, big.c_str(), nullptr, 0), 0);
  EXPECT_EQ(u.pool.size(), 16384u);  // used + length reached the size: one doubling
  EXPECT_EQ(keyed_table_find(&u, big.c_str()), 0);
  keyed_table_destroy(&u);
}

TEST_F(Table, SortByDataComparesUnsigned32Bit) {
  keyed_table_insert(&t, "five", nullptr, 5);
  keyed_table_insert(&t, "big", nullptr, 4000000000u);
  keyed_table_insert(&t, "seven", "v", 7);
  ASSERT_EQ(keyed_table_sort_by_data(&t), 0);
  EXPECT_STREQ(keyed_table_key(&t, 0), "big");
  EXPECT_STREQ(keyed_table_key(&t, 1), "seven");
  EXPECT_STREQ(keyed_table_key(&t, 2), "five");
  const char* value = nullptr;
  EXPECT_EQ(keyed_table_find(&t, "seven", &value), 1);
  EXPECT_STREQ(value, "v");
}

TEST_F(Table, ReplaceRefusesAnotherItemsKeyButAcceptsItsOwn) {
  for (const char* k : {"k0", "k1", "k2", "k3", "k4", "k5"}) keyed_table_insert(&t, k, nullptr, 0);
  EXPECT_EQ(keyed_table_replace(&t, 2, "k5", nullptr, 1), -1);
  EXPECT_EQ(keyed_table_replace(&t, 2, "k2", "same", 2), 0);
  EXPECT_EQ(keyed_table_replace(&t, 2, "", nullptr, 0), -1);
  EXPECT_EQ(keyed_table_replace(&t, 9, "new", nullptr, 0), -1);
  EXPECT_EQ(keyed_table_replace(&t, 2, "renamed", nullptr, 3), 0);
  EXPECT_EQ(keyed_table_find(&t, "k2"), -1);
  EXPECT_EQ(keyed_table_find(&t, "renamed"), 2);
  EXPECT_EQ(keyed_table_find(&t, "k3"), 3);
  EXPECT_EQ(keyed_table_find_data(&t, nullptr, nullptr, 3), 2);
}

}  // namespace
