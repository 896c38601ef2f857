/*
 * Puts a message-driven window interface on top of Qt widgets. A Window handle names an entry in
 * window_slots, which holds the widget, the window procedure and the program's data; ProgramWidget
 * turns Qt events into send_message calls, which find the procedure through that entry. The
 * tables, the stacking order and the mouse capture are globals without locks, so the calls belong
 * on the GUI thread. window_create needs a registered class and an existing QApplication, and
 * window_destroy takes a window apart together with its children.
 */
#include "platform/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <map>
#include <vector>

#include "platform/qt_internal.h"

namespace {

// One entry of the handle table. It stays in window_slots after its window is gone and is used
// again later; generation tells handles of the old window from those of the new one.
struct Slot {
  uint16_t generation = 1;
  bool used = false;
  QWidget* widget = nullptr;
  WindowProc proc = nullptr;
  std::string class_name;
  void* data = nullptr;
  uint32_t class_style = 0;
  int cursor = CURSOR_ARROW;
  // Disabling a top-level window refuses its input but, unlike the
  // toolkit's own disabling, leaves the dialogs it owns usable.
  bool input_disabled = false;
};

std::vector<Slot> window_slots;
// Indexes of released entries; alloc_slot takes the last one released before it lets the table
// grow.
std::vector<uint32_t> free_slots;
std::map<std::string, WindowClass> classes;
// Our own idea of the stacking order of top-level windows, front first;
// the toolkit offers no way to ask for it.
std::vector<Window> z_order;
// The window that holds the mouse capture. window_set_cursor acts on it, and release_slot clears
// it when that window goes.
Window captured = NO_WINDOW;

// The generation goes into the upper 16 bits and the index plus one into the lower 16: index 0 in
// generation 1 gives 0x00010001.
Window make_handle(uint32_t index) { return (uint32_t(window_slots[index].generation) << 16) | (index + 1); }

// Gives the entry of a live handle and null for any other. The pointer leads into a vector that
// alloc_slot may move, so do not keep it across a call that can create a window.
Slot* slot_of(Window w) {
  if (w == NO_WINDOW) return nullptr;
  // A lower half of 0 wraps to 0xFFFFFFFF here and then fails the bounds check.
  uint32_t index = (w & 0xFFFF) - 1;
  if (index >= window_slots.size()) return nullptr;
  Slot& s = window_slots[index];
  if (!s.used || s.generation != (w >> 16)) return nullptr;
  return &s;
}

uint32_t alloc_slot() {
  uint32_t index;
  if (!free_slots.empty()) {
    index = free_slots.back();
    free_slots.pop_back();
  } else {
    // The index plus one must fit into the 16 bits a handle has for it, so the table stops growing
    // at 0xFFFE entries and the caller gets UINT32_MAX.
    if (window_slots.size() >= 0xFFFE) return UINT32_MAX;
    window_slots.emplace_back();
    index = uint32_t(window_slots.size() - 1);
  }
  window_slots[index].used = true;
  return index;
}

void release_slot(Window w) {
  Slot* s = slot_of(w);
  if (!s) return;
  uint32_t index = (w & 0xFFFF) - 1;
  s->used = false;
  s->widget = nullptr;
  s->proc = nullptr;
  s->data = nullptr;
  s->class_name.clear();
  s->input_disabled = false;
  // A new generation makes handles to the old window stop matching: once the slot goes from 3 to
  // 4, a handle with 3 in its upper half is refused.
  s->generation = uint16_t(s->generation + 1 ? s->generation + 1 : 1);
  free_slots.push_back(index);
  z_order.erase(std::remove(z_order.begin(), z_order.end(), w), z_order.end());
  if (captured == w) captured = NO_WINDOW;
}

void to_front_of_order(Window w) {
  // Taking the handle out first keeps a window from standing in the order twice.
  z_order.erase(std::remove(z_order.begin(), z_order.end(), w), z_order.end());
  z_order.insert(z_order.begin(), w);
}

void to_back_of_order(Window w) {
  z_order.erase(std::remove(z_order.begin(), z_order.end(), w), z_order.end());
  z_order.push_back(w);
}

Qt::CursorShape cursor_shape(int cursor) {
  switch (cursor) {
    case CURSOR_WAIT: return Qt::WaitCursor;
    case CURSOR_LINK: return Qt::PointingHandCursor;
    case CURSOR_BUSY: return Qt::BusyCursor;
    default: return Qt::ArrowCursor;
  }
}

// Packs x into the low 16 bits and y into the next 16, each as a signed 16-bit value: x = -1, y =
// 2 gives 0x0002FFFF. A receiver has to widen each half with its sign, since positions left of or
// above the client area are negative.
intptr_t pack_point(int x, int y) {
  return intptr_t((uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

// The widget behind every window the program creates: it turns toolkit
// events into messages for the window's procedure.
class ProgramWidget : public QWidget {
 public:
  ProgramWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    // Qt does not clear the widget before a paint, so paintEvent has to cover the whole damaged
    // area, through the program's own erase or the palette fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports mouse moves only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
  }
  Window handle = NO_WINDOW;
  // Set by window_destroy, so that a second destroy is ignored and closeEvent no longer asks the
  // program.
  bool destroying = false;
  QScrollBar* bars[2] = {nullptr, nullptr};  // horizontal, vertical
  // A window's own menu bar sits above its client area, which keeps its
  // origin at the top-left of what the program draws.
  QMenuBar* menu_bar = nullptr;
  // Taken from the size hint and not from the bar's geometry, so it is right even before
  // place_bars has run.
  int top_inset() const { return menu_bar ? menu_bar->sizeHint().height() : 0; }

  // What the program last asked of each scroll bar; the bar itself follows
  // at most once per frame (see pace).
  struct BarState {
    int min = 0, max = 0, pos = 0;
    // While set, the values beside it are newer than those of the bar, and code that reads the
    // bar's state has to prefer them.
    bool pending = false;
  };
  BarState bar_state[2];
  // Parts asked to be painted again, not yet handed to the toolkit.
  QRegion dirty;
  QElapsedTimer last_frame;
  // A single-shot timer is already on its way, so pace must not start another.
  bool frame_timer = false;

  // A page arriving in thousands of blocks changes the scroll range and
  // parts of the view after each one; a screen shows at most one frame in
  // FRAME_MS, so what came in since the last one waits for the next, and
  // every change still shows within a frame.
  static constexpr int FRAME_MS = 16;
  // Flushes at once when a frame's time has passed, otherwise sets one timer for the rest of it.
  // If the last flush was 5 ms ago the timer gets 11 ms, and further calls before it fires only
  // leave their changes waiting.
  void pace() {
    if (!last_frame.isValid() || last_frame.elapsed() >= FRAME_MS) {
      flush_frame();
      return;
    }
    if (frame_timer) return;
    frame_timer = true;
    // With this as the context object, Qt drops the call if the widget is deleted first.
    QTimer::singleShot(int(FRAME_MS - last_frame.elapsed()), Qt::PreciseTimer, this, [this] { flush_frame(); });
  }
  // Hands over the waiting scroll bar state and the collected dirty region. window_update may call
  // it ahead of the timer; the timer is not cancelled and, when it fires, flushes whatever has
  // come in since.
  void flush_frame() {
    frame_timer = false;
    last_frame.start();
    for (int which = 0; which < 2; ++which) {
      BarState& st = bar_state[which];
      if (!st.pending || !bars[which]) continue;
      st.pending = false;
      // The range has to go first, because Qt clamps a value to the range in force: setting 900
      // while the old maximum is 500 would leave the bar at 500.
      bars[which]->setRange(st.min, st.max);
      bars[which]->setEnabled(st.max > st.min);
      bars[which]->setValue(st.pos);
      bars[which]->setSliderPosition(st.pos);
    }
    if (!dirty.isEmpty()) {
      update(dirty);
      dirty = QRegion();
    }
  }
  // The position last asked for, even if the bar does not show it yet, so that a scroll step
  // handled right after a change starts from the new position.
  int bar_value(int which) const {
    return bar_state[which].pending ? bar_state[which].pos : (bars[which] ? bars[which]->value() : 0);
  }

  void add_bar(int which) {
    auto* bar = new QScrollBar(which == SCROLL_VERT ? Qt::Vertical : Qt::Horizontal, this);
    bar->setRange(0, 0);
    bar->setEnabled(false);
    // The bar takes no keyboard focus, so keys keep going to the window it belongs to.
    bar->setFocusPolicy(Qt::NoFocus);
    bars[which] = bar;
    QObject::connect(bar, &QScrollBar::actionTriggered, [this, which, bar](int action) {
      int code = scroll_code_of_action(action);
      if (code < 0) return;
      int before = bar_value(which);
      // When this signal comes, Qt has moved sliderPosition but not yet value, so this is where
      // the user wants to go. Putting the old position back below keeps Qt from carrying out the
      // move itself.
      int position = bar->sliderPosition();
      // The window decides where it scrolls to and sets the thumb itself.
      bar->setSliderPosition(before);
      // The scroll code goes into the low 16 bits and the position above it: position 300 adds 300
      // << 16 = 0x012C0000.
      send(which == SCROLL_VERT ? MSG_VSCROLL : MSG_HSCROLL, intptr_t(uint32_t(code) | (uint32_t(position) << 16)));
    });
    place_bars();
  }
  // Asks isHidden and not isVisible, because a bar in a window that is not shown yet is not
  // visible but still takes up its space.
  int bar_extent(int which) const {
    return bars[which] && !bars[which]->isHidden() ? bars[which]->sizeHint().width() : 0;
  }
  int client_width() const { return width() - bar_extent(SCROLL_VERT); }
  int client_height() const {
    return height() - top_inset() - (bars[SCROLL_HORZ] && !bars[SCROLL_HORZ]->isHidden() ? bars[SCROLL_HORZ]->sizeHint().height() : 0);
  }
  // Menu bar along the top, one scroll bar at the right, one at the bottom. In a widget of 800 by
  // 600 with a menu bar 20 high and scroll bars 16 thick, the client area is 784 by 564 and the
  // horizontal bar starts at y = 584.
  void place_bars() {
    int top = top_inset();
    if (menu_bar) menu_bar->setGeometry(0, 0, width(), top);
    if (bars[SCROLL_VERT]) bars[SCROLL_VERT]->setGeometry(client_width(), top, bar_extent(SCROLL_VERT), client_height());
    if (bars[SCROLL_HORZ])
      bars[SCROLL_HORZ]->setGeometry(0, top + client_height(), client_width(), height() - top - client_height());
  }

 protected:
  QPoint client_point(const QMouseEvent* event) const { return event->position().toPoint() - QPoint(0, top_inset()); }
  MsgResult send(uint32_t msg, intptr_t a = 0, intptr_t b = 0) { return send_message(handle, msg, a, b); }

  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    int top = top_inset();
    // From here on coordinates are those of the client area: under a menu bar 20 high, widget row
    // 20 becomes row 0, and the painter is shifted to match.
    QRect area = event->rect().translated(0, -top);
    if (top) painter.translate(0, top);
    DrawContext dc{&painter, this, handle};
    // Rect ends one past the last pixel, while right() and bottom() of a QRect still lie inside
    // it, hence the + 1.
    Rect r{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    // An answer of 0 means the program did not erase the background, so the palette's colour fills
    // it.
    if (!send(MSG_ERASE_BACKGROUND, intptr_t(&dc)))
      painter.fillRect(area, palette().window());
    // The erase handler runs program code that may destroy the window, so the handle is checked
    // before each further step. The widget itself is still there, since window_destroy leaves its
    // deletion to the event loop.
    if (window_alive(handle)) send(MSG_PAINT, intptr_t(&dc), intptr_t(&r));
    // The corner between two scroll bars belongs to neither.
    if (bars[SCROLL_HORZ] && bars[SCROLL_VERT] && window_alive(handle))
      painter.fillRect(QRect(client_width(), client_height(), width() - client_width(), height() - top - client_height()),
                       palette().window());
  }
  void resizeEvent(QResizeEvent*) override {
    place_bars();
    send(MSG_SIZE, client_width(), client_height());
  }
  void moveEvent(QMoveEvent*) override {
    QPoint p = mapToGlobal(QPoint(0, 0));
    send(MSG_MOVE, p.x(), p.y());
  }
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps Qt from hiding the window by itself. The program decides in
    // MSG_CLOSE, and default_window_proc answers that by destroying the window.
    event->ignore();
    if (!destroying) send(MSG_CLOSE);
  }
  void showEvent(QShowEvent*) override { send(MSG_SHOW, 1); }
  void hideEvent(QHideEvent*) override {
    // window_destroy hides the widget after it has released the handle, and nobody is left to tell
    // then.
    if (window_alive(handle)) send(MSG_SHOW, 0);
  }
  void focusInEvent(QFocusEvent*) override { send(MSG_SET_FOCUS); }
  void focusOutEvent(QFocusEvent*) override {
    if (window_alive(handle)) send(MSG_KILL_FOCUS);
  }
  // Activation matters for top-level windows only; the window moves to the front of z_order before
  // the program hears of it, so a handler already sees the new order. The enabled state reported
  // here is Qt's own, which window_enable changes for child windows.
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ActivationChange && isWindow()) {
      if (isActiveWindow()) to_front_of_order(handle);
      send(MSG_ACTIVATE, isActiveWindow() ? 1 : 0);
    } else if (event->type() == QEvent::EnabledChange) {
      send(MSG_ENABLE, isEnabled() ? 1 : 0);
    }
    QWidget::changeEvent(event);
  }
  // One press can give several messages: MSG_KEY_DOWN for the key, then MSG_CHAR for each
  // character it types. The first handler may destroy the window, so the handle is checked in
  // between.
  void keyPressEvent(QKeyEvent* event) override {
    uint32_t mods = modifier_bits(event->modifiers(), QGuiApplication::mouseButtons());
    uint32_t code = key_code_of(event->key());
    if (code) send(MSG_KEY_DOWN, code, mods);
    if (!window_alive(handle)) return;
    QString text = event->text();
    // With Ctrl or Alt held, a key counts as a command and its text is not sent as characters.
    if (!text.isEmpty() && (mods & (MOD_CTRL | MOD_ALT)) == 0) {
      // Below 32 only Backspace, Tab, Return and Escape (8, 9, 13, 27) get through. Characters
      // above 0xFFFF arrive whole, as one UTF-32 value.
      for (char32_t c : text.toUcs4())
        if (c >= 32 || c == 8 || c == 9 || c == 13 || c == 27) send(MSG_CHAR, c, mods);
    }
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    uint32_t code = key_code_of(event->key());
    if (code) send(MSG_KEY_UP, code, modifier_bits(event->modifiers(), QGuiApplication::mouseButtons()));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    QPoint p = client_point(event);
    send(MSG_MOUSE_MOVE, pack_point(p.x(), p.y()), modifier_bits(event->modifiers(), event->buttons()));
  }
  void mousePressEvent(QMouseEvent* event) override {
    QPoint p = client_point(event);
    uint32_t mods = modifier_bits(event->modifiers(), event->buttons());
    if (event->button() == Qt::LeftButton) send(MSG_LBUTTON_DOWN, pack_point(p.x(), p.y()), mods);
    else if (event->button() == Qt::RightButton) send(MSG_RBUTTON_DOWN, pack_point(p.x(), p.y()), mods);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QPoint p = client_point(event);
    // buttons() no longer holds the button just released, so MOD_LBUTTON is clear in the message
    // for a left button going up, though it is set in the one for going down.
    uint32_t mods = modifier_bits(event->modifiers(), event->buttons());
    if (event->button() == Qt::LeftButton) send(MSG_LBUTTON_UP, pack_point(p.x(), p.y()), mods);
    else if (event->button() == Qt::RightButton) send(MSG_RBUTTON_UP, pack_point(p.x(), p.y()), mods);
  }
  // Qt sends this event in place of the second press. Only a class with CS_DOUBLE_CLICKS gets it
  // as a double click; others get an ordinary button-down, so fast clicking loses no clicks.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    Slot* s = slot_of(handle);
    QPoint p = client_point(event);
    uint32_t mods = modifier_bits(event->modifiers(), event->buttons());
    if (event->button() != Qt::LeftButton) return mousePressEvent(event);
    if (s && (s->class_style & CS_DOUBLE_CLICKS)) send(MSG_LBUTTON_DBLCLK, pack_point(p.x(), p.y()), mods);
    else send(MSG_LBUTTON_DOWN, pack_point(p.x(), p.y()), mods);
  }
  // Qt counts the angle in eighths of a degree, so one notch of a common wheel, 15 degrees, gives
  // 120.
  void wheelEvent(QWheelEvent* event) override { send(MSG_MOUSE_WHEEL, event->angleDelta().y()); }
  void enterEvent(QEnterEvent*) override {
    Slot* s = slot_of(handle);
    // A nonzero answer means the program has chosen the cursor itself; on 0 the cursor of its
    // class applies.
    if (s && !send(MSG_SET_CURSOR, HIT_CLIENT)) setCursor(cursor_shape(s->cursor));
  }
};


}  // namespace

