/*
 * Keeps one table of image maps, keyed by document address, "#" and map name, and answers which
 * link target lies under a point. A parser sink turns MAP and AREA tags into calls that open a
 * builder, add areas and close it, which marks the record as defined. A record can also be created
 * by a reference before its definition has been read; the later definition then fills that same
 * record. Functions that take a record pointer from outside first look it up in the table, because
 * records can be evicted or the table freed while a pointer is still held.
 */
#include "html/image_map.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/keyed_table.h"
#include "core/prefs.h"
#include "core/url.h"
#include "html/dtd.h"
#include "html/parser.h"
#include "load/request.h"
#include "load/stream.h"

namespace {

// Created on first use. It owns the records: each entry's data is a MapRecord pointer stored as an
// integer, so removing an entry must go with deleting its record.
KeyedTable* table = nullptr;

MapRecord* record_at(int index) { return reinterpret_cast<MapRecord*>(keyed_table_data(table, index)); }

bool ensure_table() {
  if (!table) table = keyed_table_new();
  return table != nullptr;
}

// Before a new record, a full table gives up its first record nobody uses.
void make_room() {
  // A negative preference counts as 0. The limit is soft: if every record is referenced or open,
  // nothing is evicted and the table grows past it.
  int limit = std::max(prefs.image_cache_count, 0);
  if (keyed_table_count(table) < limit) return;
  for (int i = 0; i < keyed_table_count(table); ++i) {
    MapRecord* m = record_at(i);
    if (m && m->references <= 0 && !m->open) {
      keyed_table_remove(table, i);
      delete m;
      return;
    }
  }
}

MapRecord* add_record(const std::string& key) {
  make_room();
  auto* m = new (std::nothrow) MapRecord;
  if (!m) return nullptr;
  if (keyed_table_add(table, key.c_str(), nullptr, reinterpret_cast<uintptr_t>(m)) != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

MapRecord* find_record(const std::string& key) {
  uintptr_t data = 0;
  if (!table || keyed_table_find(table, key.c_str(), nullptr, &data) < 0) return nullptr;
  return reinterpret_cast<MapRecord*>(data);
}

void drop_areas(MapRecord* m) {
  // Swapping with an empty temporary gives the memory back, where clear() could keep the capacity.
  std::vector<MapArea>().swap(m->areas);
  std::string().swap(m->targets);
}

// The numbers of COORDS as atoi reads them, each after the previous ",";
// `expected` numbers at most. False when a "," is missing before all were read.
bool read_numbers(const char* coords, size_t expected, std::vector<int64_t>& out) {
  const char* p = coords;
  for (size_t i = 0; i < expected; ++i) {
    if (i > 0) {
      p = std::strchr(p, ',');
      if (!p) return false;
      ++p;
    }
    out.push_back(std::strtoll(p, nullptr, 10));
  }
  return true;
}

int16_t clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
int32_t clamp32(int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); }

void rectangle(MapArea& a, const char* coords) {
  std::vector<int64_t> n;
  const char* p = coords;
  // Up to four numbers; those not written read as 0.
  for (int i = 0; i < 4; ++i) {
    // Once a comma is missing, p stays null and the remaining numbers become 0. "10,20,30" thus
    // gives a bottom of 0, which makes the area unusable below.
    if (i > 0) p = p ? std::strchr(p, ',') : nullptr;
    if (i > 0 && p) ++p;
    n.push_back(p ? std::strtoll(p, nullptr, 10) : 0);
  }
  a.left = clamp32(n[0]);
  a.top = clamp32(n[1]);
  a.right = clamp32(n[2]);
  a.bottom = clamp32(n[3]);
  a.shape = (n[2] == 0 || n[3] == 0) ? AREA_UNUSABLE : AREA_RECT;
}

void circle(MapArea& a, const char* coords) {
  std::vector<int64_t> n;
  // On a missing number or a zero radius the shape keeps the value MapArea starts with, and
  // add_area still appends the area.
  if (!read_numbers(coords, 3, n) || n[2] == 0) return;
  a.centre_x = clamp32(n[0]);
  a.centre_y = clamp32(n[1]);
  // The sign of the radius is dropped, so -5 gives a squared radius of 25.
  int64_t r = std::min<int64_t>(std::llabs(n[2]), 3037000499LL);  // its square stays in range
  a.radius_squared = r * r;
  a.shape = AREA_CIRCLE;
}

void polygon(MapArea& a, const char* coords) {
  size_t count = 1;
  for (const char* p = coords; *p; ++p)
    if (*p == ',') ++count;
  // Needs whole x,y pairs and at least three of them. "0,0,10,0,10,10" counts as 6 and passes; a
  // trailing comma makes it 7, and the polygon is refused.
  if (count < 6 || count % 2 || count / 2 > size_t(MAP_POLYGON_POINTS_MAX)) return;
  std::vector<int64_t> n;
  if (!read_numbers(coords, count, n)) return;
  MapPolygon& poly = a.polygon;
  for (size_t i = 0; i + 1 < n.size(); i += 2) {
    int16_t x = clamp16(n[i]), y = clamp16(n[i + 1]);
    poly.points.push_back(x);
    poly.points.push_back(y);
    poly.min_x = std::min<int32_t>(poly.min_x, x);
    poly.max_x = std::max<int32_t>(poly.max_x, x);
    poly.min_y = std::min<int32_t>(poly.min_y, y);
    poly.max_y = std::max<int32_t>(poly.max_y, y);
  }
  poly.point_count = int32_t(poly.points.size() / 2);
  // A last point equal to the first is dropped, since inside_polygon joins the last point to the
  // first itself. "0,0,10,0,10,10,0,0" goes from 4 points to 3.
  if (poly.point_count > 1 && poly.points[0] == poly.points[size_t(2 * poly.point_count - 2)] &&
      poly.points[1] == poly.points[size_t(2 * poly.point_count - 1)]) {
    poly.points.resize(poly.points.size() - 2);
    --poly.point_count;
  }
  if (poly.point_count <= 2) return;
  a.shape = AREA_POLYGON;
}

// Counts the edges crossed by a ray going right from the point; an odd count means inside. For the
// triangle (0,0), (10,0), (10,10) and the point (8,3), the slanted edge crosses at x = 3 and is
// not counted, the right edge at x = 10 is, so the point is inside.
bool inside_polygon(const MapPolygon& poly, int x, int y) {
  if (x < poly.min_x || x > poly.max_x || y < poly.min_y || y > poly.max_y) return false;
  bool inside = false;
  int n = poly.point_count;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    int64_t xi = poly.points[size_t(2 * i)], yi = poly.points[size_t(2 * i + 1)];
    int64_t xj = poly.points[size_t(2 * j)], yj = poly.points[size_t(2 * j + 1)];
    // A vertex level with the point counts as upper for both of its edges, so a ray through it is
    // not counted twice where the outline passes from one side to the other. Horizontal edges are
    // skipped here too, which keeps den from being 0.
    bool upper_i = yi >= y, upper_j = yj >= y;
    if (upper_i == upper_j) continue;
    // Where the edge crosses the line through the point, at or right of it.
    // x_cross >= x  <=>  xi + (y - yi) * (xj - xi) / (yj - yi) >= x
    int64_t num = (y - yi) * (xj - xi), den = yj - yi;
    int64_t lhs = (xi - x) * den + num;
    // Multiplying by den avoids a division, but a negative den turns the comparison round.
    if (den > 0 ? lhs >= 0 : lhs <= 0) inside = !inside;
  }
  return inside;
}

bool contains(const MapArea& a, int x, int y) {
  switch (a.shape) {
    case AREA_RECT:
      return a.left <= x && x <= a.right && a.top <= y && y <= a.bottom;
    case AREA_CIRCLE: {
      int64_t dx = int64_t(x) - a.centre_x, dy = int64_t(y) - a.centre_y;
      return dx * dx + dy * dy <= a.radius_squared;
    }
    case AREA_POLYGON:
      return inside_polygon(a.polygon, x, y);
    default:
      return false;
  }
}

// ------------------------------------------------------------ HtmlToMap

struct MapSink : MarkupSink {
  // Builder of the MAP being read, or null between maps; AREA tags are ignored while it is null.
  MapBuilder* open = nullptr;
  std::string document_address;
  std::string base_address;
};

MapSink* sink_of(MarkupSink* s) { return static_cast<MapSink*>(s); }

// At a normal end, a MAP still lacking its end tag is kept as defined, whereas sink_abort throws
// its areas away.
void sink_free(MarkupSink* ms) {
  MapSink* s = sink_of(ms);
  if (s->open) close_map(s->open);
  delete s;
}

void sink_abort(MarkupSink* ms, int32_t) {
  MapSink* s = sink_of(ms);
  if (s->open) discard_map(s->open);
  delete s;
}

void ignore_char(MarkupSink*, int32_t) {}
void ignore_string(MarkupSink*, const char*) {}
void ignore_block(MarkupSink*, const char*, int32_t) {}

const char* attribute(const int32_t* present, const char* const* values, int32_t i) {
  return present[i] ? values[i] : nullptr;
}

void sink_start(MarkupSink* ms, int32_t tag, const int32_t* present, const char* const* values) {
  MapSink* s = sink_of(ms);
  switch (tag) {
    case TAG_BASE:
      // Affects maps opened from here on, because open_map copies the base into the builder.
      if (const char* href = attribute(present, values, ATTR_BASE_HREF)) s->base_address = trim_space(href);
      break;
    case TAG_MAP:
      if (s->open) close_map(s->open);
      s->open = nullptr;
      if (const char* name = attribute(present, values, ATTR_MAP_NAME))
        s->open = open_map(name, s->document_address.c_str(), s->base_address.c_str());
      break;
    case TAG_AREA:
      if (s->open)
        add_area(s->open, attribute(present, values, ATTR_AREA_COORDS), attribute(present, values, ATTR_AREA_HREF),
                 attribute(present, values, ATTR_AREA_SHAPE));
      break;
    default:
      break;
  }
}

void sink_end(MarkupSink* ms, int32_t tag) {
  MapSink* s = sink_of(ms);
  if (tag == TAG_MAP && s->open) {
    close_map(s->open);
    s->open = nullptr;
  }
}

void ignore_entity(MarkupSink*, int32_t) {}

const MarkupSinkClass MAP_SINK_CLASS = {
    "HTMLToMap", sink_free, sink_abort, ignore_char, ignore_string, ignore_block, sink_start, sink_end,
    ignore_entity, nullptr,
};

}  // namespace

