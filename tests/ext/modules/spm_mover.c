/* Answers a 401 by asking the browser to load another address on the
 * server named by SPM_MOVER_SERVER ("127.0.0.1:port"), and shows what the
 * host said to that; each entry point asks in its own way. */
#include <stdio.h>
#include <stdlib.h>

#include "module_kit.h"

static const char* path;
static const char* method;

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context,
                         SpmModuleRecord* module, void* args) {
  const char* server = getenv("SPM_MOVER_SERVER");
  char url[256];
  char note[32];
  SpmLoadUrlArgs load;
  (void)services;
  (void)module;
  (void)args;
  if (operation != SPM_RESPONSE_AUTH) return SPM_NO_ENTRY;
  snprintf(url, sizeof url, "http://%s%s", server ? server : "", path);
  load.url = url;
  load.method = method;
  snprintf(note, sizeof note, "load=%x", (unsigned)host(context, SPM_HOST_LOAD_URL, &load, NULL));
  host(context, SPM_HOST_SHOW_ERROR, note, NULL);
  return SPM_OK;
}

static uint32_t start(SpmHostContext* context, SpmModuleRecord* module, const char* p, const char* m) {
  path = p;
  method = m;
  module->dispatch = dispatch;
  kit_register(context, module, NULL);
  return SPM_OK;
}

uint32_t move_get_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  host = services;
  return start(context, module, "/echo?moved", "GET");
}

uint32_t move_line_break_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  host = services;
  return start(context, module, "/echo?split\r\nX-Injected: 1", "GET");
}

uint32_t move_put_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  host = services;
  return start(context, module, "/echo?put", "PUT");
}