QWidget* widget_of(Window window) {
  Slot* s = slot_of(window);
  return s ? s->widget : nullptr;
}

// Each widget behind a handle carries it, so finding the handle of a widget
// stays cheap on pages with thousands of controls.
constexpr const char* HANDLE_PROPERTY = "tarvo_window";

Window window_of_widget(const QWidget* widget) {
  if (!widget) return NO_WINDOW;
  bool ok = false;
  Window w = Window(widget->property(HANDLE_PROPERTY).toUInt(&ok));
  Slot* s = ok ? slot_of(w) : nullptr;
  // The handle in the property may have been released since, or its slot given to another window,
  // so the slot has to point back at this very widget.
  return s && s->widget == widget ? w : NO_WINDOW;
}

// Gives a handle to a widget made elsewhere. Its Qt events are not translated here, so the
// procedure hears only what is sent through send_message. The result is NO_WINDOW when the table
// is full.
Window window_adopt(QWidget* widget, WindowProc proc, const std::string& class_name) {
  uint32_t index = alloc_slot();
  if (index == UINT32_MAX) return NO_WINDOW;
  Slot& s = window_slots[index];
  s.widget = widget;
  s.proc = proc;
  s.class_name = class_name;
  Window w = make_handle(index);
  widget->setProperty(HANDLE_PROPERTY, uint(w));
  if (widget->isWindow()) z_order.insert(z_order.begin(), w);
  return w;
}