// Leaves the reference count as it is. Until the count is raised, the next added record may evict
// this one.
MapRecord* map_reference(const char* address) {
  if (!address || !ensure_table()) return nullptr;
  if (MapRecord* m = find_record(address)) return m;
  return add_record(address);
}

void map_release(MapRecord* map) {
  // The table is searched by pointer value, so a stale pointer is not dereferenced before it has
  // been found.
  if (map_in_table(map) && map->references > 0) --map->references;
}

bool map_in_table(const MapRecord* map) {
  if (!table || !map) return false;
  return keyed_table_find_data(table, nullptr, nullptr, reinterpret_cast<uintptr_t>(map)) >= 0;
}

std::string map_key(const MapRecord* map) {
  const char* key = nullptr;
  if (!table || !map || keyed_table_find_data(table, &key, nullptr, reinterpret_cast<uintptr_t>(map)) < 0 || !key)
    return {};
  return key;
}

MapBuilder* open_map(const char* name, const char* document_address, const char* base_address) {
  if (!name || !document_address || !ensure_table()) return nullptr;
  std::string key = std::string(document_address) + "#" + name;
  MapRecord* m = find_record(key);
  if (m && m->open) return nullptr;  // a second definition while the first is read
  // A redefinition reuses the record, so pointers already held to it stay valid.
  if (m) drop_areas(m);
  else m = add_record(key);
  if (!m) return nullptr;
  auto* b = new (std::nothrow) MapBuilder;
  if (!b) return nullptr;
  b->map = m;
  b->base_address = base_address ? base_address : document_address;
  // While set, make_room and clear_map leave the record alone, which protects the builder's
  // pointer.
  m->open = 1;
  return b;
}

