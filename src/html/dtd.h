#pragma once
// The fixed document-type table the parser knows HTML by: tag names in
// sorted order with their attributes and content kinds, and the named
// character references of HTML (their texts in UTF-8).
#include <cstdint>
#include <string_view>

// How a tag's content is parsed.
constexpr int32_t CONTENT_EMPTY = 0;      // no content, an end tag is ignored
constexpr int32_t CONTENT_LITERAL = 1;    // text up to the matching end tag
constexpr int32_t CONTENT_CONTAINER = 4;  // kept on the open-element stack
constexpr int32_t CONTENT_UNTRACKED = 6;  // end tag goes to the sink wherever it stands

constexpr int32_t MAX_ATTRIBUTES = 20;

struct TagInfo {
  const char* name;  // upper case
  const char* const* attributes;
  int32_t attribute_count;
  int32_t content;
};

struct Dtd {
  const TagInfo* tags;
  int32_t tag_count;
  const char* const* entity_names;
  const char* const* entity_texts;
  int32_t entity_count;
};

extern const Dtd html_dtd;

// Binary searches, letters compared without case: the tag number or -1.
int32_t dtd_find_tag(const Dtd* dtd, std::string_view name);
// The attribute's number within the tag, or -1.
int32_t dtd_find_attribute(const TagInfo* tag, std::string_view name);
// Exact binary search among the reference names: the entity number or -1.
// Names that must be written with their ';' are listed with it.
int32_t dtd_find_entity(const Dtd* dtd, std::string_view name);
// The reference `name` (letters and digits) stands for, as it was ended:
// by ';' (`semicolon`) it may be any name, otherwise one of those known
// without it. The entity number or -1.
int32_t dtd_find_reference(const Dtd* dtd, std::string_view name, bool semicolon);
// Longest reference name, its ';' included.
constexpr size_t DTD_ENTITY_NAME_MAX = 32;

// Tag numbers (their index in the table).
enum : int32_t {
  TAG_A, TAG_ADDED, TAG_ADDRESS, TAG_AREA, TAG_ARG, TAG_B, TAG_BASE, TAG_BASEFONT, TAG_BLOCKQUOTE,
  TAG_BODY, TAG_BR, TAG_CAPTION, TAG_CENTER, TAG_CITE, TAG_CMD, TAG_CODE, TAG_COMMENT, TAG_DD,
  TAG_DFN, TAG_DIR, TAG_DIV, TAG_DL, TAG_DT, TAG_EM, TAG_FONT, TAG_FORM, TAG_H1, TAG_H2, TAG_H3, TAG_H4,
  TAG_H5, TAG_H6, TAG_H7, TAG_HEAD, TAG_HL, TAG_HR, TAG_HTML, TAG_I, TAG_IMAGE, TAG_IMG, TAG_INPUT,
  TAG_ISINDEX, TAG_KBD, TAG_L, TAG_LI, TAG_LINK, TAG_LISTING, TAG_LIT, TAG_MAP, TAG_MENU,
  TAG_NEXTID, TAG_OL, TAG_OPTION, TAG_P, TAG_PLAINTEXT, TAG_PRE, TAG_Q, TAG_S, TAG_SAMP,
  TAG_SCRIPT, TAG_SECTION, TAG_SELECT, TAG_SPAN, TAG_STRIKE, TAG_STRONG, TAG_STYLE, TAG_SUB, TAG_SUP, TAG_TABLE, TAG_TBODY, TAG_TD, TAG_TEMPLATE, TAG_TEXTAREA, TAG_TFOOT,
  TAG_TH, TAG_THEAD, TAG_TITLE, TAG_TR, TAG_TT, TAG_U, TAG_UL, TAG_VAR, TAG_XMP, TAG_COUNT
};