// Frees the handle only: no MSG_DESTROY is sent and the widget is left as it is.
void window_forget(Window window) { release_slot(window); }

int client_top_inset(const QWidget* widget) {
  auto* pw = dynamic_cast<const ProgramWidget*>(widget);
  return pw ? pw->top_inset() : 0;
}

void attach_menu_bar(QWidget* widget, QMenuBar* bar) {
  if (auto* pw = dynamic_cast<ProgramWidget*>(widget)) {
    // Measured before the bar changes, so that the resize below can restore it. With a client
    // height of 400, no former bar and a new one 20 high, client_height drops to 380 and the
    // window becomes 400 + 400 - 380 = 420 high.
    int client_w = pw->client_width(), client_h = pw->client_height();
    delete pw->menu_bar;
    pw->menu_bar = bar;
    bar->show();
    // The client area keeps its size; the window grows by the bar.
    pw->resize(client_w + pw->width() - pw->client_width(), client_h + pw->height() - pw->client_height());
    // Qt holds back the resize event of a hidden widget until it is shown, so the bars are placed
    // here as well.
    pw->place_bars();
    return;
  }
  // Other windows (dialogs) place their controls themselves: they move
  // down below the bar and the window grows by it.
  // A title the dialog draws itself stays above the bar.
  int h = bar->sizeHint().height();
  QWidget* title = widget->findChild<QWidget*>("dialogTitle", Qt::FindDirectChildrenOnly);
  // bottom() is the last row inside the title: one at y = 0 and 24 high has bottom 23, so the bar
  // starts at 24.
  int top = title ? title->geometry().bottom() + 1 : 0;
  for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child != bar && child != title) child->move(child->x(), child->y() + h);
  bar->setGeometry(0, top, widget->width(), h);
  bar->show();
  // A dialog of a fixed size keeps one, now with the bar.
  if (widget->minimumSize() == widget->maximumSize()) widget->setFixedSize(widget->width(), widget->height() + h);
  else widget->resize(widget->width(), widget->height() + h);
}