void add_area(MapBuilder* b, const char* coords, const char* href, const char* shape) {
  if (!b || !b->map || !coords || !*coords || b->map->areas.size() >= MAP_AREAS_MAX) return;
  MapArea a;
  std::string kind = shape ? trim_space(shape) : std::string();
  // A missing or blank shape means a rectangle. An unknown one sets no geometry, but the area is
  // still appended.
  if (kind.empty() || compare_nocase(kind.c_str(), "rect") == 0) rectangle(a, coords);
  else if (compare_nocase(kind.c_str(), "circle") == 0) circle(a, coords);
  else if (compare_nocase(kind.c_str(), "polygon") == 0) polygon(a, coords);
  std::string target = href ? trim_space(href) : std::string();
  if (!target.empty()) {
    std::string resolved = url_parse(target.c_str(), b->base_address.c_str(), URL_ALL);
    // Targets lie end to end, each closed by a zero byte, and an area stores its offset. After a
    // one-character target at 0, the next starts at 2. An offset survives the string being
    // reallocated, which a pointer would not.
    a.target = int32_t(b->map->targets.size());
    b->map->targets += resolved;
    b->map->targets.push_back('\0');
  }
  try {
    b->map->areas.push_back(std::move(a));
  } catch (const std::bad_alloc&) {
  }
}

