/*
 * Provides form controls (edits, lists, buttons and drop-downs) behind Window handles, which the
 * `fields` map turns into FieldHost objects. A host first keeps text, items and selection itself
 * and paints a picture; realize then builds the Qt widget, moves the values into it and empties
 * the larger copies. Many field_ functions therefore have two branches, one for the host's values
 * and one for the widget, and flush queued list items before they touch rows. Clicks reach the
 * parent as MSG_COMMAND, and keys go first to the callback given at creation. The platform_
 * functions feed in synthetic keys and clicks.
 */
#include "platform/controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QWindow>
#include <algorithm>
#include <unordered_map>

#include "platform/dialog.h"
#include "platform/qt_internal.h"

// Qt exports these two functions from its GUI library without a public header, so they are
// declared by hand. The parameter types have to match the linked Qt exactly, or the program does
// not link.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace {

constexpr const char* FIELD_CLASS = "#field";

// A radio button that never checks itself: the program decides which
// button of a group is on, and groups may span forms.
class ProgramRadio : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  // The default would check the button on a click. With this left empty the click is still
  // signalled, and the mark changes only through field_set_check.
  void nextCheckState() override {}
};

bool is_list(FieldKind k) { return k == FieldKind::ListBox || k == FieldKind::MultiListBox || k == FieldKind::DropDown; }
bool is_edit(FieldKind k) { return k == FieldKind::Edit || k == FieldKind::PasswordEdit || k == FieldKind::MultiEdit; }
bool is_button(FieldKind k) { return k == FieldKind::CheckBox || k == FieldKind::Radio || k == FieldKind::PushButton; }

// Any of CR LF, LF CR, LF and CR as one CR LF.
std::string crlf_lines(const std::string& text) {
  // Two different break characters in a row count as one break, two equal ones as two: "a\n\rb"
  // becomes "a\r\nb", while "a\n\nb" becomes "a\r\n\r\nb".
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      char other = c == '\r' ? '\n' : '\r';
      if (i + 1 < text.size() && text[i + 1] == other) ++i;
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

QString lines_to_qt(const std::string& text) {
  // Pairs breaks exactly as crlf_lines does, but writes a single LF, the line break Qt's text
  // widgets use.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      char other = c == '\r' ? '\n' : '\r';
      if (i + 1 < text.size() && text[i + 1] == other) ++i;
      out.push_back('\n');
    } else {
      out.push_back(c);
    }
  }
  return to_qt(out);
}