bool window_class_register(const WindowClass& cls) {
  // A name already taken is refused, so a registration cannot be replaced without
  // window_class_unregister first.
  if (cls.name.empty() || !cls.proc || classes.count(cls.name)) return false;
  classes[cls.name] = cls;
  return true;
}

// Windows of the class go on working, because window_create copied its procedure, style and cursor
// into their slots.
void window_class_unregister(const std::string& name) { classes.erase(name); }
bool window_class_exists(const std::string& name) { return classes.count(name) != 0; }

// Fills the slot completely before it sends MSG_CREATE, since the procedure may already use the
// handle with the other functions here. The window is shown last, once the program has accepted
// it.
Window window_create(const std::string& class_name, const std::string& caption, uint32_t style, int x, int y,
                     int width, int height, Window parent, void* create_param) {
  auto it = classes.find(class_name);
  if (it == classes.end() || !QApplication::instance()) return NO_WINDOW;
  QWidget* parent_widget = widget_of(parent);
  Qt::WindowFlags flags;
  // WS_CHILD without a live parent gives a top-level window.
  bool child = (style & WS_CHILD) && parent_widget;
  if (!child) {
    flags = Qt::Window;
    if (style & (WS_POPUP | WS_TOOL)) flags |= Qt::FramelessWindowHint;
    if (style & WS_TOOL) flags |= Qt::Tool;
    if (style & WS_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    if (style & WS_STAY_AT_BOTTOM) flags |= Qt::WindowStaysOnBottomHint;
  }
  uint32_t index = alloc_slot();
  if (index == UINT32_MAX) return NO_WINDOW;
  auto* widget = new ProgramWidget(child ? parent_widget : nullptr, flags);
  Window w = make_handle(index);
  Slot& s = window_slots[index];
  s.widget = widget;
  s.proc = it->second.proc;
  s.class_name = class_name;
  s.class_style = it->second.style;
  s.cursor = it->second.cursor;
  widget->handle = w;
  widget->setProperty(HANDLE_PROPERTY, uint(w));
  if (style & WS_VSCROLL) widget->add_bar(SCROLL_VERT);
  if (style & WS_HSCROLL) widget->add_bar(SCROLL_HORZ);
  if (!child) {
    // A top-level window owned by another stays with its owner's lifetime.
    if (parent_widget) widget->setAttribute(Qt::WA_DeleteOnClose, false);
    z_order.insert(z_order.begin(), w);
  }
  if (style & WS_BORDER) widget->setStyleSheet("");
  widget->setWindowTitle(to_qt(caption));
  widget->setCursor(cursor_shape(s.cursor));
  // x alone decides: with USE_DEFAULT_POSITION there, the given y is ignored too.
  if (x == USE_DEFAULT_POSITION) x = 0, y = 0;
  // A dimension that is not positive becomes 1 and the other one is kept: 0 by 200 turns into 1 by
  // 200.
  if (width <= 0 || height <= 0) width = std::max(width, 1), height = std::max(height, 1);
  widget->setGeometry(x, y, width, height);
  // The program refuses the window by answering -1; it still gets MSG_DESTROY for it through
  // window_destroy.
  if (send_message(w, MSG_CREATE, 0, intptr_t(create_param)) == -1) {
    window_destroy(w);
    return NO_WINDOW;
  }
  // The procedure may have destroyed the window while handling MSG_CREATE; the widget then only
  // waits for its deletion and must not be shown.
  if (!window_alive(w)) return NO_WINDOW;
  if (style & WS_VISIBLE) widget->show();
  return w;
}

// Sends MSG_DESTROY while the handle still works, then takes down the children, and only then
// releases the slot and the widget. A handler can therefore still reach the window's data and its
// children.
void window_destroy(Window window) {
  Slot* s = slot_of(window);
  if (!s) return;
  // Read out now, because the messages below run program code that may make the slot table grow
  // and leave s pointing nowhere.
  QWidget* widget = s->widget;
  if (auto* pw = dynamic_cast<ProgramWidget*>(widget)) {
    // Stops a procedure that calls window_destroy again from its own MSG_DESTROY handler.
    if (pw->destroying) return;
    pw->destroying = true;
  }
  send_message(window, MSG_DESTROY);
  // Children hear of it after their parent, as the program expects.
  if (widget) {
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      Window cw = window_of_widget(child);
      // Children without a handle, such as the scroll bars, are passed over; Qt deletes them along
      // with the widget.
      if (cw) window_destroy(cw);
    }
    // Owned top-level windows go with their owner (only windows own any).
    for (size_t i = 0; widget->isWindow() && i < window_slots.size(); ++i) {
      if (!window_slots[i].used || !window_slots[i].widget) continue;
      if (window_slots[i].widget->isWindow() && window_slots[i].widget->parentWidget() == widget &&
          window_slots[i].widget != widget)
        window_destroy(make_handle(uint32_t(i)));
    }
  }
  // The handle may have been released while the messages ran, for instance through window_forget;
  // the widget is then left alone.
  Slot* again = slot_of(window);
  if (!again) return;
  release_slot(window);
  if (widget) {
    widget->hide();
    // The call may come from inside one of the widget's own event handlers, so hiding happens now
    // and the deletion waits for the event loop.
    widget->deleteLater();
  }
}

