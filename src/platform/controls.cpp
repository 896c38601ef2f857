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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <unordered_map>

#include "platform/dialog.h"
#include "platform/qt_internal.h"

Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);

namespace {

constexpr const char* FIELD_CLASS = "#field";

// A radio button that never checks itself: the program decides which
// button of a group is on, and groups may span forms.
class ProgramRadio : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  void nextCheckState() override {}
};

// What the program knows about one control beside its widget. It is the
// widget's child, so it goes when the widget goes.
class FieldState : public QObject {
 public:
  FieldState(QWidget* widget, FieldKind kind, int id, Window parent, WindowProc keys)
      : QObject(widget), widget_(widget), kind(kind), id(id), parent(parent), keys(keys) {}

  QWidget* widget_;
  FieldKind kind;
  int id;
  Window parent;
  WindowProc keys;
  Window handle = NO_WINDOW;
  QStringList pending;  // list items not yet handed to the widget

  void flush() {
    if (pending.isEmpty()) return;
    if (auto* l = qobject_cast<QListWidget*>(widget_)) l->addItems(pending);
    else if (auto* c = qobject_cast<QComboBox*>(widget_)) c->addItems(pending);
    pending.clear();
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != widget_ || !keys) return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* key_event = static_cast<QKeyEvent*>(event);
    uint32_t code = key_code_of(key_event->key());
    if (!code) return false;
    uint32_t mods = modifier_bits(key_event->modifiers(), QGuiApplication::mouseButtons());
    if (key_event->key() == Qt::Key_Backtab) mods |= MOD_SHIFT;
    Window self = handle;
    uint32_t message = event->type() == QEvent::KeyPress ? MSG_KEY_DOWN : MSG_KEY_UP;
    MsgResult eaten = keys(self, message, intptr_t(code), intptr_t(mods));
    return eaten != 0 || !window_alive(self);
  }
};

std::unordered_map<Window, FieldState*> fields;

FieldState* state_of(Window control) {
  auto it = fields.find(control);
  if (it == fields.end() || !window_alive(control)) return nullptr;
  return it->second;
}

template <typename T>
T* widget_as(Window control) {
  FieldState* s = state_of(control);
  if (!s) return nullptr;
  s->flush();
  return qobject_cast<T*>(s->widget_);
}

MsgResult field_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  return default_window_proc(window, message, a, b);
}

void notify_click(FieldState* s) {
  Window self = s->handle;
  if (window_alive(s->parent))
    send_message(s->parent, MSG_COMMAND, intptr_t(uint32_t(s->id & 0xFFFF) | (uint32_t(NOTIFY_CLICKED) << 16)),
                 intptr_t(self));
}

// The toolkit keeps CR LF pairs apart; the program's multi-line texts use
// CR LF, and the page's text areas come with LF CR.
QString lines_to_qt(const std::string& text) {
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
  std::string plain = from_qt(text);
  std::string out;
  out.reserve(plain.size() + plain.size() / 16);
  for (char c : plain) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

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
      if (key >= KEY_F1 && key < KEY_F1 + 12) return Qt::Key_F1 + int(key - KEY_F1);
      if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return int(key);
      return 0;
  }
}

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
  QCoreApplication::processEvents();
}

}  // namespace

