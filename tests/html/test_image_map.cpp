// Client-side image maps: the shapes and their coordinate rules, the order
// areas are tried in, maps defined twice, and hostile maps.
#include <gtest/gtest.h>

#include <string>

#include "html/builder.h"
#include "html/document.h"
#include "html/image_map.h"
#include "support/platform_env.h"

namespace {

class ImageMaps : public ::testing::Test {
 protected:
  void SetUp() override { map_table_free(); }
  void TearDown() override { map_table_free(); }
  // A map "m" of document "http://h/page.html" with the given areas.
  MapRecord* define(std::initializer_list<std::array<const char*, 3>> areas) {
    MapBuilder* b = open_map("m", "http://h/page.html", "http://h/dir/");
    EXPECT_NE(b, nullptr);
    MapRecord* m = b ? b->map : nullptr;
    for (const auto& a : areas) add_area(b, a[0], a[1], a[2]);
    close_map(b);
    return m;
  }
};

TEST_F(ImageMaps, ShapesAndTheFirstAreaThatHoldsThePointWins) {
  MapRecord* m = define({
      {"0,0,9,9", nullptr, "rect"},                // no target, first: wins its square
      {"0,0,49,49", "big.html", nullptr},          // a rectangle by default
      {"100,100,10", "round.html", "CIRCLE"},      // centre and radius
      {"200,0,250,0,225,40", "tri.html", "polygon"},
      {"300,300,260,260", "swapped.html", "rect"},  // corners swapped: never matches
      {"0,60,50,0", "flat.html", "rect"},           // bottom 0: unusable
      {"0,0,500,500", "fallback.html", "default"},  // a shape not known: unusable
  });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->state, MAP_DEFINED);
  struct Case {
    int x, y;
    const char* target;
  } cases[] = {
      {5, 5, ""},                          // NOHREF area first over the larger one
      {20, 20, "http://h/dir/big.html"},   // resolved against the base
      {49, 49, "http://h/dir/big.html"},   // edges belong to the rectangle
      {50, 50, ""},
      {100, 110, "http://h/dir/round.html"},
      {107, 107, "http://h/dir/round.html"},
      {108, 109, ""},                      // 8*8 + 9*9 > 100
      {225, 10, "http://h/dir/tri.html"},
      {205, 30, ""},                       // inside the box, outside the triangle
      {280, 280, ""},
      {10, 59, ""},
      {400, 400, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(map_target_at(m, c.x, c.y), c.target) << c.x << "," << c.y;
}

TEST_F(ImageMaps, OddCoordinatesMakeAreasUnusableNotDangerous) {
  MapRecord* m = define({
      {"10,10,10,20,10,10", "line.html", "polygon"},         // three points, last = first: two remain
      {"1,2,3,4,5", "odd.html", "polygon"},                   // odd count
      {"1,2", "short.html", "polygon"},                       // one point
      {"5,5,-3", "neg.html", "circle"},                       // a negative radius counts by its size
      {"2147483648,0,2147483647,99", "huge.html", "rect"},    // 2^31 is held in range
      {"10%,10%,90%,90%", "percent.html", "rect"},            // read as atoi reads them
      {"", "empty.html", "rect"},
      {"1,1,1,1", "x.html", "triangle"},
  });
  EXPECT_EQ(m->areas.size(), 7u) << "an area without COORDS is not kept";
  EXPECT_EQ(map_target_at(m, 10, 15), "http://h/dir/percent.html");
  EXPECT_EQ(map_target_at(m, 6, 6), "http://h/dir/neg.html");
  EXPECT_EQ(m->areas[0].shape, AREA_UNUSABLE);
  EXPECT_EQ(m->areas[1].shape, AREA_UNUSABLE);
  EXPECT_EQ(m->areas[2].shape, AREA_UNUSABLE);

  // 100,000 points in one polygon, and more areas than a map keeps.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += std::to_string(i % 300) + "," + std::to_string(i % 200) + ",";
  MapBuilder* b = open_map("big", "http://h/page.html", "http://h/");
  add_area(b, many.c_str(), "p.html", "polygon");
  for (size_t i = 0; i < MAP_AREAS_MAX + 10; ++i) add_area(b, "0,0,1,1", "r.html", nullptr);
  MapRecord* big = b->map;
  close_map(b);
  EXPECT_EQ(big->areas.size(), MAP_AREAS_MAX);
  EXPECT_EQ(big->areas[0].shape, AREA_UNUSABLE);
}

TEST_F(ImageMaps, ASecondDefinitionIsIgnoredWhileTheFirstIsOpenAndReplacesItAfter) {
  MapBuilder* first = open_map("m", "http://h/page.html", "http://h/");
  EXPECT_EQ(open_map("m", "http://h/page.html", "http://h/"), nullptr);
  add_area(first, "0,0,10,10", "one.html", nullptr);
  close_map(first);
  MapBuilder* second = open_map("m", "http://h/page.html", "http://h/");
  ASSERT_NE(second, nullptr);
  add_area(second, "0,0,10,10", "two.html", nullptr);
  close_map(second);
  EXPECT_EQ(map_target_at(map_reference("http://h/page.html#m"), 5, 5), "http://h/two.html");
  EXPECT_EQ(map_table_count(), 1);
}

TEST_F(ImageMaps, ThePageDefinesItsOwnMapsAsTheyArrive) {
  test_platform_init();
  Document page;
  page.url = "http://h/page.html";
  html_build(nullptr, &page,
             "<AREA COORDS=\"0,0,5,5\" HREF=\"stray.html\">"
             "<IMG SRC=\"a.gif\" USEMAP=\"#nav\" WIDTH=100 HEIGHT=50>"
             "<MAP NAME=\"nav\"><AREA SHAPE=rect COORDS=\"0,0,49,49\" HREF=\"left.html\">"
             "<AREA COORDS=\"50,0,99,49\" HREF=\"right.html\"></MAP>");
  MapRecord* m = nullptr;
  for (const Element& e : page.elements)
    if (e.kind == EK_IMAGE && (e.flags & EF_USEMAP)) m = e.data.image.map;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->references, 1);
  EXPECT_EQ(map_target_at(m, 10, 10), "http://h/left.html");
  EXPECT_EQ(map_target_at(m, 60, 10), "http://h/right.html");
  EXPECT_EQ(map_target_at(m, 2, 2), "http://h/left.html") << "an AREA outside any MAP is dropped";
}

}  // namespace