bool window_alive(Window window) { return slot_of(window) != nullptr; }

std::string window_class_name(Window window) {
  Slot* s = slot_of(window);
  return s ? s->class_name : std::string();
}

Window window_parent(Window window) {
  QWidget* w = widget_of(window);
  return w && w->parentWidget() ? window_of_widget(w->parentWidget()) : NO_WINDOW;
}

void window_set_data(Window window, void* data) {
  if (Slot* s = slot_of(window)) s->data = data;
}

void* window_data(Window window) {
  Slot* s = slot_of(window);
  return s ? s->data : nullptr;
}

void window_show(Window window) {
  if (QWidget* w = widget_of(window)) {
    // show alone would leave a minimized window minimized.
    if (w->isMinimized()) w->showNormal();
    else w->show();
  }
}

void window_hide(Window window) {
  if (QWidget* w = widget_of(window)) w->hide();
}

bool window_visible(Window window) {
  QWidget* w = widget_of(window);
  return w && w->isVisible();
}

void window_minimize(Window window) {
  if (QWidget* w = widget_of(window)) w->setWindowState(w->windowState() | Qt::WindowMinimized);
}

bool window_minimized(Window window) {
  QWidget* w = widget_of(window);
  return w && (w->windowState() & Qt::WindowMinimized);
}

void window_show_full_screen(Window window) {
  if (QWidget* w = widget_of(window)) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) w->setGeometry(screen->geometry());
    w->showFullScreen();
  }
}

void window_move(Window window, int x, int y, int width, int height) {
  // x and y count from the parent for a child window and from the screen for a top-level one.
  if (QWidget* w = widget_of(window)) w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
}