std::string lines_from_qt(const QString& text) {
  // Turns LF back into CR LF, so field_text returns the same form whether or not the widget exists
  // yet.
  std::string plain = from_qt(text);
  std::string out;
  out.reserve(plain.size() + plain.size() / 16);
  for (char c : plain) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

class FieldHost;

// A control is a host window that stands where the control goes. It draws
// a picture of the control until the user comes near it (pointer, focus,
// a click); only then is the toolkit's editing widget made inside it. A
// page with hundreds of controls so costs little more than its text, and
// the values live here until the widget exists.
class FieldHost : public QWidget {
 public:
  FieldHost(QWidget* parent, FieldKind kind, int id, Window parent_window, WindowProc keys, uint32_t bars)
      : QWidget(parent), kind(kind), id(id), parent_window(parent_window), keys(keys), bars(bars) {
    // The host must accept focus by Tab and click itself, since before realize there is no widget
    // that could.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }

  FieldKind kind;
  int id;
  Window parent_window;
  WindowProc keys;
  uint32_t bars;
  Window handle = NO_WINDOW;
  // Null until realize has run. It is a child of the host, so Qt deletes it together with the
  // host.
  QWidget* real = nullptr;

  // The values while there is no widget.
  std::string text;
  // The start value for the widget. Once the widget exists, field_checked asks the widget instead,
  // because the user may have changed it.
  bool checked = false;
  int limit = FIELD_TEXT_LIMIT_MAX;
  QStringList items;
  // Always as long as `items` while there is no widget; field_list_add extends both together.
  std::vector<uint8_t> selected;  // lists: one flag per item
  // -1 means no current item. For a multiple list the flags in `selected` decide, not this index.
  int current = -1;
  int dropdown_rows = 10;
  // Adding rows one by one to a live widget is slow, so they wait here. Code that reads or selects
  // rows calls flush first, or the newest rows would be missing.
  QStringList pending;  // items for a widget that exists, added in one batch

  void flush() {
    if (pending.isEmpty() || !real) return;
    if (auto* l = qobject_cast<QListWidget*>(real)) l->addItems(pending);
    else if (auto* c = qobject_cast<QComboBox*>(real)) c->addItems(pending);
    pending.clear();
  }

  QWidget* realize();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override {
    // Keeps the widget exactly as large as the host, which also lets forward use host coordinates
    // for it.
    if (real) real->setGeometry(rect());
  }
  // Makes the widget as soon as the pointer arrives, so it normally exists before the first click.
  void enterEvent(QEnterEvent*) override { realize(); }
  void focusInEvent(QFocusEvent* event) override {
    QWidget* w = realize();
    // Passes the reason on, so the widget can tell focus by Tab from focus by a click.
    if (w) w->setFocus(event->reason());
  }
  void mousePressEvent(QMouseEvent* event) override { forward(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { forward(event); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { forward(event); }

 private:
  // A press that arrives before the widget exists goes to the host, so it is sent on by hand;
  // otherwise the first click would only create the widget and do nothing more.
  void forward(QMouseEvent* event) {
    QWidget* w = realize();
    if (!w) return;
    // The receiver may be an inner part, such as a scroll bar or the viewport of a list, and the
    // position is converted to that part's own coordinates.
    QWidget* target = w->childAt(event->position().toPoint());
    if (!target) target = w;
    QPointF local = target->mapFrom(this, event->position());
    QMouseEvent copy(event->type(), local, event->globalPosition(), event->button(), event->buttons(),
                     event->modifiers());
    QCoreApplication::sendEvent(target, &copy);
  }
};

struct ListRowMetrics {
  int row = 0, frame = 0;
};
// Rows are as tall as the toolkit draws them, measured once on a probe.
ListRowMetrics list_row_metrics() {
  static ListRowMetrics m;
  if (m.row > 0) return m;
  // This fallback is not stored, so a later call made with the toolkit running still measures the
  // real height.
  if (!QApplication::instance()) return {control_font_metrics().height, 2};
  QListWidget probe;
  probe.setFont(QApplication::font());
  probe.addItem(QStringLiteral("X"));
  m.row = std::max(1, probe.sizeHintForRow(0));
  m.frame = probe.frameWidth();
  return m;
}

// Kept for the whole run: widgets may still go away while the program exits.
std::unordered_map<Window, FieldHost*>& fields = *new std::unordered_map<Window, FieldHost*>;

// Null for a dead handle and for a window that is not a control. The field_ functions depend on
// this test to accept any handle.
FieldHost* host_of(Window control) {
  if (!window_alive(control)) return nullptr;
  auto it = fields.find(control);
  return it == fields.end() ? nullptr : it->second;
}

// The widget of a control, made when it does not exist yet.
template <typename T>
T* real_as(Window control) {
  // Creates the widget and adds the queued items, so the caller sees the complete list. The result
  // is null when the control is of another kind than T.
  FieldHost* h = host_of(control);
  if (!h || !h->realize()) return nullptr;
  h->flush();
  return qobject_cast<T*>(h->real);
}

MsgResult field_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  return default_window_proc(window, message, a, b);
}

void notify_click(FieldHost* h) {
  // The parent may already be gone. The control's id travels in the low 16 bits and the
  // notification code in the high 16, so id 5 gives NOTIFY_CLICKED * 65536 + 5.
  if (window_alive(h->parent_window))
    send_message(h->parent_window, MSG_COMMAND,
                 intptr_t(uint32_t(h->id & 0xFFFF) | (uint32_t(NOTIFY_CLICKED) << 16)), intptr_t(h->handle));
}

// Builds the widget for the kind from the stored values and hands geometry, keys and focus over to
// it. It runs once; later calls return the same widget, so callers may use it freely.
QWidget* FieldHost::realize() {
  if (real) return real;
  QWidget* w = nullptr;
  switch (kind) {
    case FieldKind::Edit:
    case FieldKind::PasswordEdit: {
      auto* e = new QLineEdit(this);
      if (kind == FieldKind::PasswordEdit) e->setEchoMode(QLineEdit::Password);
      // Set before the text, so a stored text that is too long is cut to the limit.
      e->setMaxLength(limit);
      e->setText(to_qt(text));
      // Setting the text leaves the cursor at its end; moving it back shows the start of a long
      // value, as the painted picture did.
      e->setCursorPosition(0);
      w = e;
      break;
    }
    case FieldKind::MultiEdit: {
      auto* e = new QPlainTextEdit(this);
      // A horizontal bar makes sense only for lines that are not wrapped, so the same bit switches
      // wrapping off.
      e->setLineWrapMode((bars & FIELD_HSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
      e->setVerticalScrollBarPolicy((bars & FIELD_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
      e->setHorizontalScrollBarPolicy((bars & FIELD_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      e->setTabChangesFocus(false);
      e->setPlainText(lines_to_qt(text));
      w = e;
      break;
    }
    case FieldKind::CheckBox:
      w = new QCheckBox(this);
      break;
    case FieldKind::Radio: {
      auto* r = new ProgramRadio(this);
      // Qt would otherwise uncheck the other radio buttons of the same parent on its own.
      r->setAutoExclusive(false);
      w = r;
      break;
    }
    case FieldKind::PushButton: {
      auto* b = new QPushButton(to_qt(text), this);
      // Stops the button from becoming the one that Enter presses when it sits in a dialog.
      b->setAutoDefault(false);
      w = b;
      break;
    }
    case FieldKind::ListBox:
    case FieldKind::MultiListBox: {
      auto* l = new QListWidget(this);
      l->setSelectionMode(kind == FieldKind::MultiListBox ? QAbstractItemView::ExtendedSelection
                                                          : QAbstractItemView::SingleSelection);
      l->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      // Lets Qt measure one row instead of all of them, which matters for long lists.
      l->setUniformItemSizes(true);
      l->addItems(items);
      for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i]) l->item(int(i))->setSelected(true);
      // Replaces whatever the flags above selected, so a single list ends up with one selected
      // row.
      if (kind == FieldKind::ListBox && current >= 0) l->setCurrentRow(current, QItemSelectionModel::ClearAndSelect);
      w = l;
      break;
    }
    case FieldKind::DropDown: {
      auto* c = new QComboBox(this);
      c->setEditable(false);
      c->setMaxVisibleItems(dropdown_rows);
      c->addItems(items);
      // Has to follow addItems, because a QComboBox selects its first item when items are added to
      // an empty box. An index of -1 then leaves it with no choice.
      c->setCurrentIndex(current);
      w = c;
      break;
    }
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // Comes before setChecked, which Qt ignores on a button that is not checkable.
    b->setCheckable(kind != FieldKind::PushButton);
    b->setChecked(checked);
    QObject::connect(b, &QAbstractButton::clicked, this, [this] { notify_click(this); });
  }
  // The widget owns these values from here on. Readers must go to the widget once `real` is set,
  // as the copies are empty.
  items.clear();
  selected.clear();
  text.clear();
  real = w;
  w->setGeometry(rect());
  w->installEventFilter(this);
  // From now on focus given to the host goes straight to the widget, without passing through
  // focusInEvent.
  setFocusProxy(w);
  w->show();
  return w;
}

// Shows each key press and release to the `keys` callback before the widget gets it. Returning
// true swallows the event, false lets the widget handle it.
bool FieldHost::eventFilter(QObject* object, QEvent* event) {
  if (object != real || !keys) return false;
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* key_event = static_cast<QKeyEvent*>(event);
  uint32_t code = key_code_of(key_event->key());
  // A key without a code of the program's own is left to the widget.
  if (!code) return false;
  uint32_t mods = modifier_bits(key_event->modifiers(), QGuiApplication::mouseButtons());
  // Qt reports Shift+Tab as a key of its own, so the Shift bit is added here to make it look like
  // Tab with Shift.
  if (key_event->key() == Qt::Key_Backtab) mods |= MOD_SHIFT;
  // Copied because the callback may destroy this control, and the result is then judged by the
  // handle alone.
  Window self = handle;
  uint32_t message = event->type() == QEvent::KeyPress ? MSG_KEY_DOWN : MSG_KEY_UP;
  MsgResult eaten = keys(self, message, intptr_t(code), intptr_t(mods));
  // When the control went away during the callback the event also counts as handled, so the dying
  // widget does not act on it.
  return eaten != 0 || !window_alive(self);
}

// The picture of a control that has no widget yet, drawn as the toolkit
// draws the widget at rest. What does not depend on the values (frames,
// scroll bars, whole buttons and boxes) comes from a picture cache, as
// pages repeat the same few controls many times.
void FieldHost::paintEvent(QPaintEvent*) {
  if (real) return;
  QPainter p(this);
  QStyle* s = style();
  const QRect r = rect();
  if (r.isEmpty()) return;
  // Boxed controls cache only frame, background and bars and draw their values fresh each time;
  // the others are cached whole, label and mark included.
  const bool boxed = is_edit(kind) || kind == FieldKind::ListBox || kind == FieldKind::MultiListBox;
  const int frame_width = s->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  // A list always reserves room for the bar, because realize gives it one that is always on.
  const bool vertical = is_list(kind) || (kind == FieldKind::MultiEdit && (bars & FIELD_VSCROLL));
  const bool horizontal = kind == FieldKind::MultiEdit && (bars & FIELD_HSCROLL);
  const int extent = s->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);

  // Everything but the values of an edit or list; the whole of the rest.
  auto draw_fixed = [&](QPainter& q) {
    if (boxed) {
      QStyleOptionFrame frame;
      frame.initFrom(this);
      // The picture is shared by all controls with the same key, so the focus or hover state of
      // one of them must not get into it.
      frame.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
      frame.rect = r;
      frame.lineWidth = frame_width;
      frame.state |= QStyle::State_Sunken;
      q.fillRect(r, palette().base());
      s->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &q, this);
      QRect body = r.adjusted(frame_width, frame_width, -frame_width, -frame_width);
      auto draw_bar = [&](Qt::Orientation orientation, const QRect& where) {
        QStyleOptionSlider bar;
        bar.initFrom(this);
        bar.rect = QRect(QPoint(0, 0), where.size());
        bar.subControls = QStyle::SC_All;
        bar.activeSubControls = QStyle::SC_None;
        bar.orientation = orientation;
        // An empty range gives a bar with nothing to scroll, the look of a widget at rest.
        bar.minimum = bar.maximum = bar.sliderPosition = bar.sliderValue = 0;
        bar.pageStep = 1;
        if (orientation == Qt::Horizontal) bar.state |= QStyle::State_Horizontal;
        // The style draws the parts of a bar from its own origin.
        q.save();
        q.translate(where.topLeft());
        s->drawComplexControl(QStyle::CC_ScrollBar, &bar, &q, this);
        q.restore();
      };
      // QRect's right() is the last pixel inside, hence the + 1: with a body from 1 to 100 and a
      // bar 15 wide, the bar covers 86 to 100. With both bars present each one is shorter by
      // `extent`, which leaves the corner free.
      if (vertical)
        draw_bar(Qt::Vertical,
                 QRect(body.right() - extent + 1, body.top(), extent, body.height() - (horizontal ? extent : 0)));
      if (horizontal)
        draw_bar(Qt::Horizontal,
                 QRect(body.left(), body.bottom() - extent + 1, body.width() - (vertical ? extent : 0), extent));
      return;
    }
    switch (kind) {
      case FieldKind::CheckBox:
      case FieldKind::Radio: {
        QStyleOptionButton o;
        o.initFrom(this);
        o.rect = r;
        o.state |= checked ? QStyle::State_On : QStyle::State_Off;
        s->drawPrimitive(kind == FieldKind::CheckBox ? QStyle::PE_IndicatorCheckBox : QStyle::PE_IndicatorRadioButton,
                         &o, &q, this);
        break;
      }
      case FieldKind::PushButton: {
        QStyleOptionButton o;
        o.initFrom(this);
        o.rect = r;
        o.text = to_qt(text);
        o.state |= QStyle::State_Raised;
        s->drawControl(QStyle::CE_PushButton, &o, &q, this);
        break;
      }
      case FieldKind::DropDown: {
        QStyleOptionComboBox o;
        o.initFrom(this);
        o.rect = r;
        o.editable = false;
        // No valid current item means an empty label.
        o.currentText = current >= 0 && current < items.size() ? items.at(current) : QString();
        s->drawComplexControl(QStyle::CC_ComboBox, &o, &q, this);
        s->drawControl(QStyle::CE_ComboBoxLabel, &o, &q, this);
        break;
      }
      default:
        break;
    }
  };

  // Kind, size, bars and enabled state pick the picture of a boxed control. For the others check
  // state and label are added below, so two buttons of equal size with different labels do not
  // share a picture.
  QString key = QStringLiteral("tarvo-field:%1:%2x%3:%4:%5").arg(int(kind)).arg(r.width()).arg(r.height()).arg(bars).arg(isEnabled());
  if (!boxed) {
    key += QStringLiteral(":%1:").arg(checked);
    key += kind == FieldKind::DropDown ? (current >= 0 && current < items.size() ? items.at(current) : QString())
                                       : to_qt(text);
  }
  QPixmap picture;
  if (!QPixmapCache::find(key, &picture)) {
    const qreal ratio = devicePixelRatioF();
    // The pixmap is made in device pixels but painted in logical ones: a 20 by 20 control at ratio
    // 2 gets 40 by 40 pixels.
    picture = QPixmap(r.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter q(&picture);
    draw_fixed(q);
    // The painter has to let go of the pixmap before it is stored in the cache.
    q.end();
    QPixmapCache::insert(key, picture);
  }
  p.drawPixmap(0, 0, picture);
  if (!boxed) return;

  // Leaves 2 pixels between frame and text. Where a bar is drawn, the edge is moved to the pixel
  // just before it, so text cannot run over the bar.
  QRect inner = r.adjusted(frame_width + 2, frame_width + 2, -frame_width - 2, -frame_width - 2);
  if (vertical) inner.setRight(r.right() - frame_width - extent);
  if (horizontal) inner.setBottom(r.bottom() - frame_width - extent);
  p.setClipRect(inner);
  p.setPen(palette().text().color());
  QFontMetrics fm(font());
  // An estimate of how many characters fit, with two to spare: a width of 100 and an average of 7
  // give 14 + 2 = 16. The max avoids a division by zero.
  size_t columns = size_t(inner.width() / std::max(1, fm.averageCharWidth()) + 2);
  if (is_list(kind)) {
    // Rows where the toolkit's list will put them once it is made.
    const int row = list_row_metrics().row;
    int y = r.top() + frame_width;
    // Stops at the first row below the box, so the cost does not grow with the length of the list.
    for (int i = 0; i < items.size() && y < inner.bottom(); ++i, y += row) {
      QRect line(inner.left(), y, inner.width(), row);
      bool on = size_t(i) < selected.size() && selected[size_t(i)];
      // A single list shows its current item; only a multiple list uses the flags.
      if (kind == FieldKind::ListBox) on = i == current;
      if (on) {
        p.fillRect(line, palette().highlight());
        p.setPen(palette().highlightedText().color());
      }
      p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, items.at(i));
      if (on) p.setPen(palette().text().color());
    }
  } else if (kind == FieldKind::MultiEdit) {
    // Only what fits is drawn: a text area may hold megabytes.
    int y = inner.top();
    // With "a\r\nb" the first pass draws "a" and moves `at` from 0 to 3, past both break
    // characters; the second draws "b" and sets `at` to 5, beyond the size of 4, which ends the
    // loop. The <= allows for the empty last line after a final break.
    for (size_t at = 0; at <= text.size() && y < inner.bottom(); y += fm.height()) {
      size_t end = text.find_first_of("\r\n", at);
      if (end == std::string::npos) end = text.size();
      p.drawText(QRect(inner.left(), y, inner.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 to_qt(text.substr(at, std::min(end - at, columns))));
      at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
  } else {
    QString shown = to_qt(text.substr(0, columns));
    // Draws the style's own mask character once per character, so the password never appears in
    // the picture.
    if (kind == FieldKind::PasswordEdit)
      shown = QString(shown.size(), QChar(s->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, this)));
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
}

// Translates the program's key codes to Qt's. 0 means there is no counterpart, and
// platform_press_key then sends nothing.
int qt_key_of(uint32_t key) {
  switch (key) {
    case KEY_BACK: return Qt::Key_Backspace;
    case KEY_TAB: return Qt::Key_Tab;
    case KEY_RETURN: return Qt::Key_Return;
    case KEY_SHIFT: return Qt::Key_Shift;
    case KEY_CONTROL: return Qt::Key_Control;
    case KEY_MENU: return Qt::Key_Alt;
    case KEY_ESCAPE: return Qt::Key_Escape;
    case KEY_SPACE: return Qt::Key_Space;
    case KEY_PRIOR: return Qt::Key_PageUp;
    case KEY_NEXT: return Qt::Key_PageDown;
    case KEY_END: return Qt::Key_End;
    case KEY_HOME: return Qt::Key_Home;
    case KEY_LEFT: return Qt::Key_Left;
    case KEY_UP: return Qt::Key_Up;
    case KEY_RIGHT: return Qt::Key_Right;
    case KEY_DOWN: return Qt::Key_Down;
    case KEY_INSERT: return Qt::Key_Insert;
    case KEY_DELETE: return Qt::Key_Delete;
    default:
      // The twelve function keys are consecutive in both sets, so KEY_F1 + 4 becomes Key_F5.
      if (key >= KEY_F1 && key < KEY_F1 + 12) return Qt::Key_F1 + int(key - KEY_F1);
      // Qt uses the same values as ASCII for capital letters and digits.
      if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return int(key);
      return 0;
  }
}

// Picks the window that receives synthetic keys: the top-level window of the target, else the one
// with focus, else the first one open. Null when there is none.
QWindow* key_window(Window target) {
  QWindow* window = nullptr;
  if (QWidget* w = widget_of(target)) window = w->window()->windowHandle();
  if (!window) window = QGuiApplication::focusWindow();
  if (!window) {
    const auto all = QGuiApplication::topLevelWindows();
    if (!all.isEmpty()) window = all.first();
  }
  return window;
}

void deliver(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
  qt_handleKeyEvent(window, type, key, mods, text);
  // Handles the results of this key at once, so the next key meets the focus and widgets it left
  // behind.
  QCoreApplication::processEvents();
}

}  // namespace

// Creates only the host; the Qt widget follows when it is needed. NO_WINDOW is returned when the
// parent has no widget, the toolkit is not running or no handle could be had.
Window field_create(Window parent, FieldKind kind, int id, const std::string& text, WindowProc keys,
                    uint32_t scroll_bars) {
  QWidget* parent_widget = widget_of(parent);
  if (!parent_widget || !QApplication::instance()) return NO_WINDOW;
  // A child made after its parent was shown stays hidden until shown.
  auto* host = new FieldHost(parent_widget, kind, id, parent, keys, scroll_bars);
  // An explicit hide keeps the control hidden when the parent is shown later; Qt would otherwise
  // show it along with the parent.
  if (!parent_widget->isVisible()) host->hide();
  host->setGeometry(0, 0, 0, 0);
  Window handle = window_adopt(host, field_proc, FIELD_CLASS);
  if (!handle) {
    delete host;
    return NO_WINDOW;
  }
  host->handle = handle;
  host->text = text;
  // The host's own copy is returned by field_text until the widget exists, so its breaks are made
  // uniform now.
  if (kind == FieldKind::MultiEdit) host->text = crlf_lines(text);
  fields[handle] = host;
  // The view may go first and take its children with it.
  QObject::connect(host, &QObject::destroyed, [handle] {
    // erase returns 0 when field_destroy has already removed the entry, so the handle is forgotten
    // only once whichever way the host goes.
    if (fields.erase(handle) && window_alive(handle)) window_forget(handle);
  });
  return handle;
}

// The handle dies at once, while the host object lives until control returns to the event loop.
void field_destroy(Window control) {
  FieldHost* host = host_of(control);
  if (!host) return;
  // Removed before the host is deleted, so the destroyed handler finds nothing left to do.
  fields.erase(control);
  window_forget(control);
  // The host still exists for a while; without its callback it can no longer report keys for a
  // dead handle.
  host->keys = nullptr;
  if (host->isVisible()) host->hide();
  // Later, so a control can go away from inside its own key or click.
  host->deleteLater();
}

bool field_is_control(Window control) { return host_of(control) != nullptr; }

int field_id(Window control) {
  FieldHost* h = host_of(control);
  return h ? h->id : 0;
}

bool field_realized(Window control) {
  FieldHost* h = host_of(control);
  return h && h->real;
}

Window field_focus() {
  // The focus is often on an inner part, such as the viewport of a list, so the search climbs the
  // parents until it meets a host. Without one, the program's own idea of the focus is returned.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (auto* h = dynamic_cast<FieldHost*>(w)) return window_alive(h->handle) ? h->handle : NO_WINDOW;
  return window_focus();
}

void field_show_many(const std::vector<Window>& controls, bool show) {
  if (!QApplication::instance()) return;
  // Showing a child makes the toolkit look for the widget under the
  // pointer each time, which is slow for many children; no look is taken
  // while the pointer is grabbed, and one look follows the pointer's
  // next move anyway.
  QWidget* grabbed = nullptr;
  // Each new widget waits for its polish in the toolkit's queue, and every
  // show looks through that queue: polish them all first.
  if (show) QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
  // An existing grab is left alone; taking it over and releasing it below would end it for its
  // owner.
  if (show && !QWidget::mouseGrabber()) {
    for (Window c : controls) {
      FieldHost* h = host_of(c);
      // Qt can grab the mouse only for a visible widget, so the first control with a visible
      // parent supplies it.
      if (h && h->parentWidget() && h->parentWidget()->isVisible()) {
        grabbed = h->parentWidget();
        break;
      }
    }
    if (grabbed) grabbed->grabMouse();
  }
  for (Window c : controls) {
    FieldHost* h = host_of(c);
    if (!h) continue;
    if (show) h->show();
    else h->hide();
  }
  if (grabbed) grabbed->releaseMouse();
}

// Before the widget exists the text is stored in the form realize expects, CR LF for a text area
// and cut to the limit for a one-line edit, and the picture is repainted.
void field_set_text(Window control, const std::string& text) {
  FieldHost* h = host_of(control);
  if (!h) return;
  if (!h->real) {
    if (h->kind == FieldKind::MultiEdit) h->text = crlf_lines(text);
    else if (h->kind == FieldKind::Edit || h->kind == FieldKind::PasswordEdit)
      h->text = text.substr(0, size_t(h->limit));
    else h->text = text;
    h->update();
    return;
  }
  if (auto* e = qobject_cast<QLineEdit*>(h->real)) {
    e->setText(to_qt(text));
    // Shows the start of the new text, as realize does.
    e->setCursorPosition(0);
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(h->real)) {
    m->setPlainText(lines_to_qt(text));
  } else if (auto* b = qobject_cast<QAbstractButton*>(h->real)) {
    b->setText(to_qt(text));
  }
}

std::string field_text(Window control) {
  FieldHost* h = host_of(control);
  if (!h) return std::string();
  if (!h->real) {
    // A drop-down has the text of its current item; the other lists have no text of their own and
    // give an empty string.
    if (h->kind == FieldKind::DropDown)
      return h->current >= 0 && h->current < h->items.size() ? from_qt(h->items.at(h->current)) : std::string();
    return is_list(h->kind) ? std::string() : h->text;
  }
  h->flush();
  if (auto* e = qobject_cast<QLineEdit*>(h->real)) return from_qt(e->text());
  if (auto* m = qobject_cast<QPlainTextEdit*>(h->real)) return lines_from_qt(m->toPlainText());
  if (auto* b = qobject_cast<QAbstractButton*>(h->real)) return from_qt(b->text());
  if (auto* c = qobject_cast<QComboBox*>(h->real)) return from_qt(c->currentText());
  return std::string();
}

void field_set_limit(Window control, int characters) {
  FieldHost* h = host_of(control);
  if (!h || !is_edit(h->kind)) return;
  // Zero, a negative number or one that is too large means the maximum, so the stored limit is
  // always from 1 to FIELD_TEXT_LIMIT_MAX.
  h->limit = characters > 0 && characters < FIELD_TEXT_LIMIT_MAX ? characters : FIELD_TEXT_LIMIT_MAX;
  // qobject_cast of a null pointer gives null, so this branch is skipped while there is no widget,
  // and the stored text is shortened below instead.
  if (auto* e = qobject_cast<QLineEdit*>(h->real)) e->setMaxLength(h->limit);
  else if (!h->real && h->kind != FieldKind::MultiEdit && h->text.size() > size_t(h->limit)) h->text.resize(size_t(h->limit));
}

void field_set_check(Window control, bool checked) {
  FieldHost* h = host_of(control);
  if (!h || !is_button(h->kind)) return;
  h->checked = checked;
  // setChecked does not raise the clicked signal, so a change made by the program does not come
  // back to the parent as MSG_COMMAND.
  if (auto* b = qobject_cast<QAbstractButton*>(h->real)) b->setChecked(checked);
  else h->update();
}

bool field_checked(Window control) {
  FieldHost* h = host_of(control);
  if (!h) return false;
  if (auto* b = qobject_cast<QAbstractButton*>(h->real)) return b->isChecked();
  return h->checked;
}

// Returns the index of the new item, or -1 when the control is not a list: added to a list of
// three, the item gets 3.
int field_list_add(Window control, const std::string& text) {
  FieldHost* h = host_of(control);
  if (!h || !is_list(h->kind)) return -1;
  if (h->real) {
    h->pending.append(to_qt(text));
  } else {
    h->items.append(to_qt(text));
    h->selected.push_back(0);
  }
  return field_list_count(control) - 1;
}

int field_list_count(Window control) {
  FieldHost* h = host_of(control);
  if (!h) return 0;
  if (!h->real) return int(h->items.size());
  // Queued items are counted without a flush, so field_list_add can ask for the count after each
  // item and the batch still stays together.
  int pending = int(h->pending.size());
  if (auto* l = qobject_cast<QListWidget*>(h->real)) return l->count() + pending;
  if (auto* c = qobject_cast<QComboBox*>(h->real)) return c->count() + pending;
  return 0;
}

std::string field_list_text(Window control, int index) {
  FieldHost* h = host_of(control);
  if (!h) return std::string();
  if (!h->real) return index >= 0 && index < h->items.size() ? from_qt(h->items.at(index)) : std::string();
  h->flush();
  if (auto* l = qobject_cast<QListWidget*>(h->real)) {
    // QListWidget returns null for an index out of range, which gives an empty text.
    QListWidgetItem* item = l->item(index);
    return item ? from_qt(item->text()) : std::string();
  }
  if (auto* c = qobject_cast<QComboBox*>(h->real))
    return index >= 0 && index < c->count() ? from_qt(c->itemText(index)) : std::string();
  return std::string();
}

void field_list_set_current(Window control, int index) {
  FieldHost* h = host_of(control);
  if (!h || !is_list(h->kind)) return;
  if (!h->real) {
    bool in_range = index >= 0 && index < h->items.size();
    // A multiple list keeps its other flags, so setting the current item there adds to the
    // selection; in the other lists it replaces it.
    if (h->kind != FieldKind::MultiListBox) std::fill(h->selected.begin(), h->selected.end(), 0);
    h->current = in_range ? index : -1;
    if (in_range) h->selected[size_t(index)] = 1;
    h->update();
    return;
  }
  h->flush();
  if (auto* l = qobject_cast<QListWidget*>(h->real)) {
    if (index < 0 || index >= l->count()) {
      l->clearSelection();
      return;
    }
    // The Select command alone leaves older rows selected, so a single list is cleared first.
    if (l->selectionMode() == QAbstractItemView::SingleSelection) l->clearSelection();
    l->setCurrentRow(index, QItemSelectionModel::Select);
  } else if (auto* c = qobject_cast<QComboBox*>(h->real)) {
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
  }
}

int field_list_current(Window control) {
  FieldHost* h = host_of(control);
  if (!h) return -1;
  if (!h->real) {
    if (h->kind != FieldKind::MultiListBox) return h->current;
    // A multiple list reports its lowest selected index while there is no widget.
    for (size_t i = 0; i < h->selected.size(); ++i)
      if (h->selected[i]) return int(i);
    return -1;
  }
  h->flush();
  if (auto* l = qobject_cast<QListWidget*>(h->real)) {
    int row = l->currentRow();
    // In Qt the current row can be unselected, for instance after its selection was cleared, so it
    // counts only when it is selected too. Otherwise a selected row is looked for.
    if (row >= 0 && l->item(row)->isSelected()) return row;
    const auto chosen = l->selectedItems();
    return chosen.isEmpty() ? -1 : l->row(chosen.first());
  }
  if (auto* c = qobject_cast<QComboBox*>(h->real)) return c->currentIndex();
  return -1;
}

void field_list_set_selected(Window control, int index, bool selected) {
  FieldHost* h = host_of(control);
  if (!h || !is_list(h->kind)) return;
  if (h->kind != FieldKind::MultiListBox) {
    // In a list with one choice, selecting means becoming current. Deselecting acts only on the
    // row that is chosen now; for any other row nothing changes.
    if (selected) field_list_set_current(control, index);
    else if (index == field_list_current(control)) field_list_set_current(control, -1);
    return;
  }
  if (!h->real) {
    if (index >= 0 && size_t(index) < h->selected.size()) h->selected[size_t(index)] = selected ? 1 : 0;
    h->update();
    return;
  }
  h->flush();
  if (auto* l = qobject_cast<QListWidget*>(h->real))
    if (QListWidgetItem* item = l->item(index)) item->setSelected(selected);
}

bool field_list_selected(Window control, int index) {
  FieldHost* h = host_of(control);
  if (!h) return false;
  // The test for a negative index is needed because -1 also stands for "no current item" and would
  // compare equal.
  if (h->kind != FieldKind::MultiListBox) return index >= 0 && field_list_current(control) == index;
  if (!h->real) return index >= 0 && size_t(index) < h->selected.size() && h->selected[size_t(index)];
  h->flush();
  auto* l = qobject_cast<QListWidget*>(h->real);
  QListWidgetItem* item = l ? l->item(index) : nullptr;
  return item && item->isSelected();
}

std::vector<int> field_list_selection(Window control) {
  std::vector<int> out;
  FieldHost* h = host_of(control);
  if (!h) return out;
  if (h->kind != FieldKind::MultiListBox) {
    int current = field_list_current(control);
    if (current >= 0) out.push_back(current);
    return out;
  }
  if (!h->real) {
    for (size_t i = 0; i < h->selected.size(); ++i)
      if (h->selected[i]) out.push_back(int(i));
    return out;
  }
  h->flush();
  if (auto* l = qobject_cast<QListWidget*>(h->real)) {
    const auto indexes = l->selectionModel()->selectedIndexes();
    for (const QModelIndex& i : indexes) out.push_back(i.row());
    // Qt does not promise row order here: rows picked as 5 and then 2 are returned as 2, 5, the
    // order the branch without a widget gives anyway.
    std::sort(out.begin(), out.end());
  }
  return out;
}

void field_list_clear_selection(Window control) {
  FieldHost* h = host_of(control);
  if (!h || !is_list(h->kind)) return;
  if (!h->real) {
    std::fill(h->selected.begin(), h->selected.end(), 0);
    // Flags and index are reset together, because single lists are read by the index and multiple
    // ones by the flags.
    h->current = -1;
    h->update();
    return;
  }
  h->flush();
  if (auto* l = qobject_cast<QListWidget*>(h->real)) l->clearSelection();
  else if (auto* c = qobject_cast<QComboBox*>(h->real)) c->setCurrentIndex(-1);
}

void field_set_dropdown_rows(Window control, int rows) {
  FieldHost* h = host_of(control);
  if (!h || h->kind != FieldKind::DropDown) return;
  // At least one row. The number is also kept in the host, so realize can apply it to a widget
  // made later.
  h->dropdown_rows = std::max(1, rows);
  if (auto* c = qobject_cast<QComboBox*>(h->real)) c->setMaxVisibleItems(h->dropdown_rows);
}

void field_open_dropdown(Window control) {
  // Only the widget can open a popup, so it is created here if necessary. Closing, and asking
  // whether it is open, never create it.
  if (auto* c = real_as<QComboBox>(control)) c->showPopup();
}

void field_close_dropdown(Window control) {
  FieldHost* h = host_of(control);
  if (auto* c = h ? qobject_cast<QComboBox*>(h->real) : nullptr) c->hidePopup();
}

bool field_dropdown_open(Window control) {
  FieldHost* h = host_of(control);
  auto* c = h ? qobject_cast<QComboBox*>(h->real) : nullptr;
  return c && c->view() && c->view()->isVisible();
}

FontMetrics control_font_metrics() {
  FontMetrics m;
  // Fixed sizes for a run without the toolkit, so layout code still gets usable, repeatable
  // numbers.
  if (!QApplication::instance()) {
    m.ascent = 13;
    m.descent = 3;
    m.height = 16;
    m.average_width = 7;
    return m;
  }
  QFontMetrics qm(QApplication::font());
  m.ascent = qm.ascent();
  m.descent = qm.descent();
  m.height = qm.height();
  m.average_width = qm.averageCharWidth();
  m.external_leading = qm.leading();
  return m;
}

int32_t control_text_width(const std::string& text) {
  // 7 is the average width control_font_metrics gives in the same situation: "abc" measures 21.
  if (!QApplication::instance()) return int32_t(text.size()) * 7;
  return QFontMetrics(QApplication::font()).horizontalAdvance(to_qt(text));
}

GlyphSize check_box_glyph_size() {
  if (!QApplication::instance()) return {13, 13};
  QStyle* style = QApplication::style();
  return {style->pixelMetric(QStyle::PM_IndicatorWidth), style->pixelMetric(QStyle::PM_IndicatorHeight)};
}


int32_t list_box_height(int rows) {
  ListRowMetrics m = list_row_metrics();
  // At least one row, plus the frame above and below. With the sizes used when no toolkit runs,
  // row 16 and frame 2, four rows need 4 * 16 + 2 * 2 = 68.
  return std::max(1, rows) * m.row + 2 * m.frame;
}

int field_list_rows_in_view(Window control) {
  auto* l = real_as<QListWidget>(control);
  if (!l) return 0;
  QRect view = l->viewport()->rect();
  int n = 0;
  for (int i = 0; i < l->count(); ++i)
    if (view.contains(l->visualItemRect(l->item(i)))) ++n;
  return n;
}

// Measured once on a probe and kept. The value for a run without the toolkit, 16 + 8 = 24, is not
// kept, so a later call can still measure.
int32_t dropdown_closed_height() {
  static int32_t height = 0;
  if (height > 0) return height;
  if (!QApplication::instance()) return control_font_metrics().height + 8;
  QComboBox probe;
  probe.addItem(QStringLiteral("X"));
  height = probe.sizeHint().height();
  return height;
}

void platform_press_key(uint32_t key, uint32_t modifiers, Window target) {
  if (!QGuiApplication::instance()) return;
  QWindow* window = key_window(target);
  if (!window) return;
  Qt::KeyboardModifiers mods;
  if (modifiers & MOD_SHIFT) mods |= Qt::ShiftModifier;
  if (modifiers & MOD_CTRL) mods |= Qt::ControlModifier;
  if (modifiers & MOD_ALT) mods |= Qt::AltModifier;
  // Keys are translated before anything is sent, so an unknown key does not leave a lone Shift
  // press behind.
  int qt_key = qt_key_of(key);
  if (!qt_key) return;
  // A keyboard sends Shift+Tab as a back-tab.
  if (qt_key == Qt::Key_Tab && (modifiers & MOD_SHIFT)) qt_key = Qt::Key_Backtab;
  // Edits insert the text of an event, not its key, so the keys that stand for a character carry
  // it along. Letters and digits sent this way have no text; platform_type_text is the way to type
  // them.
  QString text;
  if (qt_key == Qt::Key_Return) text = QStringLiteral("\r");
  else if (qt_key == Qt::Key_Tab) text = QStringLiteral("\t");
  else if (qt_key == Qt::Key_Space) text = QStringLiteral(" ");
  else if (qt_key == Qt::Key_Escape) text = QString(QChar(27));
  // Shift is sent as a key of its own around the actual one, as on a keyboard, so a key callback
  // sees it go down and up.
  if (modifiers & MOD_SHIFT) deliver(window, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  deliver(window, QEvent::KeyPress, qt_key, mods, text);
  deliver(window, QEvent::KeyRelease, qt_key, mods, text);
  if (modifiers & MOD_SHIFT) deliver(window, QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
}

void platform_type_text(const std::string& text, Window target) {
  if (!QGuiApplication::instance()) return;
  QWindow* window = key_window(target);
  if (!window) return;
  // One key per character of the UTF-8 text.
  for (char32_t c : to_qt(text).toUcs4()) {
    QString one = QString::fromUcs4(&c, 1);
    // Qt names letter keys by their capitals, so "a" is sent as key A with the text "a". A
    // character that needs two UTF-16 units has no key code and is carried by its text alone.
    int key = one.size() == 1 ? one.at(0).toUpper().unicode() : 0;
    if (c == '\r' || c == '\n') key = Qt::Key_Return;
    deliver(window, QEvent::KeyPress, key, Qt::NoModifier, one);
    deliver(window, QEvent::KeyRelease, key, Qt::NoModifier, one);
  }
}

void platform_click_control(Window control) {
  FieldHost* h = host_of(control);
  if (!h || !h->realize()) return;
  // click() raises the same signal as a user's click, so the parent is notified. Other kinds only
  // receive the focus.
  if (auto* b = qobject_cast<QAbstractButton*>(h->real)) b->click();
  else h->real->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
}

void platform_click_at(Window window, int x, int y) {
  QWidget* w = widget_of(window);
  // The events are addressed to the top-level native window, which exists only once the window has
  // been created on screen.
  if (!w || !w->window()->windowHandle()) return;
  QWindow* top = w->window()->windowHandle();
  // x and y are relative to the given window; the position is converted once for the top-level
  // window and once for the screen.
  QPoint local = w->mapTo(w->window(), QPoint(x, y));
  QPoint global = w->mapToGlobal(QPoint(x, y));
  static int timestamp = 0;
  // The pointer arrives first, as it does with a real mouse.
  qt_handleMouseEvent(top, local, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, Qt::NoModifier, ++timestamp);
  // Lets the enter event caused by the move run first, so a control under the pointer has made its
  // widget before the press arrives.
  QCoreApplication::processEvents();
  qt_handleMouseEvent(top, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
                      ++timestamp);
  QCoreApplication::processEvents();
  // The held buttons are already empty on release, while the changed button is still the left one,
  // as Qt reports a real release.
  qt_handleMouseEvent(top, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                      ++timestamp);
  QCoreApplication::processEvents();
}
