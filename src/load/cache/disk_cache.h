#pragma once
// The disk cache: copies of documents fetched over HTTP kept in one
// writable folder (the main cache), listed in its MAIN.NDX, plus read-only
// caches (a copy of a site on removable media) described by index files
// named in the settings.
#include <cstdint>
#include <string>
#include <vector>

#include "core/keyed_table.h"
#include "core/task.h"
#include "load/atom.h"
#include "load/stream.h"

struct Request;

struct CacheEntry {
  uint32_t size = 0;
  std::string path;  // full path of the copy
  Atom type = NO_ATOM;
  uint32_t last_modified = 0;
  uint32_t expires = 0;
  uint32_t last_use = 0;
  int main = 1;  // 1 main cache, 0 read-only
  uint32_t reserved = 0;
  uint32_t use_count = 0;
  bool verified = false;  // written or confirmed during this run
};

struct CacheIndex {
  KeyedTable table;  // address -> CacheEntry* (as the data word)
};

// Verify_Policy values.
constexpr int VERIFY_NEVER = 0;
constexpr int VERIFY_ONCE_PER_SESSION = 1;
constexpr int VERIFY_ALWAYS = 2;

// The index file of the main cache.
inline constexpr const char* MAIN_INDEX_NAME = "MAIN.NDX";

void cache_init();
void cache_shutdown();
// True between cache_init and cache_shutdown with Enable_Disk_Cache on.
bool cache_enabled();
uint64_t cache_total();
// The main cache folder ("" when there is none); ends with "/".
const std::string& cache_main_directory();

CacheEntry* cache_lookup(const std::string& address, Atom* type = nullptr, uint32_t* size = nullptr,
                         std::string* path = nullptr);
// The local path a prefix mapping gives for the address; empty for none.
std::string cache_mapped_path(const std::string& address);
// The file:/// address of the copy, of the mapped file, or the address
// itself when the cache has neither.
std::string cache_local_copy(const std::string& address, Atom* type = nullptr, uint32_t* size = nullptr,
                             std::string* path = nullptr);
void cache_remove(const std::string& address);
// A fresh entry with its own new file, not yet in the index; null when
// nothing may be cached for the address.
CacheEntry* cache_new_entry(const std::string& address, Atom type, uint32_t expected_size);
// Puts a fully written entry into the index (or discards it when its file
// is empty); the entry is taken over either way.
void cache_commit(CacheEntry* entry, const std::string& address);
// Frees an entry that never made it into the index, with its file.
void cache_discard(CacheEntry* entry);
void cache_touch(CacheEntry* entry);

// Whether the cache answers this Request without asking the server.
bool cache_may_serve(Request* request);
// An entry is kept under exactly this address.
bool cache_has(const std::string& address);

// The "CacheWriter" Stream: copies everything into the entry's file and
// hands it on to `next`; commits the entry at the end. Null (the entry
// discarded) when the file cannot be opened.
Stream* cache_writer_new(Stream* next, CacheEntry* entry, const std::string& address);

// The load step of the "dcache" protocol entry (frame data LoadFrame).
int32_t dcache_step(BrowserWindow* window, int32_t state, void** data);

// Writes MAIN.NDX now when entries changed since it was last written.
void cache_write_index_now();

// Exposed for tests and the benchmark.
std::string cache_file_url(const std::string& path);
// Mount points of removable media in mount order, each ending with "/".
std::vector<std::string> cache_removable_mounts(const std::string& mounts_text);
