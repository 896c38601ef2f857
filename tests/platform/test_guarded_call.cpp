// A fault inside a guarded call ends that call, not the program.
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/guarded_call.h"

namespace {

__attribute__((no_sanitize("undefined"))) void write_through_null(void*) {
  volatile int* p = nullptr;
  *p = 1;
}
__attribute__((no_sanitize("undefined"))) void divide_by_zero(void* data) {
  volatile int zero = *static_cast<int*>(data);
  volatile int x = 7 / zero;
  (void)x;
}
void illegal_instruction(void*) { __builtin_trap(); }
void bus_error(void*) { raise(SIGBUS); }
void fine(void* data) { *static_cast<int*>(data) = 42; }
void nested(void* data) {
  int inner = 0;
  *static_cast<bool*>(data) = guarded_call(write_through_null, nullptr, &inner) == false && inner == SIGSEGV;
}

TEST(GuardedCall, EachFaultEndsOnlyTheCall) {
  int zero = 0;
  struct Case {
    void (*fn)(void*);
    void* data;
    int signal;
  } cases[] = {
      {write_through_null, nullptr, SIGSEGV},
      {divide_by_zero, &zero, SIGFPE},
      {illegal_instruction, nullptr, SIGILL},
      {bus_error, nullptr, SIGBUS},
  };
  for (const Case& c : cases) {
    int sig = -1;
    EXPECT_FALSE(guarded_call(c.fn, c.data, &sig));
    EXPECT_EQ(sig, c.signal);
    int answer = 0;
    EXPECT_TRUE(guarded_call(fine, &answer, &sig));
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(sig, 0);
  }
}

TEST(GuardedCall, NestedCallsCatchTheirOwnFaults) {
  bool inner_caught = false;
  EXPECT_TRUE(guarded_call(nested, &inner_caught));
  EXPECT_TRUE(inner_caught);
}

}  // namespace
