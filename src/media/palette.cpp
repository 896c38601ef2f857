/*
 * Keeps one display depth for the whole program, stored unchecked.
 */
#include "media/palette.h"

namespace {
int current_depth = 24;
}

int display_depth() { return current_depth; }

void set_display_depth(int depth) { current_depth = depth; }