// Screen coordinates, with right and bottom one past the edge. A top-level window counts with the
// window manager's frame, which a child does not have.
Rect window_rect(Window window) {
  QWidget* w = widget_of(window);
  if (!w) return {};
  if (w->isWindow()) {
    QRect r = w->frameGeometry();
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  QPoint p = w->mapToGlobal(QPoint(0, 0));
  return {p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
}

Rect window_client_rect(Window window) {
  QWidget* w = widget_of(window);
  if (auto* pw = dynamic_cast<ProgramWidget*>(w)) return Rect{0, 0, pw->client_width(), pw->client_height()};
  return w ? Rect{0, 0, w->width(), w->height()} : Rect{};
}

namespace {
QScrollBar* bar_of(Window window, int which) {
  auto* pw = dynamic_cast<ProgramWidget*>(widget_of(window));
  // The test of which keeps other values from reaching past the two entries of bars.
  return pw && (which == SCROLL_VERT || which == SCROLL_HORZ) ? pw->bars[which] : nullptr;
}
ProgramWidget* bar_owner(Window window, int which) {
  auto* pw = dynamic_cast<ProgramWidget*>(widget_of(window));
  return pw && bar_of(window, which) ? pw : nullptr;
}
}  // namespace

// Keeps the position as far as the new range allows: at 900, a range of 0 to 500 moves it to 500.
// The program gets no scroll message for that.
void window_set_scroll_range(Window window, int bar, int min, int max) {
  ProgramWidget* pw = bar_owner(window, bar);
  if (!pw) return;
  // The bar stays in place and is only greyed when there is nothing to
  // scroll, so the client width never changes under a laid-out page.
  ProgramWidget::BarState& st = pw->bar_state[bar];
  int pos = pw->bar_value(bar);
  // std::clamp requires min <= max, so a reversed range shrinks to the single value min.
  if (max < min) max = min;
  pos = std::clamp(pos, min, max);
  // Nothing is waiting and the bar already shows exactly this, so no frame is spent on it.
  if (!st.pending && pw->bars[bar]->minimum() == min && pw->bars[bar]->maximum() == max && pw->bars[bar]->value() == pos)
    return;
  st = {min, max, pos, true};
  pw->pace();
}

void window_set_scroll_pos(Window window, int bar, int pos) {
  ProgramWidget* pw = bar_owner(window, bar);
  if (!pw) return;
  ProgramWidget::BarState& st = pw->bar_state[bar];
  QScrollBar* b = pw->bars[bar];
  // With no change waiting, the bar's own range is the starting point. Otherwise the waiting range
  // counts: if 0 to 900 was just asked for while the bar still ends at 500, position 800 is kept.
  if (!st.pending) {
    if (b->value() == std::clamp(pos, b->minimum(), b->maximum()) && b->sliderPosition() == b->value()) return;
    st = {b->minimum(), b->maximum(), 0, true};
  }
  st.pos = std::clamp(pos, st.min, st.max);
  pw->pace();
}

int window_scroll_pos(Window window, int bar) {
  ProgramWidget* pw = bar_owner(window, bar);
  return pw ? pw->bar_value(bar) : 0;
}

void window_set_scroll_page(Window window, int bar, int page) {
  // The page step goes to the bar at once and does not wait for the next frame.
  if (QScrollBar* b = bar_of(window, bar)) b->setPageStep(std::max(0, page));
}

int window_scroll_page(Window window, int bar) {
  QScrollBar* b = bar_of(window, bar);
  return b ? b->pageStep() : 0;
}

int window_scroll_max(Window window, int bar) {
  ProgramWidget* pw = bar_owner(window, bar);
  if (!pw) return 0;
  // A program that reads back a range it has just set gets that range, even before the bar shows
  // it.
  return pw->bar_state[bar].pending ? pw->bar_state[bar].max : pw->bars[bar]->maximum();
}

bool window_scroll_enabled(Window window, int bar) {
  ProgramWidget* pw = bar_owner(window, bar);
  if (!pw) return false;
  const ProgramWidget::BarState& st = pw->bar_state[bar];
  return st.pending ? st.max > st.min : pw->bars[bar]->isEnabled();
}

bool window_scroll_bar_visible(Window window, int bar) {
  QScrollBar* b = bar_of(window, bar);
  return b && !b->isHidden();
}

// A top-level window is asked first and may clear WP_CHANGE_ORDER to stay where it is. pos lives
// on this stack frame, so the receiver may use the pointer only while it handles the message.
void window_raise(Window window) {
  if (QWidget* w = widget_of(window)) {
    if (w->isWindow()) {
      WindowPos pos{window, WP_CHANGE_ORDER, true};
      send_message(window, MSG_WINDOW_POS_CHANGING, 0, intptr_t(&pos));
      if (!(pos.flags & WP_CHANGE_ORDER)) return;
      to_front_of_order(window);
    }
    w->raise();
  }
}

void window_lower(Window window) {
  if (QWidget* w = widget_of(window)) {
    if (w->isWindow()) to_back_of_order(window);
    w->lower();
  }
}

void window_set_stay_at_bottom(Window window, bool on) {
  QWidget* w = widget_of(window);
  if (!w || !w->isWindow()) return;
  bool visible = w->isVisible();
  w->setWindowFlag(Qt::WindowStaysOnBottomHint, on);
  // Qt hides a window when its flags change, so one that was visible has to be shown again.
  if (visible) w->show();
  if (on) to_back_of_order(window);
}

// A child goes through Qt's own enabling, and changeEvent then reports it. For a top-level window
// only input_disabled changes, so MSG_ENABLE is sent from here, and only on a real change.
void window_enable(Window window, bool enable) {
  Slot* s = slot_of(window);
  if (!s || !s->widget) return;
  if (!s->widget->isWindow()) {
    s->widget->setEnabled(enable);
    return;
  }
  if (s->input_disabled == !enable) return;
  s->input_disabled = !enable;
  send_message(window, MSG_ENABLE, enable ? 1 : 0);
}

bool window_enabled(Window window) {
  Slot* s = slot_of(window);
  if (!s || !s->widget) return false;
  return s->widget->isWindow() ? !s->input_disabled : s->widget->isEnabled();
}

// Looks at the top-level window around the widget, so controls inside a disabled window are
// refused too. It only answers; dropping the input is up to the caller.
bool window_input_refused(const QWidget* widget) {
  if (!widget) return false;
  Slot* s = slot_of(window_of_widget(widget->window()));
  return s && s->input_disabled;
}

void window_set_focus(Window window) {
  if (QWidget* w = widget_of(window)) w->setFocus(Qt::OtherFocusReason);
}

Window window_focus() { return window_of_widget(QApplication::focusWidget()); }

// Works on the top-level window that contains this one and, unlike window_raise, does not ask it
// through MSG_WINDOW_POS_CHANGING.
void window_activate(Window window) {
  if (QWidget* w = widget_of(window)) {
    QWidget* top = w->window();
    Window tw = window_of_widget(top);
    if (tw) to_front_of_order(tw);
    top->raise();
    top->activateWindow();
  }
}

Window window_active() { return window_of_widget(QApplication::activeWindow()); }

void window_set_caption(Window window, const std::string& caption) {
  if (QWidget* w = widget_of(window)) w->setWindowTitle(to_qt(caption));
}

std::string window_caption(Window window) {
  QWidget* w = widget_of(window);
  return w ? from_qt(w->windowTitle()) : std::string();
}

void window_invalidate(Window window, const Rect* rect) {
  QWidget* w = widget_of(window);
  if (!w) return;
  QRect r = rect ? QRect(rect->left, rect->top, rect->width(), rect->height()) : w->rect();
  if (auto* pw = dynamic_cast<ProgramWidget*>(w)) {
    // Shifts from client to widget coordinates and cuts off what lies outside. In a widget 600
    // high with a menu bar 20 high, a null rect ends up as rows 20 to 599, the whole client area.
    r = r.translated(0, pw->top_inset()).intersected(pw->rect());
    if (r.isEmpty()) return;
    pw->dirty += r;
    pw->pace();
    return;
  }
  // Widgets of other kinds have no frame pacing and go straight to Qt.
  w->update(r);
}

void flush_paced_frame(QWidget* widget) {
  if (auto* pw = dynamic_cast<ProgramWidget*>(widget)) pw->flush_frame();
}

// Waiting bar changes and dirty parts are handed over first, because repaint paints before it
// returns and would otherwise show the old state of the bars.
void window_update(Window window) {
  QWidget* w = widget_of(window);
  if (!w) return;
  flush_paced_frame(w);
  w->repaint();
}

void window_set_cursor(int cursor) {
  // While the mouse is captured the cursor is that of the capturing window, wherever the pointer
  // is.
  if (captured) {
    if (QWidget* w = widget_of(captured)) w->setCursor(cursor_shape(cursor));
    return;
  }
  QWidget* under = QApplication::widgetAt(QCursor::pos());
  if (under) under->setCursor(cursor_shape(cursor));
}

namespace {
bool pointer_hidden = false;
}

void platform_hide_pointer(bool hide) {
  // Qt keeps override cursors on a stack, so each one set needs exactly one restore. Returning
  // early when nothing changes keeps the two paired.
  if (hide == pointer_hidden || !QApplication::instance()) return;
  pointer_hidden = hide;
  if (hide) QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
  else QApplication::restoreOverrideCursor();
}

// Another override cursor may lie on top of the blank one, so the cursor in force is checked as
// well as the flag.
bool platform_pointer_hidden() {
  const QCursor* c = QApplication::overrideCursor();
  return pointer_hidden && c && c->shape() == Qt::BlankCursor;
}

void window_capture_mouse(Window window) {
  if (QWidget* w = widget_of(window)) {
    captured = window;
    // The offscreen platform cannot grab and only complains about it.
    if (QGuiApplication::platformName() != "offscreen") w->grabMouse();
  }
}

void window_release_mouse() {
  if (QWidget* w = widget_of(captured); w && QGuiApplication::platformName() != "offscreen") w->releaseMouse();
  captured = NO_WINDOW;
}

// Writes at most max handles, front window first, and returns how many; out must have room for
// them.
int window_top_levels(Window* out, int max) {
  int n = 0;
  for (Window w : z_order) {
    if (n >= max) break;
    if (window_alive(w)) out[n++] = w;
  }
  return n;
}

// Qt counts tooltips and menus as top-level widgets too; they are left out here.
int window_shown_top_level_count() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowType() != Qt::ToolTip && !w->inherits("QMenu")) ++n;
  return n;
}

