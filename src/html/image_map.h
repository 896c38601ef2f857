#pragma once
// Client-side image maps: one MapRecord per map address (the defining
// document's address, "#", the map's name) in a process-wide table, filled
// by the document builder as MAP and AREA arrive or by the "www/map" reader
// from another document, and asked by the view which target lies under a
// point of a picture.
#include <cstdint>
#include <string>
#include <vector>

#include "load/atom.h"

struct BrowserWindow;
struct Request;
struct Stream;

constexpr int32_t MAP_DEFINED = 0;
constexpr int32_t MAP_NOT_FOUND = 2;
constexpr int32_t MAP_NOT_LOADED = 4;

constexpr int32_t AREA_UNUSABLE = 0;
constexpr int32_t AREA_RECT = 1;
constexpr int32_t AREA_CIRCLE = 2;
constexpr int32_t AREA_POLYGON = 3;

struct MapPolygon {
  std::vector<int16_t> points;  // x, y pairs
  int32_t point_count = 0;
  int32_t min_x = 32767, min_y = 32767, max_x = -32768, max_y = -32768;
};

struct MapArea {
  int32_t shape = AREA_UNUSABLE;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // a rectangle
  int32_t centre_x = 0, centre_y = 0;                 // a circle
  int64_t radius_squared = 0;  // held wide: a 16-bit field would stop at radius 181
  MapPolygon polygon;
  int32_t target = -1;  // offset into the record's targets, -1 none
};

struct MapRecord {
  int32_t references = 0;
  int32_t state = MAP_NOT_LOADED;
  std::vector<MapArea> areas;
  std::string targets;  // the areas' addresses, each ended by a NUL
  int32_t open = 0;
};

struct MapBuilder {
  MapRecord* map = nullptr;
  std::string base_address;
};

// Limits that keep a hostile map within what a page can show.
constexpr size_t MAP_AREAS_MAX = 100000;
constexpr int32_t MAP_POLYGON_POINTS_MAX = 10000;

// Finds or makes the record for `address`; the caller counts its reference.
MapRecord* map_reference(const char* address);
void map_release(MapRecord* map);
// The record's key, or empty when it is no longer in the table.
std::string map_key(const MapRecord* map);
bool map_in_table(const MapRecord* map);

MapBuilder* open_map(const char* name, const char* document_address, const char* base_address);
void add_area(MapBuilder* builder, const char* coords, const char* href, const char* shape);
void close_map(MapBuilder* builder);
void discard_map(MapBuilder* builder);
void clear_map(MapRecord* map);

// The target under (x, y), relative to the picture's top-left inside its
// border; empty for none.
std::string map_target_at(const MapRecord* map, int x, int y);

// Frees every record (shutdown).
void map_table_free();
int map_table_count();

// The "www/map" converter: the HTML parser feeding an HtmlToMap reader.
Stream* html_to_map_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                              Atom output_format, Stream* sink);
