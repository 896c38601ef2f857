#pragma once
// A real X server for tests that need one (window order, what the screen
// shows): Xvfb picks a free display itself and names it on a pipe, so
// tests running side by side never meet on one display.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct XvfbServer {
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { stop(); }

  // Starts Xvfb with one screen of width x height x 24 and points DISPLAY
  // and the toolkit at it. False when Xvfb is missing or does not come up.
  bool start(int width = 800, int height = 600);
  void stop();
  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The native ids of the display's top-level windows as the X server stacks
// them, top first (asked of xwininfo).
std::vector<uint64_t> x_stacking();
