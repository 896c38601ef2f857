/* Answers a Basic 401 with a replacement request. Its entries differ in
 * what the replacement holds: the right credentials, a field value of
 * 100 MB, or a text the host did not allocate. */
#include "module_kit.h"

enum { GOOD, HUGE_VALUE, FOREIGN_TEXT };
/* One value shared by the three entries: the one loaded last decides what the dispatch builds. */
static int kind;

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context,
                         SpmModuleRecord* module, void* args) {
  SpmResponseAuthArgs* a = (SpmResponseAuthArgs*)args;
  (void)services;
  (void)module;
  if (operation != SPM_RESPONSE_AUTH) return SPM_NO_ENTRY;
  /* "user:secret" */
  a->replacement = kit_copy_with(context, a->request, "Authorization", "Basic dXNlcjpzZWNyZXQ=");
  if (!a->replacement) return SPM_OK;
  if (kind == HUGE_VALUE) {
    /* 100 << 20 is 104857600 bytes; the one extra byte stays zero from the zeroed allocation and
       ends the text. */
    size_t n = (size_t)100 << 20;
    char* big = (char*)kit_alloc(context, n + 1);
    if (!big) return SPM_OK;
    memset(big, 'x', n);
    /* Added with an empty value that is swapped below, so the big text is not copied a second
       time. Being appended last, the field is the one the walk ends on. */
    kit_append(a->replacement, kit_field(context, "X-Big", ""));
    {
      SpmHeaderField* f = a->replacement->fields;
      while (f->next) f = f->next;
      /* The empty value is host memory and loses its only pointer on the next line, so it goes
         back first. */
      host(context, SPM_HOST_FREE, f->value, NULL);
      f->value = big;
    }
  } else if (kind == FOREIGN_TEXT) {
    host(context, SPM_HOST_FREE, a->replacement->uri, NULL);
    /* A literal in the module: the host's allocator never handed out this address. */
    a->replacement->uri = (char*)"/secret/page.html";
  }
  return SPM_REPLACED;
}

static uint32_t load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module, int k) {
  host = services;
  kind = k;
  module->dispatch = dispatch;
  kit_register(context, module, "basic");
  return SPM_OK;
}

uint32_t replacer_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { return load(s, c, m, GOOD); }
uint32_t huge_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { return load(s, c, m, HUGE_VALUE); }
uint32_t foreign_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { return load(s, c, m, FOREIGN_TEXT); }
