#include <gtest/gtest.h>

#include "shell/wiring.h"

// Every test program runs with the layers joined as the program joins them.
int main(int argc, char** argv) {
  wire_subsystems();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
