/* Speaks only the interface version its entry names, or refuses. */
#include "module_kit.h"

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context,
                         SpmModuleRecord* module, void* args) {
  (void)services;
  (void)args;
  (void)module;
  if (operation == SPM_PREPARE_REQUEST) {
    kit_append(((SpmPrepareRequestArgs*)args)->request, kit_field(context, "X-Order", "version"));
    return SPM_OK;
  }
  return SPM_NO_ENTRY;
}

static uint32_t speaks(SpmHostServices services, SpmModuleRecord* module, uint32_t version) {
  /* Only an exact match will do, and the test comes before the record is touched, so a mismatch
     leaves host and dispatch as they were. */
  if (module->interface_version != version) return SPM_VERSION_MISMATCH;
  host = services;
  module->dispatch = dispatch;
  return SPM_OK;
}

/* The record must already hold 2 when it arrives; with 3 in it this entry answers
   SPM_VERSION_MISMATCH. */
uint32_t version_two_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { (void)c; return speaks(s, m, 2); }
uint32_t version_three_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { (void)c; return speaks(s, m, 3); }
uint32_t refuse_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) {
  (void)s;
  (void)c;
  (void)m;
  /* Fails without looking at the version, so the host gets a different answer from a mismatch. */
  return SPM_STEP_FAILED;
}
