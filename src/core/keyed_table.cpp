/*
 * Keeps all strings back to back in one pool and the items in one array, with buckets that chain
 * item indexes, so a lookup hashes the key and walks one chain. Strings are only appended: a
 * replaced or removed one keeps its bytes until the table is sorted, initialised anew or
 * destroyed. As chains hold indexes, removal unlinks the item first and then renumbers the later
 * ones in items and buckets. keyed_table_init must succeed before items go in; until then, and
 * after keyed_table_destroy, lookups and inserts return -1.
 */
#include "core/keyed_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int32_t INITIAL_POOL = 8192;
constexpr int32_t INITIAL_ITEMS = 1024;

// Returns the string's pool offset, -1 for null and -2 for failure. The two differ because a
// missing value is allowed, while a failed append must stop the caller.
int32_t append_string(KeyedTable* t, const char* s) {
  if (!s) return -1;
  size_t len = strlen(s);
  if (len >= size_t(INT32_MAX / 4)) return -2;
  // One doubling per append, as callers never store strings near the pool size.
  while (size_t(t->pool_used) + len >= t->pool.size()) {
    try {
      t->pool.resize(t->pool.size() * 2, 0);
    } catch (const std::bad_alloc&) {
      return -2;
    }
  }
  int32_t offset = t->pool_used;
  // The loop leaves room for the terminator: with 8190 of 8192 bytes used, a string of length 1
  // fits exactly, and one of length 2 doubles the pool first.
  memcpy(t->pool.data() + offset, s, len + 1);
  t->pool_used += int32_t(len) + 1;
  return offset;
}

