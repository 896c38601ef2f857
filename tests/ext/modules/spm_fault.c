/* Faults on purpose: in its load entry point, or in ListAbilities with a
 * bad write, a trap or a division by zero. */
#include "module_kit.h"

static volatile int zero;
static volatile int seven = 7;
static int fault;  /* 0: bad write, 1: trap, 2: division by zero */

static void do_fault(void) {
  if (fault == 0) *(volatile int*)(spm_word)zero = 1;
  else if (fault == 1) __builtin_trap();
  else zero = seven / zero;
}

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context,
                         SpmModuleRecord* module, void* args) {
  (void)services;
  (void)context;
  (void)module;
  (void)args;
  if (operation == SPM_LIST_ABILITIES) do_fault();
  return SPM_NO_ENTRY;
}

static uint32_t load(SpmHostServices services, SpmModuleRecord* module, int kind) {
  host = services;
  fault = kind;
  module->dispatch = dispatch;
  return SPM_OK;
}

uint32_t fault_on_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  (void)services;
  (void)context;
  (void)module;
  fault = 0;
  do_fault();
  return SPM_OK;
}

uint32_t fault_write_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { (void)c; return load(s, m, 0); }
uint32_t fault_trap_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { (void)c; return load(s, m, 1); }
uint32_t fault_divide_load(SpmHostServices s, SpmHostContext* c, SpmModuleRecord* m) { (void)c; return load(s, m, 2); }
