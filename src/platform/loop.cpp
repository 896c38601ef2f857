#include "platform/loop.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <vector>

#include "platform/qt_internal.h"
#include "platform/window.h"

namespace {

const QEvent::Type kMessageEvent = QEvent::Type(QEvent::User + 17);

struct MessageEvent : QEvent {
  MessageEvent(Window w, uint32_t m, intptr_t a_, intptr_t b_)
      : QEvent(kMessageEvent), window(w), message(m), a(a_), b(b_) {}
  Window window;
  uint32_t message;
  intptr_t a, b;
};

bool quit_requested = false;
int quit_code = 0;
uint64_t delivered = 0;
void (*idle_hook)() = nullptr;
std::vector<Window> modal_owners;
QElapsedTimer idle_clock;
bool in_idle = false;

// Receives posted messages; they travel through the toolkit's own queue so
// that any modal loop delivers them in order with everything else.
class Poster : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kMessageEvent) return QObject::event(e);
    auto* m = static_cast<MessageEvent*>(e);
    ++delivered;
    if (m->message == MSG_QUIT && m->window == NO_WINDOW) {
      quit_requested = true;
      quit_code = int(m->a);
      return true;
    }
    if (window_alive(m->window)) send_message(m->window, m->message, m->a, m->b);
    return true;
  }
};

QElapsedTimer input_clock;
uint64_t input_count = 0;
QPointF last_pointer(-1e9, -1e9);

void note_if_input(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseMove: {
      QPointF at = static_cast<QMouseEvent*>(e)->globalPosition();
      if (at == last_pointer) return;
      last_pointer = at;
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
      break;
    default:
      return;
  }
  platform_note_input();
}

// Counts what the toolkit delivers, so a pump can tell whether anything ran.
class Counter : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::Shortcut:
        if (target->isWidgetType() && window_input_refused(static_cast<QWidget*>(target))) {
          if (e->type() == QEvent::MouseButtonPress) {
            QApplication::beep();
            // The window may point the user at what it waits for.
            if (Window top = window_of_widget(static_cast<QWidget*>(target)->window()))
              send_message(top, MSG_SET_CURSOR, HIT_ERROR, MSG_LBUTTON_DOWN);
          }
          return true;
        }
        break;
      default:
        break;
    }
    note_if_input(e);
    switch (e->type()) {
      case QEvent::Timer:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Paint:
      case QEvent::Close:
      case QEvent::SockAct:
        ++delivered;
        break;
      default:
        break;
    }
    return false;
  }
};

// How deep the toolkit is in delivering events. Objects the toolkit is
// told to delete later, while no event is being delivered, are only ever
// deleted by a running event loop, and this program runs none between its
// pumps: a page's form controls, a load's socket watchers and timers would
// pile up for as long as the browser runs. The pump deletes them itself,
// but only when nothing being delivered can still be on the stack. The
// bus delivers on a thread of its own, so each thread counts its own.
thread_local int delivering = 0;

class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* target, QEvent* e) override {
    struct Depth {
      Depth() { ++delivering; }
      ~Depth() { --delivering; }
    } depth;
    return QApplication::notify(target, e);
  }
};

Poster* poster = nullptr;
Counter* counter = nullptr;
int fake_argc = 1;
char fake_name[] = "tarvo";
char* fake_argv[] = {fake_name, nullptr};

void about_to_block() {
  if (modal_owners.empty() || in_idle) return;
  in_idle = true;
  idle_clock.start();
  Window owner = modal_owners.back();
  if (window_alive(owner)) send_message(owner, MSG_ENTER_IDLE, 0, 0);
  else if (idle_hook) idle_hook();
  in_idle = false;
}

}  // namespace

void platform_init(int argc, char** argv) {
  if (QApplication::instance()) return;
  static int keep_argc;
  if (argc <= 0 || !argv) {
    argc = fake_argc;
    argv = fake_argv;
  }
  keep_argc = argc;
  new Application(keep_argc, argv);
  input_clock.start();
  QApplication::setQuitOnLastWindowClosed(false);
  poster = new Poster;
  counter = new Counter;
  QApplication::instance()->installEventFilter(counter);
  if (auto* d = QAbstractEventDispatcher::instance())
    QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [] { about_to_block(); });
}

bool platform_ready() { return QApplication::instance() != nullptr; }

bool platform_pump() {
  if (!QApplication::instance()) return false;
  uint64_t before = delivered;
  QApplication::sendPostedEvents();
  QApplication::processEvents(QEventLoop::AllEvents);
  if (delivering == 0) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return delivered != before;
}

int platform_widget_count() { return QApplication::instance() ? int(QApplication::allWidgets().size()) : 0; }

void platform_wait() {
  if (!QApplication::instance()) return;
  QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool post_message(Window window, uint32_t message, intptr_t a, intptr_t b) {
  if (!poster) return false;
  QCoreApplication::postEvent(poster, new MessageEvent(window, message, a, b));
  return true;
}

void post_quit_message(int code) { post_message(NO_WINDOW, MSG_QUIT, code, 0); }

bool platform_quit_requested() { return quit_requested; }
int platform_quit_code() { return quit_code; }
void platform_reset_quit() {
  quit_requested = false;
  quit_code = 0;
}

void platform_set_idle_hook(void (*hook)()) { idle_hook = hook; }

int64_t platform_ms_since_input() {
  if (!input_clock.isValid()) input_clock.start();
  return input_clock.elapsed();
}

uint64_t platform_input_count() { return input_count; }

void platform_note_input() {
  ++input_count;
  input_clock.start();
}

void platform_request_idle_again() {
  if (auto* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

int platform_modal_depth() { return int(modal_owners.size()); }

void platform_modal_enter(Window owner) { modal_owners.push_back(owner); }

void platform_modal_leave() {
  if (!modal_owners.empty()) modal_owners.pop_back();
}

namespace {
int signal_pipe[2] = {-1, -1};
Window session_end_window = NO_WINDOW;
QSocketNotifier* signal_notifier = nullptr;

void on_session_signal(int) {
  char c = 1;
  // Only async-signal-safe work here: the loop picks it up from the pipe.
  (void)!write(signal_pipe[1], &c, 1);
}
}  // namespace

void platform_catch_session_end() {
  if (signal_pipe[0] >= 0 || pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_session_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
}

void platform_set_session_end_window(Window window) {
  session_end_window = window;
  platform_catch_session_end();
  if (signal_notifier || signal_pipe[0] < 0 || !QApplication::instance()) return;
  // A signal that came before this still waits in the pipe and is read now.
  signal_notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(signal_notifier, &QSocketNotifier::activated, [] {
    char buf[16];
    while (read(signal_pipe[0], buf, sizeof buf) > 0) {
    }
    if (window_alive(session_end_window)) post_message(session_end_window, MSG_QUERY_END_SESSION, 1);
  });
}

bool platform_idle_slice_over() { return !in_idle || idle_clock.elapsed() >= 15; }
