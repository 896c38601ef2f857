/*
 * Turns the form tags of a page into elements of the document and tells the forms code about each
 * control through builder_hooks. A start tag appends an element, fills in its name, text or
 * address, and then calls form_control. SELECT and TEXTAREA stay open in the Builder, which
 * gathers their text until finish_option or close_textarea moves it on. Options have no element of
 * their own: they reach the forms code through form_option, always before the form_select_end of
 * their SELECT.
 */
#include "html/builder.h"
#include "html/builder_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "core/errors.h"
#include "core/prefs.h"
#include "core/strings.h"
#include "load/load_hooks.h"
#include "load/request.h"
#include "resources/strings.h"
#include "core/browser_window.h"


namespace build_internal {

// Ends the open option, if there is one, and reports it. Both the next OPTION and the end of the
// SELECT come here, and option_open makes a repeated call harmless.
void finish_option(Builder* b) {
  if (!b->option_open) return;
  b->option_open = false;
  // The length limit comes before the trimming, so white space left at the end by the cut is
  // removed as well.
  b->option_text.resize(utf8_prefix_bytes(b->option_text, BUILDER_OPTION_MAX));
  utf8_cut(b->option_text, b->option_text.size());
  while (!b->option_text.empty() && is_white(static_cast<unsigned char>(b->option_text.back())))
    b->option_text.pop_back();
  ++b->option_count;
  // The width is counted in characters, not bytes: "é" takes two bytes in UTF-8 but adds one.
  b->longest_option = std::max(b->longest_option, int32_t(utf8_count(b->option_text)));
  // An option without VALUE is keyed by its text as already cut and trimmed.
  std::string key = b->option_has_value ? b->option_value : b->option_text;
  if (b->select_element != NO_ELEMENT) {
    Element& s = el(b, b->select_element);
    // A single-choice SELECT shows its selected option as the element's own text. When several
    // options are marked SELECTED, each is written in turn and the last comes last. A multiple
    // SELECT leaves both the text and select_has_selection alone.
    if (b->option_selected && s.kind != EK_SELECT_MULTIPLE) {
      pool_write(b, b->option_text, s.text, s.text_length);
      b->select_has_selection = true;
    }
    builder_hooks.form_option(b, b->select_element, b->option_text, key, b->option_selected);
  }
  b->option_text.clear();
}

// The last option has to be finished while select_element is still set, since finish_option
// reports only to an open SELECT.
void end_select(Builder* b) {
  if (b->select_element == NO_ELEMENT) return;
  finish_option(b);
  builder_hooks.form_select_end(b, b->select_element);
  b->select_element = NO_ELEMENT;
}

// Writes the gathered text into the element before the hook runs, because the hook reads it from
// there. With no TEXTAREA open it does nothing.
void close_textarea(Builder* b) {
  if (b->textarea_element == NO_ELEMENT) return;
  int32_t area = b->textarea_element;
  b->textarea_element = NO_ELEMENT;
  Element& e = el(b, area);
  if (!b->textarea_text.empty()) pool_write(b, b->textarea_text, e.text, e.text_length);
  b->textarea_text.clear();
  builder_hooks.form_textarea_end(b, area);
}

void store_name(Builder* b, int32_t element, const int32_t* present, const char* const* values, int32_t attr) {
  if (!has(present, values, attr)) return;
  Element& e = el(b, element);
  pool_write(b, values[attr], e.name, e.name_length);
}

// A SELECT still open is finished first, so its last option is reported before the new form
// begins.
void form_start(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  end_select(b);
  int32_t form = append_element(b, EK_FORM_START);
  if (form == NO_ELEMENT) return;
  const char* action = value_or(present, values, ATTR_FORM_ACTION, "");
  // A missing or empty ACTION means the document's own address, not the base address that
  // form_isindex falls back to.
  std::string target = *action ? resolve(s, action) : s->document_address;
  Element& e = el(b, form);
  pool_write(b, target, e.href, e.href_length);
  e.method = equals(present, values, ATTR_FORM_METHOD, "post") ? FORM_METHOD_POST : FORM_METHOD_GET;
  b->current_form = form;
}

// A missing or unknown TYPE gives a text field, so TYPE=foo still yields a usable control.
uint8_t input_kind(const char* type) {
  if (!type || str_equal_nocase(type, "text")) return EK_INPUT_TEXT;
  if (str_equal_nocase(type, "password")) return EK_INPUT_PASSWORD;
  if (str_equal_nocase(type, "checkbox")) return EK_CHECKBOX;
  if (str_equal_nocase(type, "radio")) return EK_RADIO;
  if (str_equal_nocase(type, "submit")) return EK_SUBMIT;
  if (str_equal_nocase(type, "reset")) return EK_RESET;
  if (str_equal_nocase(type, "hidden")) return EK_HIDDEN;
  if (str_equal_nocase(type, "image")) return EK_INPUT_IMAGE;
  return EK_INPUT_TEXT;
}

void form_input(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  builder_close_run(b);
  uint8_t kind = input_kind(value_or(present, values, ATTR_INPUT_TYPE, nullptr));
  int32_t input = append_element(b, kind);
  if (input == NO_ELEMENT) return;
  store_name(b, input, present, values, ATTR_INPUT_NAME);
  Element& e = el(b, input);
  const char* value = value_or(present, values, ATTR_INPUT_VALUE, nullptr);
  switch (kind) {
    case EK_INPUT_TEXT:
    case EK_HIDDEN:
    case EK_RADIO:
      if (value) pool_write(b, value, e.text, e.text_length);
      break;
    case EK_CHECKBOX:
      // A checkbox without VALUE gets the text "on".
      pool_write(b, value ? value : "on", e.text, e.text_length);
      break;
    case EK_SUBMIT:
      pool_write(b, value ? value : load_text(TXT_SUBMIT), e.text, e.text_length);
      break;
    case EK_INPUT_IMAGE: {
      const char* align = value_or(present, values, ATTR_INPUT_ALIGN, "");
      e.align = str_equal_nocase(align, "top") ? ALIGN_TOP
                : str_equal_nocase(align, "middle") ? ALIGN_MIDDLE
                                                    : ALIGN_BOTTOM;
      // The image is marked as a link, but its href is a fixed caption that never passes through
      // resolve.
      e.flags |= EF_LINK | EF_ISMAP;
      pool_write(b, "Submit form", e.href, e.href_length);
      if (has(present, values, ATTR_INPUT_SRC)) {
        std::string src = resolve(s, values[ATTR_INPUT_SRC]);
        el(b, input).data.image.image = html_hooks.image_request(src.c_str(), 0, 0, nullptr, -1);
      }
      break;
    }
    // Password and reset fields get no element text here; their VALUE reaches the forms code only
    // through the hook's attribute arrays.
    default:
      break;
  }
  // Called last because the hook expects the element's name, text, href and kind to be set.
  builder_hooks.form_control(b, input, TAG_INPUT, present, values);
}

void form_select(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  end_select(b);
  int32_t rows = has(present, values, ATTR_SELECT_SIZE) ? str_to_int_clamped(values[ATTR_SELECT_SIZE]) : 1;
  // MULTIPLE wins over SIZE. Without it, SIZE=4 makes a list, while SIZE=1, zero, a negative
  // number or no SIZE makes a drop-down.
  uint8_t kind = present[ATTR_SELECT_MULTIPLE] ? EK_SELECT_MULTIPLE : rows > 1 ? EK_SELECT_LIST : EK_SELECT_DROPDOWN;
  int32_t select = append_element(b, kind);
  // After a failed append select_element is still NO_ELEMENT from end_select, so the options that
  // follow are ignored.
  if (select == NO_ELEMENT) return;
  store_name(b, select, present, values, ATTR_SELECT_NAME);
  b->select_element = select;
  b->option_open = false;
  b->option_count = 0;
  b->longest_option = 0;
  b->select_has_selection = false;
  builder_hooks.form_control(b, select, TAG_SELECT, present, values);
}

// An OPTION start also ends the option before it, so end tags are not needed. Outside a SELECT the
// tag is dropped.
void form_option(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  finish_option(b);
  if (b->select_element == NO_ELEMENT) return;
  b->option_open = true;
  b->option_selected = present[ATTR_OPTION_SELECTED] != 0;
  b->option_has_value = has(present, values, ATTR_OPTION_VALUE);
  b->option_value = b->option_has_value ? values[ATTR_OPTION_VALUE] : "";
  b->option_value.resize(utf8_prefix_bytes(b->option_value, BUILDER_OPTION_MAX));
  b->option_text.clear();
}

void form_textarea(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  int32_t area = append_element(b, EK_TEXTAREA);
  if (area == NO_ELEMENT) return;
  store_name(b, area, present, values, ATTR_TEXTAREA_NAME);
  // The control is made before any of its text has been read; close_textarea delivers the text
  // later.
  builder_hooks.form_control(b, area, TAG_TEXTAREA, present, values);
  b->textarea_element = area;
  b->textarea_text.clear();
}

// A rule as HR without attributes makes it.
void default_rule(Builder* b) {
  // The arrays cover MAX_ATTRIBUTES entries, so rule finds every attribute it looks up absent.
  int32_t no_present[MAX_ATTRIBUTES] = {};
  const char* no_values[MAX_ATTRIBUTES] = {};
  rule(b, no_present, no_values);
}

// Builds a small GET form with one text field, set between two rules and introduced by a prompt.
void form_isindex(HtmlSink* s, const int32_t* present, const char* const* values) {
  Builder* b = &s->builder;
  // The field's hook gets empty arrays because the attributes passed in are indexed for ISINDEX,
  // not for INPUT.
  int32_t no_present[MAX_ATTRIBUTES] = {};
  const char* no_values[MAX_ATTRIBUTES] = {};
  default_rule(b);
  builder_put_string(b, load_text(TXT_ISINDEX_PROMPT));
  // Ends the prompt's text run before the form's elements are appended.
  builder_close_run(b);
  int32_t form = append_element(b, EK_FORM_START);
  if (form != NO_ELEMENT) {
    const char* action = value_or(present, values, ATTR_ISINDEX_ACTION, "");
    std::string target = *action ? resolve(s, action) : s->base_address;
    pool_write(b, target, el(b, form).href, el(b, form).href_length);
    el(b, form).method = FORM_METHOD_GET;
    b->current_form = form;
  }
  int32_t input = append_element(b, EK_INPUT_TEXT);
  if (input != NO_ELEMENT) {
    pool_write(b, "isindex", el(b, input).name, el(b, input).name_length);
    builder_hooks.form_control(b, input, TAG_INPUT, no_present, no_values);
  }
  append_element(b, EK_FORM_END);
  default_rule(b);
}

}  // namespace build_internal
