/*
 * Holds the HTML vocabulary as constant tables and finds tags, attributes and character entities
 * in them by binary search. Attribute lists hang off the rows of TAGS, and html_dtd joins that
 * table to the entity names and texts. A tag lookup gives the index of a row, and that row is what
 * the attribute search takes. Tag and attribute names match without regard to ASCII case, entity
 * names exactly. Results are table positions, or -1 when nothing matches, so moving a row changes
 * both what the searches reach and the numbers they return.
 */
#include "html/dtd.h"

#include <cstddef>

namespace {
// The position of a name in its list is what dtd_find_attribute returns: HREF is 1 for this tag
// but 0 for BASE. An index therefore means something only together with its tag, and inserting a
// name shifts those after it.
const char* const ATTRS_A[] = {"EFFECT", "HREF", "ID", "METHODS", "NAME", "PRINT", "REL", "REV", "SHAPE", "TITLE"};
const char* const ATTRS_ADDED[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_AREA[] = {"COORDS", "HREF", "NOHREF", "SHAPE"};
const char* const ATTRS_ARG[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_BASE[] = {"HREF"};
const char* const ATTRS_BASEFONT[] = {"COLOR", "FACE", "SIZE"};
const char* const ATTRS_BODY[] = {"ALINK", "BACKGROUND", "BGCOLOR", "LINK", "TEXT", "VLINK"};
const char* const ATTRS_BR[] = {"CLEAR"};
const char* const ATTRS_CAPTION[] = {"ALIGN"};
const char* const ATTRS_CITE[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_CMD[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_CODE[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_DD[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_DFN[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_DIV[] = {"ALIGN", "ID"};
const char* const ATTRS_DIR[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_DL[] = {"ID", "COMPACT ", "INDEX"};
const char* const ATTRS_DT[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_EM[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_FONT[] = {"COLOR", "FACE", "SIZE"};
const char* const ATTRS_FORM[] = {"ACTION", "ID", "INDEX", "LANG", "METHOD"};
const char* const ATTRS_H1[] = {"ALIGN", "ID", "INDEX", "LANG"};
const char* const ATTRS_H2[] = {"ALIGN", "ID", "INDEX", "LANG"};
const char* const ATTRS_H3[] = {"ALIGN", "ID", "INDEX", "LANG"};
const char* const ATTRS_H4[] = {"ALIGN", "ID", "INDEX", "LANG"};
const char* const ATTRS_H5[] = {"ALIGN", "ID", "INDEX", "LANG"};
const char* const ATTRS_H6[] = {"ALIGN", "ID", "INDEX", "LANG"};
const char* const ATTRS_H7[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_HR[] = {"ALIGN", "NOSHADE", "SIZE", "WIDTH"};
const char* const ATTRS_I[] = {"ID", "INDEX", "LANG"};
// Holds the same names in the same order as ATTRS_IMG, so an attribute has one index under either
// tag (SRC is 7 in both). Changing one list alone would end that match.
const char* const ATTRS_IMAGE[] = {"ALIGN", "ALT", "BORDER", "DOCK", "HEIGHT", "HSPACE", "ISMAP", "SRC", "USEMAP", "VSPACE", "WIDTH"};
const char* const ATTRS_IMG[] = {"ALIGN", "ALT", "BORDER", "DOCK", "HEIGHT", "HSPACE", "ISMAP", "SRC", "USEMAP", "VSPACE", "WIDTH"};
const char* const ATTRS_INPUT[] = {"ALIGN", "CHECKED", "DISABLED", "ERROR", "MAX", "MAXLENGTH", "MIN", "NAME", "SIZE", "SRC", "TYPE", "VALUE"};
const char* const ATTRS_ISINDEX[] = {"ACTION"};
const char* const ATTRS_KBD[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_L[] = {"ALIGN", "ID", "LANG", "INDEX"};
const char* const ATTRS_LI[] = {"ID", "LANG", "INDEX", "SRC", "VALUE"};
const char* const ATTRS_LINK[] = {"HREF", "IDREF", "METHODS", "REL", "REV"};
const char* const ATTRS_LIT[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_MAP[] = {"NAME"};
const char* const ATTRS_MENU[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_NEXTID[] = {"N"};
const char* const ATTRS_OL[] = {"COMPACT", "ID", "LANG", "INDEX", "START", "TYPE"};
const char* const ATTRS_OPTION[] = {"DISABLED", "LANG", "SELECTED", "VALUE"};
const char* const ATTRS_P[] = {"ALIGN", "ID"};
const char* const ATTRS_PRE[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_Q[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_S[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_SAMP[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_SECTION[] = {"ID"};
const char* const ATTRS_SELECT[] = {"ERROR", "LANG", "MULTIPLE", "NAME", "SIZE"};
const char* const ATTRS_SPAN[] = {"ID"};
const char* const ATTRS_STRIKE[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_STRONG[] = {"ID", "INDEX", "LANG"};
// BORDER stands before BORDERSTYLE because compare_folded puts a name ahead of longer names that
// begin with it.
const char* const ATTRS_TABLE[] = {"ALIGN",       "BGCOLOR", "BORDER", "BORDERSTYLE", "CELLPADDING",
                                   "CELLSPACING", "NOWRAP",  "WIDTH"};
const char* const ATTRS_TD[] = {"ALIGN", "BGCOLOR", "COLSPAN", "HEIGHT", "NOWRAP", "ROWSPAN", "VALIGN", "WIDTH"};
const char* const ATTRS_TEXTAREA[] = {"COLS", "DISABLED", "ERROR", "LANG", "NAME", "ROWS"};
// Matches ATTRS_TD entry for entry, so attribute indices agree between the two kinds of cell.
const char* const ATTRS_TH[] = {"ALIGN", "BGCOLOR", "COLSPAN", "HEIGHT", "NOWRAP", "ROWSPAN", "VALIGN", "WIDTH"};
const char* const ATTRS_TITLE[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_TR[] = {"ALIGN", "BGCOLOR", "NOWRAP", "VALIGN"};
const char* const ATTRS_TT[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_U[] = {"ID", "INDEX", "LANG"};
const char* const ATTRS_UL[] = {"COMPACT", "ID", "INDEX", "LANG", "PLAIN", "WRAP"};
const char* const ATTRS_VAR[] = {"ID", "INDEX", "LANG"};

// Taking the list by array reference lets N be deduced, so the stored count follows the list when
// names are added or removed.
template <size_t N>
constexpr TagInfo tag(const char* name, const char* const (&attributes)[N], int32_t content) {
  return {name, attributes, int32_t(N), content};
}
// A tag without attributes gets a null list and a count of 0. The attribute search then starts
// with hi at -1 and never reads the null pointer.
constexpr TagInfo bare(const char* name, int32_t content) { return {name, nullptr, 0, content}; }

// DL stores COMPACT with a trailing blank and L, LI and OL list their
// attributes out of order; the searches below treat the lists as sorted
// anyway, so those attributes are not always found.
const TagInfo TAGS[] = {
    tag("A", ATTRS_A, CONTENT_CONTAINER),
    tag("ADDED", ATTRS_ADDED, CONTENT_CONTAINER),
    bare("ADDRESS", CONTENT_CONTAINER),
    tag("AREA", ATTRS_AREA, CONTENT_EMPTY),
    tag("ARG", ATTRS_ARG, CONTENT_CONTAINER),
    bare("B", CONTENT_UNTRACKED),
    tag("BASE", ATTRS_BASE, CONTENT_CONTAINER),
    tag("BASEFONT", ATTRS_BASEFONT, CONTENT_EMPTY),
    bare("BLOCKQUOTE", CONTENT_CONTAINER),
    tag("BODY", ATTRS_BODY, CONTENT_CONTAINER),
    tag("BR", ATTRS_BR, CONTENT_EMPTY),
    tag("CAPTION", ATTRS_CAPTION, CONTENT_CONTAINER),
    bare("CENTER", CONTENT_UNTRACKED),
    tag("CITE", ATTRS_CITE, CONTENT_CONTAINER),
    tag("CMD", ATTRS_CMD, CONTENT_CONTAINER),
    tag("CODE", ATTRS_CODE, CONTENT_CONTAINER),
    bare("COMMENT", CONTENT_CONTAINER),
    tag("DD", ATTRS_DD, CONTENT_EMPTY),
    tag("DFN", ATTRS_DFN, CONTENT_CONTAINER),
    tag("DIR", ATTRS_DIR, CONTENT_CONTAINER),
    tag("DIV", ATTRS_DIV, CONTENT_UNTRACKED),
    tag("DL", ATTRS_DL, CONTENT_CONTAINER),
    tag("DT", ATTRS_DT, CONTENT_EMPTY),
    tag("EM", ATTRS_EM, CONTENT_UNTRACKED),
    tag("FONT", ATTRS_FONT, CONTENT_UNTRACKED),
    tag("FORM", ATTRS_FORM, CONTENT_CONTAINER),
    tag("H1", ATTRS_H1, CONTENT_CONTAINER),
    tag("H2", ATTRS_H2, CONTENT_CONTAINER),
    tag("H3", ATTRS_H3, CONTENT_CONTAINER),
    tag("H4", ATTRS_H4, CONTENT_CONTAINER),
    tag("H5", ATTRS_H5, CONTENT_CONTAINER),
    tag("H6", ATTRS_H6, CONTENT_CONTAINER),
    tag("H7", ATTRS_H7, CONTENT_CONTAINER),
    bare("HEAD", CONTENT_CONTAINER),
    bare("HL", CONTENT_CONTAINER),
    tag("HR", ATTRS_HR, CONTENT_EMPTY),
    bare("HTML", CONTENT_CONTAINER),
    tag("I", ATTRS_I, CONTENT_UNTRACKED),
    tag("IMAGE", ATTRS_IMAGE, CONTENT_EMPTY),
    tag("IMG", ATTRS_IMG, CONTENT_EMPTY),
    tag("INPUT", ATTRS_INPUT, CONTENT_EMPTY),
    tag("ISINDEX", ATTRS_ISINDEX, CONTENT_EMPTY),
    tag("KBD", ATTRS_KBD, CONTENT_CONTAINER),
    tag("L", ATTRS_L, CONTENT_CONTAINER),
    tag("LI", ATTRS_LI, CONTENT_EMPTY),
    tag("LINK", ATTRS_LINK, CONTENT_EMPTY),
    bare("LISTING", CONTENT_LITERAL),
    tag("LIT", ATTRS_LIT, CONTENT_CONTAINER),
    tag("MAP", ATTRS_MAP, CONTENT_CONTAINER),
    tag("MENU", ATTRS_MENU, CONTENT_CONTAINER),
    tag("NEXTID", ATTRS_NEXTID, CONTENT_EMPTY),
    tag("OL", ATTRS_OL, CONTENT_CONTAINER),
    tag("OPTION", ATTRS_OPTION, CONTENT_EMPTY),
    tag("P", ATTRS_P, CONTENT_UNTRACKED),
    bare("PLAINTEXT", CONTENT_LITERAL),
    tag("PRE", ATTRS_PRE, CONTENT_CONTAINER),
    tag("Q", ATTRS_Q, CONTENT_CONTAINER),
    tag("S", ATTRS_S, CONTENT_UNTRACKED),
    tag("SAMP", ATTRS_SAMP, CONTENT_CONTAINER),
    bare("SCRIPT", CONTENT_LITERAL),
    tag("SECTION", ATTRS_SECTION, CONTENT_UNTRACKED),
    tag("SELECT", ATTRS_SELECT, CONTENT_CONTAINER),
    tag("SPAN", ATTRS_SPAN, CONTENT_UNTRACKED),
    tag("STRIKE", ATTRS_STRIKE, CONTENT_UNTRACKED),
    tag("STRONG", ATTRS_STRONG, CONTENT_UNTRACKED),
    bare("STYLE", CONTENT_LITERAL),
    bare("SUB", CONTENT_UNTRACKED),
    bare("SUP", CONTENT_UNTRACKED),
    tag("TABLE", ATTRS_TABLE, CONTENT_CONTAINER),
    bare("TBODY", CONTENT_CONTAINER),
    tag("TD", ATTRS_TD, CONTENT_EMPTY),
    bare("TEMPLATE", CONTENT_LITERAL),
    tag("TEXTAREA", ATTRS_TEXTAREA, CONTENT_CONTAINER),
    bare("TFOOT", CONTENT_CONTAINER),
    tag("TH", ATTRS_TH, CONTENT_EMPTY),
    bare("THEAD", CONTENT_CONTAINER),
    tag("TITLE", ATTRS_TITLE, CONTENT_CONTAINER),
    tag("TR", ATTRS_TR, CONTENT_UNTRACKED),
    tag("TT", ATTRS_TT, CONTENT_UNTRACKED),
    tag("U", ATTRS_U, CONTENT_UNTRACKED),
    tag("UL", ATTRS_UL, CONTENT_CONTAINER),
    tag("VAR", ATTRS_VAR, CONTENT_CONTAINER),
    bare("XMP", CONTENT_LITERAL),
};

#include "html/named_references.inc"

// Folds only A to Z, independent of the locale; digits and bytes from 128 up pass unchanged.
int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Orders a counted name against a zero-terminated table name, with a negative, zero or positive
// result. It has to agree with the order of the tables, or the binary searches turn the wrong way.
int compare_folded(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    // The casts keep bytes above 127 from turning negative where char is signed, which would sort
    // them before the letters.
    int d = fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
    if (d) return d;
  }
  // One name is a prefix of the other here, and the shorter sorts first: "base" against "BASEFONT"
  // gives -1, "basefont" against "BASE" gives 1.
  if (i < a.size()) return 1;
  return b[i] ? -1 : 0;
}

}  // namespace

const Dtd html_dtd = {TAGS, int32_t(sizeof TAGS / sizeof TAGS[0]), ENTITY_NAMES, ENTITY_TEXTS,
                      int32_t(sizeof ENTITY_NAMES / sizeof ENTITY_NAMES[0])};

// Checks the number of rows only. Two swapped rows would still compile, so a new tag has to be put
// in its sorted place by hand.
static_assert(sizeof TAGS / sizeof TAGS[0] == TAG_COUNT);
// Names and texts are parallel arrays: an index found in ENTITY_NAMES is also used for
// ENTITY_TEXTS, so they need equal lengths.
static_assert(sizeof ENTITY_NAMES / sizeof ENTITY_NAMES[0] == sizeof ENTITY_TEXTS / sizeof ENTITY_TEXTS[0]);

// Halves the range around mid until the name matches or the range is empty. "td" probes ISINDEX,
// SPAN, TEXTAREA, SUP, TBODY and then TD, returning 70. An empty name sorts before every tag and
// ends at -1.
int32_t dtd_find_tag(const Dtd* dtd, std::string_view name) {
  int32_t lo = 0, hi = dtd->tag_count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int d = compare_folded(name, dtd->tags[mid].name);
    if (d == 0) return mid;
    if (d < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// Same search over one tag's list; `tag` must not be null. For "width" in the TD list it probes
// indices 3, 5, 6 and 7 and returns 7.
int32_t dtd_find_attribute(const TagInfo* tag, std::string_view name) {
  int32_t lo = 0, hi = tag->attribute_count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int d = compare_folded(name, tag->attributes[mid]);
    if (d == 0) return mid;
    if (d < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

int32_t dtd_find_entity(const Dtd* dtd, std::string_view name) {
  int32_t lo = 0, hi = dtd->entity_count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    // Compares bytes without folding, so entity names that differ only in case stay distinct.
    // ENTITY_NAMES must be in plain byte order, with capitals before small letters.
    int d = name.compare(dtd->entity_names[mid]);
    if (d == 0) return mid;
    if (d < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// Prefers the entry spelled with a semicolon when one followed the name, then falls back to the
// bare name. For "amp" with a semicolon it tries "amp;" and then "amp". The result doesn't say
// which form matched.
int32_t dtd_find_reference(const Dtd* dtd, std::string_view name, bool semicolon) {
  // The size limit leaves space for the semicolon in the buffer. Longer names skip this attempt
  // and are still looked up bare.
  if (semicolon && name.size() < DTD_ENTITY_NAME_MAX) {
    char with[DTD_ENTITY_NAME_MAX + 1];
    name.copy(with, name.size());
    with[name.size()] = ';';
    // The view carries its own length, so the buffer needs no terminating zero.
    int32_t found = dtd_find_entity(dtd, std::string_view(with, name.size() + 1));
    // Index 0 is a valid entry, so the test is against negative values rather than for zero.
    if (found >= 0) return found;
  }
  return dtd_find_entity(dtd, name);
}