// Attribute numbers the sinks use, by tag.
enum : int32_t { ATTR_A_HREF = 1, ATTR_A_NAME = 4 };
enum : int32_t { ATTR_AREA_COORDS = 0, ATTR_AREA_HREF = 1, ATTR_AREA_NOHREF = 2, ATTR_AREA_SHAPE = 3 };
enum : int32_t { ATTR_BASE_HREF = 0 };
enum : int32_t { ATTR_FONT_COLOR = 0, ATTR_FONT_FACE = 1, ATTR_FONT_SIZE = 2 };  // FONT and BASEFONT
enum : int32_t {
  ATTR_BODY_ALINK = 0, ATTR_BODY_BACKGROUND = 1, ATTR_BODY_BGCOLOR = 2, ATTR_BODY_LINK = 3,
  ATTR_BODY_TEXT = 4, ATTR_BODY_VLINK = 5
};
enum : int32_t { ATTR_BR_CLEAR = 0 };
enum : int32_t { ATTR_CAPTION_ALIGN = 0 };
enum : int32_t { ATTR_FORM_ACTION = 0, ATTR_FORM_METHOD = 4 };
enum : int32_t { ATTR_HR_ALIGN = 0, ATTR_HR_NOSHADE = 1, ATTR_HR_SIZE = 2, ATTR_HR_WIDTH = 3 };
enum : int32_t {  // IMG and IMAGE
  ATTR_IMG_ALIGN = 0, ATTR_IMG_ALT = 1, ATTR_IMG_BORDER = 2, ATTR_IMG_DOCK = 3, ATTR_IMG_HEIGHT = 4,
  ATTR_IMG_HSPACE = 5, ATTR_IMG_ISMAP = 6, ATTR_IMG_SRC = 7, ATTR_IMG_USEMAP = 8, ATTR_IMG_VSPACE = 9,
  ATTR_IMG_WIDTH = 10
};
enum : int32_t {
  ATTR_INPUT_ALIGN = 0, ATTR_INPUT_CHECKED = 1, ATTR_INPUT_DISABLED = 2, ATTR_INPUT_ERROR = 3,
  ATTR_INPUT_MAX = 4, ATTR_INPUT_MAXLENGTH = 5, ATTR_INPUT_MIN = 6, ATTR_INPUT_NAME = 7,
  ATTR_INPUT_SIZE = 8, ATTR_INPUT_SRC = 9, ATTR_INPUT_TYPE = 10, ATTR_INPUT_VALUE = 11
};
enum : int32_t { ATTR_ISINDEX_ACTION = 0 };
enum : int32_t { ATTR_MAP_NAME = 0 };
enum : int32_t { ATTR_OPTION_SELECTED = 2, ATTR_OPTION_VALUE = 3 };
enum : int32_t { ATTR_P_ALIGN = 0 };
enum : int32_t { ATTR_BLOCK_ALIGN = 0 };  // DIV and H1-H6
enum : int32_t { ATTR_OL_START = 4, ATTR_OL_TYPE = 5 };
enum : int32_t { ATTR_LI_VALUE = 4 };
enum : int32_t { ATTR_SELECT_MULTIPLE = 2, ATTR_SELECT_NAME = 3, ATTR_SELECT_SIZE = 4 };
enum : int32_t {
  ATTR_TABLE_BGCOLOR = 1, ATTR_TABLE_BORDER = 2, ATTR_TABLE_BORDERSTYLE = 3, ATTR_TABLE_CELLPADDING = 4,
  ATTR_TABLE_CELLSPACING = 5, ATTR_TABLE_WIDTH = 7
};
enum : int32_t {  // TD and TH
  ATTR_CELL_ALIGN = 0, ATTR_CELL_BGCOLOR = 1, ATTR_CELL_COLSPAN = 2, ATTR_CELL_HEIGHT = 3, ATTR_CELL_NOWRAP = 4,
  ATTR_CELL_ROWSPAN = 5, ATTR_CELL_VALIGN = 6, ATTR_CELL_WIDTH = 7
};
enum : int32_t { ATTR_TEXTAREA_COLS = 0, ATTR_TEXTAREA_NAME = 4, ATTR_TEXTAREA_ROWS = 5 };
enum : int32_t { ATTR_TR_ALIGN = 0, ATTR_TR_BGCOLOR = 1, ATTR_TR_NOWRAP = 2, ATTR_TR_VALIGN = 3 };
