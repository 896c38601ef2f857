/* Calls each host service from its load entry point, with good and bad
 * arguments, and shows the answers as one error text; then a long text
 * with line breaks. */
#include <stdint.h>
#include <stdio.h>

#include "module_kit.h"

uint32_t services_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  char line[512];
  char* p = line;
  char* end = line + sizeof line;
  /* Starts non-zero so that the "word" note shows whether SPM_HOST_CLEAR changed it. */
  spm_word word = 5;
  spm_word out = 0;
  spm_word size = 16;
  /* All bits set: as a size, more than any allocation can give. */
  spm_word huge = (spm_word)-1;
  SpmModuleRecord stranger;
  SpmSchemeArgs scheme;
  SpmPasswordArgs ask;
  char user[8], password[8];
  char text[2000];
  SpmHeaderField* parsed;
  uint32_t r;
  host = services;
  module->dispatch = NULL;

/* Appends "label=hex " to line and moves p on. snprintf returns the full length even when it cuts,
   so line must be large enough for all the notes together. */
#define NOTE(label, value) p += snprintf(p, (size_t)(end - p), "%s=%x ", label, (unsigned)(value))
  r = host(context, SPM_HOST_CLEAR, &word, NULL);
  NOTE("clear", r);
  NOTE("word", word);
  r = host(context, SPM_HOST_ALLOC, &size, &out);
  NOTE("alloc", r);
  NOTE("free", host(context, SPM_HOST_FREE, (void*)out, NULL));
  /* The same pointer a second time, then the address of a local: neither is a live allocation of
     the host's, and only the answers are recorded. */
  NOTE("again", host(context, SPM_HOST_FREE, (void*)out, NULL));
  NOTE("stack", host(context, SPM_HOST_FREE, &word, NULL));
  NOTE("noout", host(context, SPM_HOST_ALLOC, &size, NULL));
  NOTE("huge", host(context, SPM_HOST_ALLOC_ZEROED, &huge, &out));
  NOTE("nothing", host(context, SPM_HOST_NOTHING, NULL, NULL));
  NOTE("unknown", host(context, 0x1234, &word, &out));
  r = host(context, SPM_HOST_PARSE_VALUE, "Basic realm=\"x\"", &out);
  parsed = (SpmHeaderField*)out;
  p += snprintf(p, (size_t)(end - p), "parse=%x %s/%s ", (unsigned)r, parsed->value,
                parsed->params ? parsed->params->name : "-");
  /* The parsed field is the module's to free, texts and all. */
  {
    SpmHeaderParam* q = parsed->params;
    while (q) {
      /* Read before q is freed, since the link lives in the freed block. */
      SpmHeaderParam* next = q->next;
      host(context, SPM_HOST_FREE, q->name, NULL);
      host(context, SPM_HOST_FREE, q->value, NULL);
      host(context, SPM_HOST_FREE, q->separator, NULL);
      host(context, SPM_HOST_FREE, q, NULL);
      q = next;
    }
    host(context, SPM_HOST_FREE, parsed->name, NULL);
    host(context, SPM_HOST_FREE, parsed->value, NULL);
    host(context, SPM_HOST_FREE, parsed, NULL);
  }
  NOTE("empty", host(context, SPM_HOST_PARSE_VALUE, "", &out));
  /* The window call takes 1 to get the window and 0 to let it go. */
  word = 1;
  r = host(context, SPM_HOST_WINDOW, &word, &out);
  NOTE("window", r);
  NOTE("handle", ((SpmWindowInfo*)out)->window);
  word = 0;
  NOTE("release", host(context, SPM_HOST_WINDOW, &word, &out));
  /* Zeroed so the host finds no stray pointers in a record it never loaded. */
  memset(&stranger, 0, sizeof stranger);
  scheme.module = &stranger;
  scheme.header = "WWW-Authenticate";
  scheme.prefix = NULL;
  NOTE("stranger", host(context, SPM_HOST_ADD_SCHEME, &scheme, NULL));
  /* The same arguments with the module's own record, so only the record differs between the two
     answers. */
  scheme.module = module;
  NOTE("scheme", host(context, SPM_HOST_ADD_SCHEME, &scheme, NULL));
  ask.prompt = "?";
  ask.user = user;
  ask.user_size = sizeof user;
  ask.password = password;
  ask.password_size = sizeof password;
  NOTE("ask", host(context, SPM_HOST_ASK_PASSWORD, &ask, NULL));
  NOTE("url", host(context, SPM_HOST_LOAD_URL, &scheme, NULL));
  NOTE("address", host(context, SPM_HOST_ADDRESS, NULL, &out));
  host(context, SPM_HOST_SHOW_ERROR, line, NULL);

  memset(text, 'y', sizeof text);
  text[0] = '\n';
  text[1] = '\r';
  /* Two line breaks, 1997 letters and the terminator fill the 2000 bytes. */
  text[sizeof text - 1] = 0;
  host(context, SPM_HOST_SHOW_ERROR, text, NULL);
  return SPM_OK;
}