// The stacking order is searched first, so among several top-level windows of a class the
// frontmost wins. The pass over the slots then finds child windows, in slot order.
Window window_find_by_class(const std::string& class_name) {
  for (Window w : z_order)
    if (window_class_name(w) == class_name) return w;
  for (size_t i = 0; i < window_slots.size(); ++i)
    if (window_slots[i].used && window_slots[i].class_name == class_name) return make_handle(uint32_t(i));
  return NO_WINDOW;
}

// Calls the procedure directly and returns its answer; nothing is queued. A dead handle gives 0,
// which looks like an ordinary answer, so a caller that needs to know asks window_alive.
MsgResult send_message(Window window, uint32_t message, intptr_t a, intptr_t b) {
  Slot* s = slot_of(window);
  if (!s) return 0;
  if (!s->proc) return default_window_proc(window, message, a, b);
  return s->proc(window, message, a, b);
}

// Closing is the only message with an effect here. The 0 for MSG_SET_CURSOR makes enterEvent apply
// the class's cursor.
MsgResult default_window_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  switch (message) {
    case MSG_CLOSE:
      window_destroy(window);
      return 0;
    case MSG_SET_CURSOR:
      return 0;
    default:
      return 0;
  }
}

int screen_width() {
  QScreen* s = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
  // 1024 by 768 is the answer when there is no application or no screen to ask.
  return s ? s->geometry().width() : 1024;
}

int screen_height() {
  QScreen* s = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
  return s ? s->geometry().height() : 768;
}

int system_border_height() {
  return QApplication::instance() ? std::max(1, QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth)) : 1;
}

int caption_height() {
  return QApplication::instance() ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight) : 20;
}

int caption_button_width() {
  return QApplication::instance() ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarButtonSize) : 18;
}

// queryKeyboardModifiers asks for the state of the keys at this moment, not at the last event
// handled.
bool key_ctrl_down() { return QGuiApplication::instance() && (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier); }
bool key_shift_down() { return QGuiApplication::instance() && (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier); }

void beep() {
  if (QApplication::instance()) QApplication::beep();
}

uint32_t modifier_bits(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
  uint32_t bits = 0;
  if (mods & Qt::ShiftModifier) bits |= MOD_SHIFT;
  if (mods & Qt::ControlModifier) bits |= MOD_CTRL;
  if (mods & Qt::AltModifier) bits |= MOD_ALT;
  if (buttons & Qt::LeftButton) bits |= MOD_LBUTTON;
  if (buttons & Qt::RightButton) bits |= MOD_RBUTTON;
  return bits;
}

