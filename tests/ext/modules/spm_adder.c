/* Adds fields to every request in place: X-Abilities when it is
 * announced, X-Order (its entry's letter) when it is prepared. */
#include "module_kit.h"

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context,
                         SpmModuleRecord* module, void* args) {
  (void)services;
  if (operation == SPM_LIST_ABILITIES) {
    SpmListAbilitiesArgs* a = (SpmListAbilitiesArgs*)args;
    /* kit_field copies the text, so the request does not point into the module record. The field
       stays in the request although the answer is SPM_NO_ENTRY. */
    kit_append(a->request, kit_field(context, "X-Abilities", module->menu_text));
    return SPM_NO_ENTRY;
  }
  if (operation == SPM_PREPARE_REQUEST) {
    SpmPrepareRequestArgs* a = (SpmPrepareRequestArgs*)args;
    /* Both entries share this dispatch; the letter in the record tells whose call it is, so the
       order of the X-Order fields shows the order of the modules. */
    kit_append(a->request, kit_field(context, "X-Order", module->help_text));
    return SPM_OK;
  }
  return SPM_NO_ENTRY;
}

static uint32_t load(SpmHostServices services, SpmModuleRecord* module, const char* letter) {
  /* One static host pointer serves both entries, so loading either sets it again. */
  host = services;
  module->dispatch = dispatch;
  strcpy(module->menu_text, "adds");
  strcpy(module->help_text, letter);
  return SPM_OK;
}

uint32_t adder_a_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  (void)context;
  return load(services, module, "a");
}

uint32_t adder_b_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  (void)context;
  return load(services, module, "b");
}