Window field_create(Window parent, FieldKind kind, int id, const std::string& text, WindowProc keys,
                    uint32_t scroll_bars) {
  QWidget* parent_widget = widget_of(parent);
  if (!parent_widget || !QApplication::instance()) return NO_WINDOW;
  QWidget* widget = nullptr;
  switch (kind) {
    case FieldKind::Edit:
    case FieldKind::PasswordEdit: {
      auto* e = new QLineEdit(parent_widget);
      if (kind == FieldKind::PasswordEdit) e->setEchoMode(QLineEdit::Password);
      e->setMaxLength(FIELD_TEXT_LIMIT_MAX);
      e->setText(to_qt(text));
      e->setCursorPosition(0);
      widget = e;
      break;
    }
    case FieldKind::MultiEdit: {
      auto* e = new QPlainTextEdit(parent_widget);
      e->setLineWrapMode((scroll_bars & FIELD_HSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
      e->setVerticalScrollBarPolicy((scroll_bars & FIELD_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
      e->setHorizontalScrollBarPolicy((scroll_bars & FIELD_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAlwaysOff);
      e->setTabChangesFocus(false);
      e->setPlainText(lines_to_qt(text));
      widget = e;
      break;
    }
    case FieldKind::CheckBox:
      widget = new QCheckBox(parent_widget);
      break;
    case FieldKind::Radio: {
      auto* r = new ProgramRadio(parent_widget);
      r->setAutoExclusive(false);
      widget = r;
      break;
    }
    case FieldKind::PushButton:
      widget = new QPushButton(to_qt(text), parent_widget);
      static_cast<QPushButton*>(widget)->setAutoDefault(false);
      break;
    case FieldKind::ListBox:
    case FieldKind::MultiListBox: {
      auto* l = new QListWidget(parent_widget);
      l->setSelectionMode(kind == FieldKind::MultiListBox ? QAbstractItemView::ExtendedSelection
                                                          : QAbstractItemView::SingleSelection);
      l->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      l->setUniformItemSizes(true);
      widget = l;
      break;
    }
    case FieldKind::DropDown: {
      auto* c = new QComboBox(parent_widget);
      c->setEditable(false);
      // Measuring every item for a size hint would make long lists slow;
      // the program gives the size itself.
      c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      c->setMinimumContentsLength(1);
      widget = c;
      break;
    }
  }
  if (!widget) return NO_WINDOW;
  widget->hide();
  widget->setGeometry(0, 0, 0, 0);
  Window handle = window_adopt(widget, field_proc, FIELD_CLASS);
  if (!handle) {
    delete widget;
    return NO_WINDOW;
  }
  auto* state = new FieldState(widget, kind, id, parent, keys);
  state->handle = handle;
  widget->installEventFilter(state);
  fields[handle] = state;
  if (auto* b = qobject_cast<QAbstractButton*>(widget))
    QObject::connect(b, &QAbstractButton::clicked, state, [state] { notify_click(state); });
  return handle;
}

void field_destroy(Window control) {
  auto it = fields.find(control);
  if (it == fields.end()) return;
  FieldState* state = it->second;
  QWidget* widget = state->widget_;
  fields.erase(it);
  if (!window_alive(control)) return;
  window_forget(control);
  if (widget) {
    widget->removeEventFilter(state);
    state->keys = nullptr;
    widget->hide();
    // Later, so a control can go away from inside its own key or click.
    widget->deleteLater();
  }
}

bool field_is_control(Window control) { return state_of(control) != nullptr; }

int field_id(Window control) {
  FieldState* s = state_of(control);
  return s ? s->id : 0;
}

void field_set_text(Window control, const std::string& text) {
  FieldState* s = state_of(control);
  if (!s) return;
  if (auto* e = qobject_cast<QLineEdit*>(s->widget_)) {
    e->setText(to_qt(text));
    e->setCursorPosition(0);
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(s->widget_)) {
    m->setPlainText(lines_to_qt(text));
  } else if (auto* b = qobject_cast<QAbstractButton*>(s->widget_)) {
    b->setText(to_qt(text));
  }
}

std::string field_text(Window control) {
  FieldState* s = state_of(control);
  if (!s) return std::string();
  if (auto* e = qobject_cast<QLineEdit*>(s->widget_)) return from_qt(e->text());
  if (auto* m = qobject_cast<QPlainTextEdit*>(s->widget_)) return lines_from_qt(m->toPlainText());
  if (auto* b = qobject_cast<QAbstractButton*>(s->widget_)) return from_qt(b->text());
  if (auto* c = widget_as<QComboBox>(control)) return from_qt(c->currentText());
  return std::string();
}

void field_set_limit(Window control, int characters) {
  if (auto* e = widget_as<QLineEdit>(control))
    e->setMaxLength(characters > 0 && characters < FIELD_TEXT_LIMIT_MAX ? characters : FIELD_TEXT_LIMIT_MAX);
}

void field_set_check(Window control, bool checked) {
  if (auto* b = widget_as<QAbstractButton>(control)) {
    b->setCheckable(true);
    b->setChecked(checked);
  }
}

bool field_checked(Window control) {
  auto* b = widget_as<QAbstractButton>(control);
  return b && b->isChecked();
}

int field_list_add(Window control, const std::string& text) {
  FieldState* s = state_of(control);
  if (!s || (s->kind != FieldKind::ListBox && s->kind != FieldKind::MultiListBox && s->kind != FieldKind::DropDown))
    return -1;
  s->pending.append(to_qt(text));
  return field_list_count(control) - 1;
}

int field_list_count(Window control) {
  FieldState* s = state_of(control);
  if (!s) return 0;
  int pending = int(s->pending.size());
  if (auto* l = qobject_cast<QListWidget*>(s->widget_)) return l->count() + pending;
  if (auto* c = qobject_cast<QComboBox*>(s->widget_)) return c->count() + pending;
  return 0;
}

std::string field_list_text(Window control, int index) {
  if (auto* l = widget_as<QListWidget>(control)) {
    QListWidgetItem* item = l->item(index);
    return item ? from_qt(item->text()) : std::string();
  }
  if (auto* c = widget_as<QComboBox>(control))
    return index >= 0 && index < c->count() ? from_qt(c->itemText(index)) : std::string();
  return std::string();
}

void field_list_set_current(Window control, int index) {
  if (auto* l = widget_as<QListWidget>(control)) {
    if (index < 0 || index >= l->count()) {
      l->clearSelection();
      return;
    }
    if (l->selectionMode() == QAbstractItemView::SingleSelection) l->clearSelection();
    l->setCurrentRow(index, QItemSelectionModel::Select);
  } else if (auto* c = widget_as<QComboBox>(control)) {
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
  }
}

int field_list_current(Window control) {
  if (auto* l = widget_as<QListWidget>(control)) {
    int row = l->currentRow();
    if (row >= 0 && l->item(row)->isSelected()) return row;
    const auto selected = l->selectedItems();
    return selected.isEmpty() ? -1 : l->row(selected.first());
  }
  if (auto* c = widget_as<QComboBox>(control)) return c->currentIndex();
  return -1;
}

void field_list_set_selected(Window control, int index, bool selected) {
  if (auto* l = widget_as<QListWidget>(control)) {
    if (QListWidgetItem* item = l->item(index)) item->setSelected(selected);
  } else if (auto* c = widget_as<QComboBox>(control)) {
    if (selected) c->setCurrentIndex(index);
  }
}

bool field_list_selected(Window control, int index) {
  if (auto* l = widget_as<QListWidget>(control)) {
    QListWidgetItem* item = l->item(index);
    return item && item->isSelected();
  }
  if (auto* c = widget_as<QComboBox>(control)) return index >= 0 && c->currentIndex() == index;
  return false;
}

std::vector<int> field_list_selection(Window control) {
  std::vector<int> out;
  if (auto* l = widget_as<QListWidget>(control)) {
    const auto indexes = l->selectionModel()->selectedIndexes();
    for (const QModelIndex& i : indexes) out.push_back(i.row());
    std::sort(out.begin(), out.end());
  } else if (auto* c = widget_as<QComboBox>(control)) {
    if (c->currentIndex() >= 0) out.push_back(c->currentIndex());
  }
  return out;
}

void field_list_clear_selection(Window control) {
  if (auto* l = widget_as<QListWidget>(control)) l->clearSelection();
  else if (auto* c = widget_as<QComboBox>(control)) c->setCurrentIndex(-1);
}

void field_set_dropdown_rows(Window control, int rows) {
  if (auto* c = widget_as<QComboBox>(control)) c->setMaxVisibleItems(std::max(1, rows));
}

void field_open_dropdown(Window control) {
  if (auto* c = widget_as<QComboBox>(control)) c->showPopup();
}

void field_close_dropdown(Window control) {
  if (auto* c = widget_as<QComboBox>(control)) c->hidePopup();
}

bool field_dropdown_open(Window control) {
  auto* c = widget_as<QComboBox>(control);
  return c && c->view() && c->view()->isVisible();
}

FontMetrics control_font_metrics() {
  FontMetrics m;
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
  if (!QApplication::instance()) return int32_t(text.size()) * 7;
  return QFontMetrics(QApplication::font()).horizontalAdvance(to_qt(text));
}

GlyphSize check_box_glyph_size() {
  if (!QApplication::instance()) return {13, 13};
  QStyle* style = QApplication::style();
  return {style->pixelMetric(QStyle::PM_IndicatorWidth), style->pixelMetric(QStyle::PM_IndicatorHeight)};
}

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
  int qt_key = qt_key_of(key);
  if (!qt_key) return;
  // A keyboard sends Shift+Tab as a back-tab.
  if (qt_key == Qt::Key_Tab && (modifiers & MOD_SHIFT)) qt_key = Qt::Key_Backtab;
  QString text;
  if (qt_key == Qt::Key_Return) text = QStringLiteral("\r");
  else if (qt_key == Qt::Key_Tab) text = QStringLiteral("\t");
  else if (qt_key == Qt::Key_Space) text = QStringLiteral(" ");
  else if (qt_key == Qt::Key_Escape) text = QString(QChar(27));
  if (modifiers & MOD_SHIFT) deliver(window, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  deliver(window, QEvent::KeyPress, qt_key, mods, text);
  deliver(window, QEvent::KeyRelease, qt_key, mods, text);
  if (modifiers & MOD_SHIFT) deliver(window, QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
}

void platform_type_text(const std::string& text, Window target) {
  if (!QGuiApplication::instance()) return;
  QWindow* window = key_window(target);
  if (!window) return;
  for (unsigned char c : text) {
    QString one = to_qt(std::string(1, char(c)));
    int key = one.at(0).toUpper().unicode();
    if (c == '\r' || c == '\n') key = Qt::Key_Return;
    deliver(window, QEvent::KeyPress, key, Qt::NoModifier, one);
    deliver(window, QEvent::KeyRelease, key, Qt::NoModifier, one);
  }
}

void platform_click_control(Window control) {
  FieldState* s = state_of(control);
  if (!s) return;
  if (auto* b = qobject_cast<QAbstractButton*>(s->widget_)) b->click();
  else s->widget_->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
}
