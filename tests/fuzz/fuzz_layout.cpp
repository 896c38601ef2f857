// Any page, arriving in blocks of any size and laid out after each block,
// then laid out again at another width, must leave a consistent layout:
// lines in order along an intact chain, every split run inside the pool,
// no crash and no hang. The first byte chooses the block size, the second
// the two widths. Images are as big as their WIDTH and HEIGHT say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "html/builder.h"
#include "html/document.h"
#include "html/layout.h"
#include "html/parser.h"

namespace {

struct FakeImage {
  int32_t width, height;
};
std::deque<FakeImage> images;

ImageEntry* fake_request(const char*, int32_t width, int32_t height, Document*, int32_t) {
  images.push_back({width, height});
  return reinterpret_cast<ImageEntry*>(&images.back());
}
void fake_release(ImageEntry*) {}
bool fake_size(const ImageEntry* image, int32_t* width, int32_t* height) {
  const FakeImage* f = reinterpret_cast<const FakeImage*>(image);
  if (f->width <= 0 || f->height <= 0) return false;
  *width = f->width;
  *height = f->height;
  return true;
}

Document* arriving = nullptr;
int32_t arriving_width = 0;
void layout_arriving(BrowserWindow*) {
  if (arriving) layout_document_in(arriving, arriving_width, 300);
}

void check(const Document& d) {
  const int32_t count = d.count();
  int32_t steps = 0;
  for (int32_t i = d.first(); i != NO_ELEMENT; i = d.elements[size_t(i)].next) {
    if (i < 0 || i >= count || ++steps > count) abort();
    const Element& e = d.elements[size_t(i)];
    if (e.next != NO_ELEMENT && d.elements[size_t(e.next)].prev != i) abort();
    if (e.text_length && (e.text < 0 || size_t(e.text) + e.text_length > d.pool.data.size())) abort();
  }
  if (d.line_count > int32_t(d.lines.size()) || d.last_valid_line >= d.line_count) abort();
  int32_t previous_bottom = 0;
  for (int32_t l = 0; l < d.line_count; ++l) {
    const LineRecord& line = d.lines[size_t(l)];
    if (line.top < previous_bottom || line.bottom < line.top) abort();
    previous_bottom = line.bottom;
    int32_t walk = 0;
    for (int32_t i = line.first;; i = d.elements[size_t(i)].next) {
      if (i < 0 || i >= count || ++walk > count) abort();
      if (i == line.last) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  html_hooks.image_request = fake_request;
  html_hooks.image_release = fake_release;
  html_hooks.layout_document = layout_arriving;
  // The program's wiring is not run here: the Document frees its layout
  // state through this hook.
  html_hooks.layout_state_free = layout_state_release;
  layout_hooks.image_size = fake_size;
  size_t block = size_t(data[0]) * 7 + 1;
  const int32_t widths[] = {1, 40, 200, 640, 1024, -3, 0, 3000};
  int32_t first_width = widths[data[1] & 7], second_width = widths[(data[1] >> 3) & 7];
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  size_t length = size - 2;

  Document document("http://fuzz.example/page.html");
  arriving = &document;
  arriving_width = first_width;
  HtmlSink* sink = html_sink_new(nullptr, &document, nullptr);
  SgmlParser* parser = sgml_parser_new(nullptr, &html_dtd, sink, 0);
  for (size_t i = 0; i < length; i += block)
    sgml_parse_block(parser, bytes + i, int32_t(length - i < block ? length - i : block));
  sgml_parser_end(parser);
  arriving = nullptr;
  layout_document_in(&document, first_width, 300);
  check(document);
  layout_document_in(&document, second_width, 300);
  check(document);
  if (find_resized_image(&document)) layout_document_in(&document, second_width, 300);
  check(document);
  images.clear();
  return 0;
}
