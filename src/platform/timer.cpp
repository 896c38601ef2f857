/*
 * Keeps one repeating QTimer per window and id in a shared map; each tick looks its entry up
 * again, then runs the callback or sends MSG_TIMER.
 */
#include "platform/timer.h"

#include <QTimer>
#include <map>
#include <utility>

namespace {
struct TimerEntry {
  QTimer* timer = nullptr;
  TimerCallback callback = nullptr;
};
std::map<std::pair<Window, uint32_t>, TimerEntry> timers;
}  // namespace

bool timer_start(Window window, uint32_t id, uint32_t ms, TimerCallback callback) {
  if (!window_alive(window)) return false;
  auto key = std::make_pair(window, id);
  TimerEntry& entry = timers[key];
  // A restart reuses the QTimer, so the timeout stays connected just once.
  if (!entry.timer) {
    entry.timer = new QTimer;
    QObject::connect(entry.timer, &QTimer::timeout, [key] {
      auto it = timers.find(key);
      if (it == timers.end()) return;
      // Nothing here watches windows closing; a leftover timer is dropped at its next tick.
      if (!window_alive(key.first)) {
        timer_stop(key.first, key.second);
        return;
      }
      if (it->second.callback) it->second.callback(key.first, key.second);
      else send_message(key.first, MSG_TIMER, key.second, 0);
    });
  }
  entry.callback = callback;
  entry.timer->start(int(ms));
  return true;
}

void timer_stop(Window window, uint32_t id) {
  auto it = timers.find({window, id});
  if (it == timers.end()) return;
  it->second.timer->stop();
  // A callback may stop its own timer, so the QTimer has to outlive the signal it is emitting.
  it->second.timer->deleteLater();
  timers.erase(it);
}

bool timer_running(Window window, uint32_t id) { return timers.count({window, id}) != 0; }
