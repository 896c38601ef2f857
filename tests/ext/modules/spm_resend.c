/* Asks for every 401 to be sent again, unchanged. */
#include "module_kit.h"

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context,
                         SpmModuleRecord* module, void* args) {
  (void)services;
  (void)context;
  (void)module;
  (void)args;
  /* Nothing is counted or changed here, so a server that keeps answering 401 gets SPM_RESEND each
     time; any limit must come from the caller. */
  return operation == SPM_RESPONSE_AUTH ? SPM_RESEND : SPM_NO_ENTRY;
}

uint32_t resend_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  host = services;
  module->dispatch = dispatch;
  kit_register(context, module, NULL);
  return SPM_OK;
}
