// Pages are hostile: any bytes, cut into blocks anywhere, must build a
// Document whose chain and texts stay inside their arrays, and the same
// Document as the page in one piece, with UTF-8 text. The first byte
// chooses the block size, Strict_HTML and whether the load is aborted; the
// last one the character set a server would have named (mostly none, so
// the page's own marks, META and bytes decide).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/prefs.h"
#include "core/strings.h"
#include "html/builder.h"
#include "html/document.h"
#include "html/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t block = size_t(data[0] & 0x3f) + 1;
  prefs.strict_html = (data[0] & 0x40) != 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;

  static const char* const DECLARED[] = {"", "", "", "", "utf-8", "windows-1252", "shift_jis", "utf-16le",
                                         "koi8-r", "gb18030", "euc-jp", "no-such-set", "", "", "", ""};
  const char* declared = DECLARED[data[size - 1] & 15];

  Document document("http://fuzz.example/dir/page.html");
  HtmlSink* sink = html_sink_new(nullptr, &document, nullptr);
  SgmlParser* parser = sgml_parser_new(nullptr, &html_dtd, sink, 0, declared);
  for (size_t i = 0; i < length; i += block)
    sgml_parse_block(parser, bytes + i, int32_t(length - i < block ? length - i : block));
  if (data[0] & 0x80)
    sgml_parser_abort(parser, 0);
  else
    sgml_parser_end(parser);

  // Every link of the chain and every text range must be inside the arrays.
  const int32_t count = document.count();
  int32_t steps = 0;
  for (int32_t i = document.first(); i != NO_ELEMENT; i = document.elements[size_t(i)].next) {
    if (i < 0 || i >= count || ++steps > count) abort();
    const Element& e = document.elements[size_t(i)];
    if (e.next != NO_ELEMENT && document.elements[size_t(e.next)].prev != i) abort();
    if (e.text_length && (e.text < 0 || size_t(e.text) + e.text_length > document.pool.data.size())) abort();
    if (e.kind == EK_TEXT && !utf8_valid(document.pool.view(e.text, e.text_length))) abort();
    if (e.href_length && (e.href < 0 || size_t(e.href) + e.href_length > document.pool.data.size())) abort();
    if (e.name_length && (e.name < 0 || size_t(e.name) + e.name_length > document.pool.data.size())) abort();
    if (e.kind == EK_CELL_START) {
      const TableRecord& t = document.tables[size_t(document.elements[size_t(e.data.cell.table)].data.table_start.table)];
      if (e.data.cell.first_column > e.data.cell.end_column) abort();
      if (e.data.cell.end_column > t.column_count && t.column_count > 0) abort();
    }
  }
  // Memory stays proportional to the input.
  if (document.memory() > 1000000 + length * 400) abort();
  // Cut anywhere, a page gives the Document it gives in one piece.
  if (!(data[0] & 0x80)) {
    Document whole("http://fuzz.example/dir/page.html");
    HtmlSink* whole_sink = html_sink_new(nullptr, &whole, nullptr);
    SgmlParser* whole_parser = sgml_parser_new(nullptr, &html_dtd, whole_sink, 0, declared);
    sgml_parse_block(whole_parser, bytes, int32_t(length));
    sgml_parser_end(whole_parser);
    if (dump_document(&whole) != dump_document(&document)) abort();
  }
  return 0;
}
