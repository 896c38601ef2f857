#include "platform/guarded_call.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int guarded_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

sigjmp_buf* active_jump = nullptr;

void on_fault(int sig) {
  if (active_jump) siglongjmp(*active_jump, sig);
  // Not inside a guarded call: the fault is the program's own.
  signal(sig, SIG_DFL);
  raise(sig);
}

// A fault from running out of stack needs a stack of its own to be handled on.
void ensure_signal_stack() {
  static bool done = false;
  if (done) return;
  done = true;
  static char* stack = static_cast<char*>(std::malloc(SIGSTKSZ * 4));
  if (!stack) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = SIGSTKSZ * 4;
  sigaltstack(&ss, nullptr);
}

}  // namespace

bool guarded_call(void (*fn)(void*), void* data, int* signal_out) {
  if (signal_out) *signal_out = 0;
  if (!fn) return true;
  ensure_signal_stack();
  struct sigaction action {}, previous[4];
  action.sa_handler = on_fault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_NODEFER;
  for (size_t i = 0; i < 4; ++i) sigaction(guarded_signals[i], &action, &previous[i]);
  sigjmp_buf jump;
  sigjmp_buf* outer = active_jump;
  // volatile: read again after a long jump back here.
  volatile int caught = sigsetjmp(jump, 1);
  if (caught == 0) {
    active_jump = &jump;
    fn(data);
  }
  active_jump = outer;
  for (size_t i = 0; i < 4; ++i) sigaction(guarded_signals[i], &previous[i], nullptr);
  if (signal_out) *signal_out = caught;
  return caught == 0;
}
