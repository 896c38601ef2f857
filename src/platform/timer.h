#pragma once
#include <cstdint>

#include "platform/window.h"

using TimerCallback = void (*)(Window window, uint32_t id);

// Starts (or restarts) timer `id` of `window`; it fires every `ms`
// milliseconds as MSG_TIMER, or through `callback` when one is given.
bool timer_start(Window window, uint32_t id, uint32_t ms, TimerCallback callback = nullptr);
void timer_stop(Window window, uint32_t id);
bool timer_running(Window window, uint32_t id);
