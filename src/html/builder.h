#pragma once
// The document builder: the MarkupSink behind "text/html" that turns parser
// events into a Document's elements, and the converter that puts an SGML
// parser in front of it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html/document.h"
#include "html/parser.h"
#include "load/stream.h"

struct BrowserWindow;
struct Request;

constexpr size_t BUILDER_LIST_DEPTH = 32;
constexpr size_t BUILDER_FONT_DEPTH = 32;
constexpr size_t BUILDER_DIV_DEPTH = 64;
constexpr size_t BUILDER_STYLE_DEPTH = 63;
constexpr size_t BUILDER_NAME_MAX = 511;    // A NAME waiting for its element
constexpr size_t BUILDER_BASE_MAX = 1023;   // the base address
constexpr size_t BUILDER_OPTION_MAX = 512;  // option text and VALUE
inline constexpr const char* LIST_BULLET = "\xe2\x80\xa2";  // U+2022, byte 149 of Windows Latin-1
constexpr size_t BUILDER_RESOLVED_MAX = 4096;  // links remembered per page

struct ListEntry {
  int32_t tag;
  int32_t items;
  int32_t number = 0;     // OL: the number of the last item
  char numbering = '1';   // OL TYPE: 1, a, A, i or I
};

struct FontStackEntry {
  bool has_size;
  bool has_colour;
  uint8_t size;
  Colour colour;
};

struct Builder {
  BrowserWindow* window = nullptr;
  Document* document = nullptr;
  bool run_open = false;
  bool at_line_start = true;
  int32_t current = NO_ELEMENT, previous = NO_ELEMENT;
  bool in_link = false;
  int32_t link_href = -1;
  uint16_t link_href_length = 0;
  bool highlight = false;
  std::string pending_name;
  bool has_pending_name = false;
  int32_t style = STYLE_NORMAL;
  uint8_t font_flags = 0;
  uint32_t script = 0;  // EF_RAISED or EF_LOWERED inside SUP or SUB
  std::vector<ListEntry> lists;
  int32_t lists_ignored = 0;  // list starts beyond the depth, whose ends are ignored too
  bool item_suppress = false;
  bool dd_indent = false;
  uint8_t p_align = 0;  // 0, ALIGN_RIGHT or ALIGN_CENTRE
  uint8_t heading_align = 0;          // the same, opened by H1-H6 ALIGN
  std::vector<uint8_t> div_aligns;    // the same for each open DIV, innermost last
  std::vector<FontStackEntry> font_stack;
  int32_t fonts_ignored = 0;
  int32_t base_font = 3;
  std::string fragment;
  bool has_fragment = false;
  int32_t image_label = -1;
  uint16_t image_label_length = 0;
  bool add_to_history = false;
  bool title_recorded = false;
  int32_t previous_char = 0;

  // Forms.
  int32_t current_form = 0;
  int32_t select_element = NO_ELEMENT;
  bool option_open = false;
  bool option_selected = false;
  bool option_has_value = false;
  std::string option_value;
  std::string option_text;
  int32_t option_count = 0;
  int32_t longest_option = 0;
  bool select_has_selection = false;
  int32_t textarea_element = NO_ELEMENT;
  std::string textarea_text;
};

struct StyleStackEntry {
  int32_t style;
  int32_t tag;
};

struct HtmlSink : MarkupSink {
  std::string document_address;
  std::string base_address;
  Builder builder;
  std::string title;
  bool title_open = false;
  bool style_pending = false;
  int32_t pending_style = STYLE_NORMAL;
  std::vector<StyleStackEntry> style_stack;  // bottom: { STYLE_NORMAL, -1 }
  int32_t styles_ignored = 0;
  void* open_map = nullptr;  // image map being read (owned by the map code)
  Request* request = nullptr;
  Stream* request_sink = nullptr;  // the Request's own sink, ended with us
  // Links already resolved against base_address: pages repeat theirs.
  std::unordered_map<std::string, std::string> resolved;
  std::string resolved_base;
  // Content kinds that change where characters go.
  int32_t comment_depth = 0;
  int32_t preformatted_depth = 0;  // LISTING, PLAINTEXT, PRE, XMP
  // A PRE start tag was the last thing read: a line end right after it
  // only lays out the tag and is not a line of the text.
  bool pre_just_opened = false;
};

// Builder operations other parts use.
int32_t append_element(Builder* builder, uint8_t kind);
void builder_put_char(Builder* builder, int32_t byte);
void builder_put_string(Builder* builder, std::string_view text);
void set_paragraph_style(Builder* builder, int32_t index);
// Closes the open text run so the next character starts a new one.
void builder_close_run(Builder* builder);

// The sink for a Document (which the caller owns); `request` may be null.
// Fragment, history and sink come from the Request when it is given.
HtmlSink* html_sink_new(BrowserWindow* window, Document* document, Request* request);
// The sink with a new Document made current in the window by the load
// manager's create_document.
HtmlSink* make_html_sink(BrowserWindow* window, Request* request);
// The "text/html" converter of the MimeViewer: a parser around a new sink.
Stream* html_converter(BrowserWindow* window, Request* request, void* user_data, Atom input_type,
                       Atom output_format, Stream* sink);
// Parses a whole page into `document` in one go (tools, tests, benchmarks).
void html_build(BrowserWindow* window, Document* document, std::string_view bytes);

// Reads a colour attribute, marked for the palette: a colour name
// (html/colour_names.h), else the first run of hexadecimal digits as
// 0xRRGGBB; black when there are none.
Colour parse_colour(const char* text);

// Calls into parts built on top of the builder, with no-op defaults.
struct BuilderHooks {
  // Image maps: MAP opens one (returns the map code's handle or null),
  // AREA adds to it, the end of MAP closes it.
  void* (*map_open)(HtmlSink* sink, const char* name);
  void (*map_area)(HtmlSink* sink, void* map, const char* coords, const char* href, bool nohref,
                   const char* shape);
  void (*map_close)(HtmlSink* sink, void* map);
  // Forms: a control element was recorded (its name, text, href and kind
  // set); the forms code makes its FormControl and window.
  void (*form_control)(Builder* builder, int32_t element, int32_t tag, const int32_t* present,
                       const char* const* values);
  // An option of the open SELECT was finished.
  void (*form_option)(Builder* builder, int32_t select, const std::string& text, const std::string& key,
                      bool selected);
  // The end of a SELECT or TEXTAREA (its text is in the element).
  void (*form_select_end)(Builder* builder, int32_t select);
  void (*form_textarea_end)(Builder* builder, int32_t textarea);
};
extern BuilderHooks builder_hooks;
