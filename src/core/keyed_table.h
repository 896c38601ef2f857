#pragma once
// The one associative container of the program: string keys in insertion
// order, an optional value string and a caller-owned data word per item.
// Items are addressed by index; removing one renumbers every later item.
#include <cstdint>
#include <vector>

constexpr int KEYED_TABLE_BUCKETS = 1023;

struct KeyedTableItem {
  int32_t key = 0;     // offset in pool
  int32_t value = -1;  // offset in pool, -1 for none
  uintptr_t data = 0;
  int32_t next = -1;   // next item of the same bucket
};

struct KeyedTableBucket {
  int32_t first = 0;
  int32_t count = 0;
};

struct KeyedTable {
  std::vector<char> pool;  // pool.size() is the pool's allocated size
  int32_t pool_used = 0;
  std::vector<KeyedTableItem> items;  // items.size() is the capacity
  int32_t count = 0;
  std::vector<KeyedTableBucket> buckets;
};

uint32_t keyed_table_hash(const char* key);
int keyed_table_init(KeyedTable* table);
KeyedTable* keyed_table_new();
void keyed_table_free(KeyedTable* table);
void keyed_table_destroy(KeyedTable* table);
int keyed_table_find(const KeyedTable* table, const char* key, const char** value = nullptr,
                     uintptr_t* data = nullptr);
int keyed_table_find_data(const KeyedTable* table, const char** key, const char** value, uintptr_t data);
int keyed_table_insert(KeyedTable* table, const char* key, const char* value, uintptr_t data);
int keyed_table_add(KeyedTable* table, const char* key, const char* value, uintptr_t data);  // 0 or -1
int keyed_table_insert_or_find(KeyedTable* table, const char* key, const char* value, uintptr_t data);
int keyed_table_count(const KeyedTable* table);
int keyed_table_set_data(KeyedTable* table, int index, uintptr_t data);
int keyed_table_set_value(KeyedTable* table, int index, const char* value);
int keyed_table_replace(KeyedTable* table, int index, const char* key, const char* value, uintptr_t data);
int keyed_table_get(const KeyedTable* table, int index, const char** key = nullptr, const char** value = nullptr,
                    uintptr_t* data = nullptr);
int keyed_table_remove(KeyedTable* table, int index);
int keyed_table_sort_by_data(KeyedTable* table);
// Convenience accessors for one item.
const char* keyed_table_key(const KeyedTable* table, int index);
uintptr_t keyed_table_data(const KeyedTable* table, int index);