void close_map(MapBuilder* b) {
  if (!b) return;
  // map_table_free deletes open records as well; in that case only the builder is left to delete.
  if (map_in_table(b->map)) {
    b->map->areas.shrink_to_fit();
    b->map->targets.shrink_to_fit();
    b->map->state = MAP_DEFINED;
    b->map->open = 0;
  }
  delete b;
}

void discard_map(MapBuilder* b) {
  if (!b) return;
  if (map_in_table(b->map)) {
    drop_areas(b->map);
    b->map->open = 0;
  }
  delete b;
}

void clear_map(MapRecord* m) {
  if (!map_in_table(m) || m->open) return;
  drop_areas(m);
  m->state = MAP_NOT_LOADED;
}

std::string map_target_at(const MapRecord* m, int x, int y) {
  if (!map_in_table(m)) return {};
  for (const MapArea& a : m->areas) {
    if (!contains(a, x, y)) continue;
    // The first area containing the point decides. If it has no target the result is empty, even
    // when a later area there has one.
    if (a.target < 0 || size_t(a.target) >= m->targets.size()) return {};
    return std::string(m->targets.c_str() + a.target);
  }
  return {};
}

void map_table_free() {
  if (!table) return;
  for (int i = 0; i < keyed_table_count(table); ++i) delete record_at(i);
  keyed_table_free(table);
  table = nullptr;
}

int map_table_count() { return table ? keyed_table_count(table) : 0; }

Stream* html_to_map_converter(BrowserWindow* window, Request* request, void*, Atom, Atom, Stream*) {
  auto* s = new (std::nothrow) MapSink;
  if (!s) return nullptr;
  s->cls = &MAP_SINK_CLASS;
  // BASE may later replace the base address, but map keys keep using the document address.
  if (request && request->target) s->document_address = s->base_address = request->target->address;
  Stream* parser = make_sgml_parser(window, &html_dtd, s, request);
  if (!parser) delete s;
  return parser;
}
