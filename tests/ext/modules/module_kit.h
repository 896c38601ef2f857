/* What the test modules share: the host's allocator and a copy of a
 * request with one more field. */
#ifndef TEST_MODULE_KIT_H
#define TEST_MODULE_KIT_H

#include <string.h>

#include "tarvo/security_module.h"

static SpmHostServices host;

static inline void* kit_alloc(SpmHostContext* context, size_t size) {
  spm_word words[1] = {size};
  spm_word out = 0;
  if (host(context, SPM_HOST_ALLOC_ZEROED, words, &out) != SPM_HOST_OK) return NULL;
  return (void*)out;
}

static inline char* kit_text(SpmHostContext* context, const char* text) {
  size_t n = strlen(text);
  char* p = (char*)kit_alloc(context, n + 1);
  if (p) memcpy(p, text, n + 1);
  return p;
}

static inline SpmHeaderField* kit_field(SpmHostContext* context, const char* name, const char* value) {
  SpmHeaderField* f = (SpmHeaderField*)kit_alloc(context, sizeof *f);
  if (!f) return NULL;
  f->name = kit_text(context, name);
  f->value = kit_text(context, value);
  return f;
}

/* Appends a field to a block in place. */
static inline void kit_append(SpmHeaderBlock* block, SpmHeaderField* field) {
  SpmHeaderField** tail = &block->fields;
  while (*tail) tail = &(*tail)->next;
  *tail = field;
}

/* The request line and fields of `request` (no body), then one field. */
static inline SpmHeaderBlock* kit_copy_with(SpmHostContext* context, const SpmHeaderBlock* request, const char* name,
                                     const char* value) {
  SpmHeaderBlock* b = (SpmHeaderBlock*)kit_alloc(context, sizeof *b);
  const SpmHeaderField* f;
  if (!b) return NULL;
  b->method = kit_text(context, request->method);
  b->uri = kit_text(context, request->uri);
  b->version = kit_text(context, request->version);
  for (f = request->fields; f; f = f->next) kit_append(b, kit_field(context, f->name, f->value ? f->value : ""));
  kit_append(b, kit_field(context, name, value));
  return b;
}

static inline uint32_t kit_register(SpmHostContext* context, SpmModuleRecord* module, const char* prefix) {
  SpmSchemeArgs scheme;
  scheme.module = module;
  scheme.header = "WWW-Authenticate";
  scheme.prefix = prefix;
  return host(context, SPM_HOST_ADD_SCHEME, &scheme, NULL);
}

#endif