uint32_t key_code_of(int key) {
  switch (key) {
    case Qt::Key_Backspace: return KEY_BACK;
    // Qt reports Shift+Tab as a key of its own; here it is Tab again, and MOD_SHIFT in the
    // modifier bits tells the two apart.
    case Qt::Key_Tab: case Qt::Key_Backtab: return KEY_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return KEY_RETURN;
    case Qt::Key_Shift: return KEY_SHIFT;
    case Qt::Key_Control: return KEY_CONTROL;
    case Qt::Key_Alt: return KEY_MENU;
    case Qt::Key_Escape: return KEY_ESCAPE;
    case Qt::Key_Space: return KEY_SPACE;
    case Qt::Key_PageUp: return KEY_PRIOR;
    case Qt::Key_PageDown: return KEY_NEXT;
    case Qt::Key_End: return KEY_END;
    case Qt::Key_Home: return KEY_HOME;
    case Qt::Key_Left: return KEY_LEFT;
    case Qt::Key_Up: return KEY_UP;
    case Qt::Key_Right: return KEY_RIGHT;
    case Qt::Key_Down: return KEY_DOWN;
    case Qt::Key_Insert: return KEY_INSERT;
    case Qt::Key_Delete: return KEY_DELETE;
    default:
      // Relies on the function keys following one another in both sets: F3 becomes KEY_F1 + 2.
      if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return KEY_F1 + uint32_t(key - Qt::Key_F1);
      // Qt's values for letters and digits are their ASCII codes, capitals for the letters: the A
      // key gives 65 with or without Shift.
      if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint32_t(key);
      if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint32_t(key);
      // 0 stands for a key without a code; the key handlers then send no key message, though its
      // text may still arrive as MSG_CHAR.
      return 0;
  }
}

QString to_qt(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

std::string from_qt(const QString& text) { return text.toUtf8().toStdString(); }

uint32_t system_colour(int which) {
  QPalette pal = QApplication::instance() ? QApplication::palette() : QPalette();
  QColor c;
  switch (which) {
    case SYSCOLOR_WINDOW: c = QApplication::instance() ? pal.color(QPalette::Base) : QColor(255, 255, 255); break;
    case SYSCOLOR_WINDOW_TEXT: c = QApplication::instance() ? pal.color(QPalette::Text) : QColor(0, 0, 0); break;
    default: c = QApplication::instance() ? pal.color(QPalette::Button) : QColor(192, 192, 192); break;
  }
  // Red is in the lowest byte: pure red gives 0x0000FF and pure blue 0xFF0000.
  return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

uint64_t window_native_id(Window window) {
  QWidget* w = widget_of(window);
  // winId makes Qt create the native window if there is none yet. Children give 0 and are not
  // turned into native windows by asking.
  return w && w->isWindow() ? uint64_t(w->winId()) : 0;
}

namespace {
int horizontal_bar_height() {
  return QApplication::instance() ? QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
}
}  // namespace

int scroll_bar_width() { return horizontal_bar_height(); }
int scroll_bar_height() { return horizontal_bar_height(); }

int frame_border_width() {
  if (!platform_window_manager_decorates()) return 0;
  return QApplication::style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
}

int frame_border_height() { return frame_border_width(); }

int icon_spacing_height() {
  QScreen* s = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
  if (!s) return 0;
  // The height taken up at the bottom of the screen: a panel 40 high there gives 40, a panel at
  // the top gives 0.
  return std::max(0, s->geometry().bottom() - s->availableGeometry().bottom());
}

// A caption of 20 with borders of 4 gives 20 + 2 * 4 = 28; 16 is the least it returns.
int minimum_window_height() { return std::max(16, caption_height() + 2 * frame_border_height()); }

// Leaves out the frame, the menu bar and the scroll bars. A widget that is not a ProgramWidget has
// no such division here, so its whole window_rect is returned.
Rect window_client_screen_rect(Window window) {
  auto* pw = dynamic_cast<ProgramWidget*>(widget_of(window));
  if (!pw) return window_rect(window);
  QPoint p = pw->mapToGlobal(QPoint(0, pw->top_inset()));
  return Rect{p.x(), p.y(), p.x() + pw->client_width(), p.y() + pw->client_height()};
}

void window_move_to(Window window, int x, int y) {
  if (QWidget* w = widget_of(window)) w->move(x, y);
}

void window_set_client_size(Window window, int width, int height) {
  auto* pw = dynamic_cast<ProgramWidget*>(widget_of(window));
  if (!pw) return;
  // What the menu bar and scroll bars take: a widget of 800 by 600 with a client area of 784 by
  // 564 has 16 and 36 extra, so a client size of 400 by 300 needs 416 by 336.
  int extra_w = pw->width() - pw->client_width(), extra_h = pw->height() - pw->client_height();
  pw->resize(std::max(0, width) + extra_w, std::max(0, height) + extra_h);
}

void window_resize_outer(Window window, int width, int height) {
  QWidget* w = widget_of(window);
  if (!w) return;
  QRect frame = w->frameGeometry(), inner = w->geometry();
  // The given size includes the frame, while resize sets the inside: if the frame adds 8 and 30,
  // an outer size of 500 by 400 leaves 492 by 370.
  w->resize(std::max(1, width - (frame.width() - inner.width())), std::max(1, height - (frame.height() - inner.height())));
}

int scroll_code_of_action(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return SCROLL_LINE_DOWN;
    case QAbstractSlider::SliderSingleStepSub: return SCROLL_LINE_UP;
    case QAbstractSlider::SliderPageStepAdd: return SCROLL_PAGE_DOWN;
    case QAbstractSlider::SliderPageStepSub: return SCROLL_PAGE_UP;
    case QAbstractSlider::SliderToMinimum: return SCROLL_TOP;
    case QAbstractSlider::SliderToMaximum: return SCROLL_BOTTOM;
    case QAbstractSlider::SliderMove: return SCROLL_THUMB_TRACK;
    // Actions without a scroll code give -1, and the handler in add_bar ignores them.
    default: return -1;
  }
}
