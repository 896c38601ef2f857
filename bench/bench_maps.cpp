// The map hit test on a map of 1,000 areas, and decoding a 1024 x 1024
// X bitmap.
#include <benchmark/benchmark.h>

#include <string>

#include "html/image_map.h"
#include "media/xbm.h"

namespace {

// Times point lookups in a generated image map and, separately, the decoding of a generated bitmap
// text. The areas lie on a grid of 40 columns and 25 rows with cells of 25 pixels, so the map
// covers 1000 by 625. The map table is shared state, emptied before building and again after the
// run.
MapRecord* thousand_areas() {
  map_table_free();
  MapBuilder* b = open_map("m", "http://h/page.html", "http://h/");
  for (int i = 0; i < 1000; ++i) {
    int x = (i % 40) * 25, y = (i / 40) * 25;
    std::string coords;
    // Shapes alternate and stay smaller than their cell. For i = 83 the cell starts at 75,50 and
    // the remainder 2 gives the triangle 75,50, 95,50, 85,70.
    if (i % 3 == 0) coords = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(x + 20) + "," + std::to_string(y + 20);
    else if (i % 3 == 1) coords = std::to_string(x + 10) + "," + std::to_string(y + 10) + ",9";
    else coords = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(x + 20) + "," + std::to_string(y) + "," + std::to_string(x + 10) + "," + std::to_string(y + 20);
    add_area(b, coords.c_str(), ("a" + std::to_string(i) + ".html").c_str(), i % 3 == 0 ? "rect" : (i % 3 == 1 ? "circle" : "polygon"));
  }
  MapRecord* m = b->map;
  close_map(b);
  return m;
}

void BM_MapHitTest1000Areas(benchmark::State& state) {
  MapRecord* m = thousand_areas();
  int i = 0;
  for (auto _ : state) {
    // Points spread over the map, and one outside every area (the worst case).
    int x = (i * 37) % 1000, y = (i * 53) % 625;
    // Each eighth lookup uses 5000,5000, which lies outside the grid.
    benchmark::DoNotOptimize(map_target_at(m, (i & 7) ? x : 5000, (i & 7) ? y : 5000));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  map_table_free();
}
BENCHMARK(BM_MapHitTest1000Areas)->Unit(benchmark::kMicrosecond);

void BM_DecodeXbm1024(benchmark::State& state) {
  std::string text = "#define big_width 1024\n#define big_height 1024\nstatic unsigned char big_bits[] = {\n";
  // 1024 rows of 128 bytes, eight pixels to a byte, with a line break after each twelfth value.
  for (int i = 0; i < 1024 * 128; ++i) text += (i % 12 == 11) ? "0x5a,\n" : "0x5a, ";
  text += "};\n";
  for (auto _ : state) {
    int w = 0, h = 0;
    benchmark::DoNotOptimize(decode_xbm(text, &w, &h));
  }
}
BENCHMARK(BM_DecodeXbm1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