bool ensure_item_room(KeyedTable* t) {
  if (size_t(t->count) < t->items.size()) return true;
  try {
    t->items.resize(t->items.size() * 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The pointer leads into the pool, so a later append that grows the pool invalidates it. Callers
// that keep a string across changes need a copy.
const char* at(const KeyedTable* t, int32_t offset) { return offset < 0 ? nullptr : t->pool.data() + offset; }

// Appends at the chain's end, found by counting and not by looking for -1. The item's own next is
// left to the caller, who must see that it is -1.
void link_into_bucket(KeyedTable* t, int32_t index, const char* key) {
  KeyedTableBucket& b = t->buckets[keyed_table_hash(key)];
  if (b.count == 0) {
    b.first = index;
    b.count = 1;
    return;
  }
  int32_t last = b.first;
  for (int32_t i = 1; i < b.count; ++i) last = t->items[size_t(last)].next;
  t->items[size_t(last)].next = index;
  b.count += 1;
}

// Needs the item's old key to find its bucket, so it must run before the key is changed. Whatever
// pointed to the item, a neighbour or a bucket, then points to its successor; the item's own next
// stays as it was.
void unlink_from_buckets(KeyedTable* t, int32_t index) {
  KeyedTableItem& item = t->items[size_t(index)];
  t->buckets[keyed_table_hash(at(t, item.key))].count -= 1;
  for (int32_t i = 0; i < t->count; ++i)
    if (t->items[size_t(i)].next == index) t->items[size_t(i)].next = item.next;
  for (KeyedTableBucket& b : t->buckets)
    if (b.first == index) b.first = item.next;
}

bool valid(const KeyedTable* t, int index) { return t && index >= 0 && index < t->count; }

}  // namespace

// For "ab" this gives 98 + 3 * 97 = 389. Bytes are read as unsigned, so those above 127 hash alike
// on every platform.
uint32_t keyed_table_hash(const char* key) {
  // h = (c + 3h) mod 1023 for every byte. Reducing only every 32 bytes
  // gives the same result (the remainder commutes with + and *) without a
  // division per byte; 64 bits hold 32 steps of growth.
  uint64_t h = 0;
  int steps = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
    h = uint64_t(*p) + 3 * h;
    if (++steps == 32) {
      h %= KEYED_TABLE_BUCKETS;
      steps = 0;
    }
  }
  return uint32_t(h % KEYED_TABLE_BUCKETS);
}

int keyed_table_init(KeyedTable* t) {
  try {
    t->pool.assign(INITIAL_POOL, 0);
    t->items.assign(INITIAL_ITEMS, KeyedTableItem{0, 0, 0, 0});
    t->buckets.assign(KEYED_TABLE_BUCKETS, KeyedTableBucket{});
  } catch (const std::bad_alloc&) {
    // Releases whatever was allocated before the failure, leaving an empty table that refuses
    // inserts.
    keyed_table_destroy(t);
    return -1;
  }
  t->pool_used = 0;
  t->count = 0;
  return 0;
}

KeyedTable* keyed_table_new() {
  auto* t = new (std::nothrow) KeyedTable;
  if (!t) return nullptr;
  if (keyed_table_init(t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void keyed_table_free(KeyedTable* t) { delete t; }

// Swapping with empty vectors gives the memory back, which clear() alone would not do. The struct
// itself stays and can be initialised again.
void keyed_table_destroy(KeyedTable* t) {
  if (!t) return;
  std::vector<char>().swap(t->pool);
  std::vector<KeyedTableItem>().swap(t->items);
  std::vector<KeyedTableBucket>().swap(t->buckets);
  t->pool_used = 0;
  t->count = 0;
}

int keyed_table_find(const KeyedTable* t, const char* key, const char** value, uintptr_t* data) {
  if (!t || !key || t->buckets.empty()) return -1;
  const KeyedTableBucket& b = t->buckets[keyed_table_hash(key)];
  int32_t i = b.first;
  // The bucket's count decides how far to walk; first means nothing in an empty bucket, where it
  // may be 0, a valid index.
  for (int32_t n = 0; n < b.count && i >= 0; ++n) {
    const KeyedTableItem& item = t->items[size_t(i)];
    if (strcmp(at(t, item.key), key) == 0) {
      if (value) *value = at(t, item.value);
      if (data) *data = item.data;
      return i;
    }
    i = item.next;
  }
  return -1;
}

// Data words are not hashed, so this scans all items and returns the lowest index when several
// share the word.
int keyed_table_find_data(const KeyedTable* t, const char** key, const char** value, uintptr_t data) {
  if (!t) return -1;
  for (int32_t i = 0; i < t->count; ++i) {
    const KeyedTableItem& item = t->items[size_t(i)];
    if (item.data != data) continue;
    if (key) *key = at(t, item.key);
    if (value) *value = at(t, item.value);
    return i;
  }
  return -1;
}

// Refuses a key that is already present. Strings and item room are secured before count is raised,
// so a failure leaves the items untouched and costs at most some pool bytes.
int keyed_table_insert(KeyedTable* t, const char* key, const char* value, uintptr_t data) {
  if (!t || !key || t->buckets.empty() || keyed_table_find(t, key) >= 0) return -1;
  int32_t k = append_string(t, key);
  if (k < 0) return -1;
  int32_t v = append_string(t, value);
  if (v == -2) return -1;
  if (!ensure_item_room(t)) return -1;
  int32_t index = t->count++;
  t->items[size_t(index)] = KeyedTableItem{k, v, data, -1};
  link_into_bucket(t, index, key);
  return index;
}

int keyed_table_add(KeyedTable* t, const char* key, const char* value, uintptr_t data) {
  return keyed_table_insert(t, key, value, data) >= 0 ? 0 : -1;
}

// An item found under the key keeps its old value and data; the arguments are then ignored.
int keyed_table_insert_or_find(KeyedTable* t, const char* key, const char* value, uintptr_t data) {
  int found = keyed_table_find(t, key);
  return found >= 0 ? found : keyed_table_insert(t, key, value, data);
}

int keyed_table_count(const KeyedTable* t) { return t ? t->count : 0; }

int keyed_table_set_data(KeyedTable* t, int index, uintptr_t data) {
  if (!valid(t, index)) return -1;
  t->items[size_t(index)].data = data;
  return 0;
}

// A null value is stored as offset -1, meaning none.
int keyed_table_set_value(KeyedTable* t, int index, const char* value) {
  if (!valid(t, index)) return -1;
  int32_t v = append_string(t, value);
  if (v == -2) return -1;
  t->items[size_t(index)].value = v;
  return 0;
}

// Changes an item in place, so its index stays valid. The new key may equal the item's own but not
// another item's, and an empty key is refused.
int keyed_table_replace(KeyedTable* t, int index, const char* key, const char* value, uintptr_t data) {
  if (!valid(t, index) || !key || !*key) return -1;
  int other = keyed_table_find(t, key);
  if (other >= 0 && other != index) return -1;
  unlink_from_buckets(t, index);
  int32_t k = append_string(t, key);
  int32_t v = k >= 0 ? append_string(t, value) : -2;
  if (k < 0 || v == -2) {
    // Keep the item findable under its old key when the pool cannot grow.
    link_into_bucket(t, index, at(t, t->items[size_t(index)].key));
    t->items[size_t(index)].next = -1;
    return -1;
  }
  KeyedTableItem& item = t->items[size_t(index)];
  item.key = k;
  item.value = v;
  item.data = data;
  item.next = -1;
  link_into_bucket(t, index, key);
  return 0;
}

int keyed_table_get(const KeyedTable* t, int index, const char** key, const char** value, uintptr_t* data) {
  if (!valid(t, index)) return -1;
  const KeyedTableItem& item = t->items[size_t(index)];
  if (key) *key = at(t, item.key);
  if (value) *value = at(t, item.value);
  if (data) *data = item.data;
  return 0;
}

int keyed_table_remove(KeyedTable* t, int index) {
  if (!valid(t, index)) return -1;
  unlink_from_buckets(t, index);
  // Every stored index above the removed one drops by one to match the shift below: after removing
  // item 2, a next of 4 becomes 3. Indexes held by callers need the same correction.
  for (int32_t i = 0; i < t->count; ++i)
    if (t->items[size_t(i)].next > index) t->items[size_t(i)].next -= 1;
  for (KeyedTableBucket& b : t->buckets)
    if (b.first > index) b.first -= 1;
  for (int32_t i = index; i + 1 < t->count; ++i) t->items[size_t(i)] = t->items[size_t(i) + 1];
  t->count -= 1;
  return 0;
}

// Orders by the low 32 bits of data, largest first, with equal ones in their old order. Every
// index may change. The result is built in a second table, so if an insert there fails the
// original is kept; old unused strings are not carried over.
int keyed_table_sort_by_data(KeyedTable* t) {
  if (!t) return -1;
  std::vector<KeyedTableItem> order(t->items.begin(), t->items.begin() + t->count);
  std::stable_sort(order.begin(), order.end(), [](const KeyedTableItem& a, const KeyedTableItem& b) {
    return uint32_t(a.data) > uint32_t(b.data);
  });
  KeyedTable fresh;
  if (keyed_table_init(&fresh) != 0) return -1;
  for (const KeyedTableItem& item : order)
    if (keyed_table_insert(&fresh, at(t, item.key), at(t, item.value), item.data) < 0) return -1;
  *t = std::move(fresh);
  return 0;
}

// Null for an invalid index.
const char* keyed_table_key(const KeyedTable* t, int index) {
  const char* key = nullptr;
  keyed_table_get(t, index, &key);
  return key;
}

// Gives 0 for an invalid index, which looks the same as a stored 0.
uintptr_t keyed_table_data(const KeyedTable* t, int index) {
  uintptr_t data = 0;
  keyed_table_get(t, index, nullptr, nullptr, &data);
  return data;
}
