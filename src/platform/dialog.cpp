/*
 * Builds dialogs from templates as Qt widgets and reports what the user does to a dialog procedure
 * as messages. A handle maps to its dialog through one shared table, and the item functions look a
 * control up there by id, doing nothing or returning a neutral value when there is none. Opening
 * runs in a fixed order: build the widgets, let the procedure fill them, then show the dialog.
 * Closing goes through the procedure too: a user's cancel is just a command, and the dialog goes
 * away when dialog_end is called. Message boxes, dismissing whatever is open and a check for
 * cut-off texts complete it.
 */
#include "platform/dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <map>

#include "platform/loop.h"
#include "platform/qt_internal.h"

namespace {

// When set, it answers in place of the box, so message_box returns at once without showing
// anything.
int (*message_box_answer)(const std::string&, const std::string&, uint32_t) = nullptr;
void (*modal_dialog_hook)(Window, int) = nullptr;

class TemplateDialog;
// Holds the dialogs from build() until forget(). The pointers don't own: the widgets are freed by
// deleteLater after their entry is gone.
std::map<Window, TemplateDialog*> dialogs;

MsgResult dialog_window_proc(Window window, uint32_t message, intptr_t a, intptr_t b);

// Turns widget signals into messages for the procedure. It never closes itself: Esc and the close
// box become a cancel command, and the procedure answers by calling dialog_end.
class TemplateDialog : public QDialog {
 public:
  TemplateDialog(QWidget* owner, const DialogTemplate& t, DialogProc p)
      : QDialog(owner), proc(p), template_id(t.id) {}

  DialogProc proc;
  int template_id;
  // Stays NO_WINDOW until build() has adopted the widget, which keeps early activation changes
  // from reaching the procedure.
  Window handle = NO_WINDOW;
  bool modal = false;
  // Set once by dialog_end. From then on no command or scroll message is sent, and a second
  // dialog_end has no effect.
  bool ended = false;
  int result = 0;
  // True until MSG_INIT_DIALOG has returned. Filling the controls fires their change signals, and
  // command() drops those so the procedure doesn't take its own setup for user input.
  bool initialising = true;
  // Controls by template id. Id 0 is not entered, and of two controls with the same id the first
  // one wins.
  std::map<int, QWidget*> controls;

  MsgResult send(uint32_t msg, intptr_t a, intptr_t b) { return proc ? proc(handle, msg, a, b) : 0; }

  // Packs the id into the low 16 bits and the notification above it: id 2 with notification 1
  // travels as 0x10002.
  void command(int id, uint32_t notification) {
    if (initialising || ended) return;
    send(MSG_COMMAND, intptr_t(uint32_t(id & 0xFFFF) | (notification << 16)), 0);
  }

  // Unlike a command, the code travels in the first argument and the control's id in the second.
  void scroll(int id, int code) {
    if (initialising || ended) return;
    send(MSG_HSCROLL, code, id);
  }

  // Esc and the window's close box ask the procedure to cancel, which it
  // may refuse, and a disabled Cancel button refuses it too.
  void reject() override {
    if (ended) return;
    // A dialog without a Cancel control still sends the command; only a control that is present
    // and disabled blocks it.
    auto it = controls.find(ID_CANCEL);
    if (it != controls.end() && !it->second->isEnabled()) return;
    command(ID_CANCEL, NOTIFY_CLICKED);
  }
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps Qt from hiding the dialog on its own, so it stays open if the
    // procedure does nothing.
    e->ignore();
    reject();
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ActivationChange && handle)
      send(MSG_ACTIVATE, isActiveWindow() ? 1 : 0, 0);
    QDialog::changeEvent(e);
  }
};

// Being in the table is not enough: the window must still be alive as well, so callers may pass an
// old handle and get null.
TemplateDialog* dialog_of(Window w) {
  auto it = dialogs.find(w);
  return it == dialogs.end() || !window_alive(w) ? nullptr : it->second;
}

QWidget* control_of(Window dialog, int id) {
  TemplateDialog* d = dialog_of(dialog);
  if (!d) return nullptr;
  auto it = d->controls.find(id);
  return it == d->controls.end() ? nullptr : it->second;
}

// Dialog templates are laid out in units of this font, the size the
// templates were designed for.
QFont dialog_font() {
  // A size in pixels rather than points keeps the conversion of dialog units independent of the
  // screen's resolution setting.
  QFont f("Liberation Sans");
  f.setPixelSize(11);
  return f;
}

QFontMetrics dialog_metrics() { return QFontMetrics(dialog_font()); }

MsgResult dialog_window_proc(Window window, uint32_t message, intptr_t a, intptr_t b) {
  TemplateDialog* d = dialog_of(window);
  return d ? d->send(message, a, b) : 0;
}

// Makes one control as a child of the dialog, which owns it. The lambdas hold the dialog pointer
// and the id, and that is sound because the controls die with the dialog.
QWidget* make_control(TemplateDialog* d, const ControlTemplate& c, bool pixels) {
  QWidget* w = nullptr;
  QString text = to_qt(c.text);
  int id = c.id;
  switch (c.kind) {
    case ControlKind::Static: {
      auto* l = new QLabel(text, d);
      l->setWordWrap(true);
      l->setAlignment((c.style & CTL_CENTER) ? Qt::AlignHCenter | Qt::AlignTop
                      : (c.style & CTL_RIGHT) ? Qt::AlignRight | Qt::AlignTop
                                              : Qt::AlignLeft | Qt::AlignTop);
      w = l;
      break;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* btn = new QPushButton(text, d);
      // Qt makes a dialog's push buttons auto-default, so the focused one would take over Enter.
      // With that off, Enter stays with the template's default button.
      btn->setAutoDefault(false);
      if (c.kind == ControlKind::DefPushButton) btn->setDefault(true);
      QObject::connect(btn, &QPushButton::clicked, [d, id] { d->command(id, NOTIFY_CLICKED); });
      w = btn;
      break;
    }
    case ControlKind::CheckBox: {
      auto* cb = new QCheckBox(text, d);
      // clicked, unlike toggled, is not raised by setChecked, so dialog_set_check sends no command
      // back to the procedure.
      QObject::connect(cb, &QCheckBox::clicked, [d, id] { d->command(id, NOTIFY_CLICKED); });
      w = cb;
      break;
    }
    case ControlKind::Radio: {
      auto* rb = new QRadioButton(text, d);
      // Qt would otherwise treat all radios of one parent as a single group and refuse to uncheck
      // the checked one. Without it a click just toggles the radio clicked, so the procedure keeps
      // a group consistent through dialog_set_check.
      rb->setAutoExclusive(false);
      QObject::connect(rb, &QRadioButton::clicked, [d, id] { d->command(id, NOTIFY_CLICKED); });
      w = rb;
      break;
    }
    case ControlKind::GroupBox:
      w = new QGroupBox(text, d);
      break;
    case ControlKind::Edit:
    case ControlKind::PasswordEdit: {
      auto* e = new QLineEdit(text, d);
      if (c.kind == ControlKind::PasswordEdit) e->setEchoMode(QLineEdit::Password);
      // textChanged also fires when the program sets the text, so after initialisation
      // dialog_set_item_text can re-enter the procedure with NOTIFY_CHANGE.
      QObject::connect(e, &QLineEdit::textChanged, [d, id] { d->command(id, NOTIFY_CHANGE); });
      w = e;
      break;
    }
    case ControlKind::MultiEdit:
    case ControlKind::ReadOnlyMultiEdit: {
      auto* e = new QPlainTextEdit(text, d);
      e->setReadOnly(c.kind == ControlKind::ReadOnlyMultiEdit);
      QObject::connect(e, &QPlainTextEdit::textChanged, [d, id] { d->command(id, NOTIFY_CHANGE); });
      w = e;
      break;
    }
    case ControlKind::ListBox: {
      auto* l = new QListWidget(d);
      QObject::connect(l, &QListWidget::currentRowChanged, [d, id] { d->command(id, NOTIFY_SELECTION_CHANGE); });
      QObject::connect(l, &QListWidget::itemDoubleClicked, [d, id] { d->command(id, NOTIFY_DOUBLE_CLICK); });
      w = l;
      break;
    }
    case ControlKind::ComboBox: {
      auto* cb = new QComboBox(d);
      QObject::connect(cb, &QComboBox::currentIndexChanged, [d, id] { d->command(id, 1); });
      w = cb;
      break;
    }
    case ControlKind::ScrollBar:
      w = new QScrollBar(Qt::Horizontal, d);
      break;
    case ControlKind::Slider: {
      auto* sl = new QSlider(Qt::Horizontal, d);
      sl->setSingleStep(1);
      sl->setPageStep(10);
      // sliderPosition() already holds the new place when an action is told.
      QObject::connect(sl, &QAbstractSlider::actionTriggered, [d, id, sl](int action) {
        // A negative code marks an action with no scroll message to send.
        int code = scroll_code_of_action(action);
        if (code < 0) return;
        d->scroll(id, code);
        // A step by key or page is complete at once, so its end follows directly. During a drag
        // the end is held back until sliderReleased sends the final position and then the end.
        if (code != SCROLL_THUMB_TRACK || !sl->isSliderDown()) d->scroll(id, SCROLL_END);
      });
      QObject::connect(sl, &QAbstractSlider::sliderReleased, [d, id] {
        d->scroll(id, SCROLL_THUMB_POSITION);
        d->scroll(id, SCROLL_END);
      });
      w = sl;
      break;
    }
    case ControlKind::MediaButton: {
      // The text selects the picture, with play for anything but "stop" and "pause". It then
      // serves as tooltip and accessible name while the button's own text stays empty, so
      // dialog_item_text returns nothing for it.
      QStyle::StandardPixmap picture = c.text == "stop"    ? QStyle::SP_MediaStop
                                       : c.text == "pause" ? QStyle::SP_MediaPause
                                                           : QStyle::SP_MediaPlay;
      auto* btn = new QPushButton(d);
      btn->setIcon(d->style()->standardIcon(picture));
      btn->setToolTip(text);
      btn->setAccessibleName(text);
      btn->setAutoDefault(false);
      QObject::connect(btn, &QPushButton::clicked, [d, id] { d->command(id, NOTIFY_CLICKED); });
      w = btn;
      break;
    }
    case ControlKind::Picture: {
      auto* l = new QLabel(d);
      // Here the template's text is the path of an image file. If it can't be loaded the label
      // stays empty.
      l->setPixmap(QPixmap(QString::fromLocal8Bit(c.text.c_str())));
      w = l;
      break;
    }
  }
  if (pixels) w->setGeometry(c.x, c.y, c.width, c.height);
  else w->setGeometry(dialog_units_x(c.x), dialog_units_y(c.y), dialog_units_x(c.width), dialog_units_y(c.height));
  if (c.style & CTL_DISABLED) w->setEnabled(false);
  if (c.style & CTL_HIDDEN) w->hide();
  // Click focus takes the control out of the Tab order while the mouse can still focus it.
  if (c.style & CTL_NO_TAB) w->setFocusPolicy(Qt::ClickFocus);
  return w;
}

// A label's "&x" names the key that moves to the control after it, as the
// templates are written; the label then draws the x underlined. A label
// with nothing after it to move to shows its text without the marks.
bool has_mnemonic(const std::string& text) {
  // A doubled "&&" stands for a plain ampersand and is skipped as a pair: "&Name" has a mark, "A
  // && B" has none, and neither has a lone "&" at the end.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return true;
    ++i;
  }
  return false;
}

std::string without_mnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the mark and keeps what follows, so "R&&D &List" becomes "R&D List". An "&" at the
    // very end has nothing after it and is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

// Needs `made` to run parallel to the template's controls, one widget for each entry in the same
// order.
void give_labels_their_controls(const DialogTemplate& t, const std::vector<QWidget*>& made) {
  for (size_t i = 0; i < t.controls.size(); ++i) {
    auto* label = qobject_cast<QLabel*>(made[i]);
    if (!label || t.controls[i].kind != ControlKind::Static || !has_mnemonic(t.controls[i].text)) continue;
    QWidget* next = nullptr;
    // The search passes over labels, group boxes and pictures, which take no input, and stops at
    // the first other control.
    for (size_t j = i + 1; j < t.controls.size() && !next; ++j) {
      ControlKind k = t.controls[j].kind;
      if (k != ControlKind::Static && k != ControlKind::GroupBox && k != ControlKind::Picture) next = made[j];
    }
    // QLabel reads "&" as a mark only when it has a buddy; without one it would draw the character
    // itself, hence the stripped text.
    if (next) label->setBuddy(next);
    else label->setText(to_qt(without_mnemonics(t.controls[i].text)));
  }
}

// Without a window manager nobody draws a dialog's caption: the dialog
// draws it itself in a band across its top, and its controls move below.
void add_title_band(QDialog* d, const QString& caption) {
  QFont bold = d->font();
  bold.setBold(true);
  int band = QFontMetrics(bold).height() + 8;
  // The existing controls move before the title label is created, so the label itself stays at the
  // top. With a bold font 13 pixels high the band is 21, a control at y 10 goes to 31 and a dialog
  // of 100 grows to 121.
  for (QObject* child : d->children())
    if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) w->move(w->x(), w->y() + band);
  auto* title = new QLabel(caption, d);
  title->setObjectName("dialogTitle");
  title->setFont(bold);
  title->setAutoFillBackground(true);
  QPalette pal = title->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
  pal.setColor(QPalette::WindowText, pal.color(QPalette::HighlightedText));
  title->setPalette(pal);
  title->setContentsMargins(6, 0, 6, 0);
  title->setGeometry(0, 0, d->width(), band);
  d->setFixedSize(d->width(), d->height() + band);
}

// Creates the dialog hidden, with its controls and position, and registers it. Returns null
// without a QApplication, as no widget can exist then, or when no window handle is given out.
TemplateDialog* build(const DialogTemplate& t, Window owner, DialogProc proc) {
  if (!QApplication::instance()) return nullptr;
  QWidget* owner_widget = widget_of(owner);
  if (owner_widget) owner_widget = owner_widget->window();
  auto* d = new TemplateDialog(owner_widget, t, proc);
  d->setFont(dialog_font());
  d->setWindowTitle(to_qt(t.caption));
  if (t.pixels) d->setFixedSize(t.width, t.height);
  else d->setFixedSize(dialog_units_x(t.width), dialog_units_y(t.height));
  // All bits set means the usual background. Otherwise red is the lowest byte, then green, then
  // blue, so 0x0000FF is pure red.
  if (t.background != 0xFFFFFFFF) {
    QPalette pal = d->palette();
    pal.setColor(QPalette::Window, QColor(int(t.background & 255), int((t.background >> 8) & 255),
                                          int((t.background >> 16) & 255)));
    d->setPalette(pal);
    d->setAutoFillBackground(true);
  }
  Window w = window_adopt(d, dialog_window_proc, "#32770");
  if (!w) {
    // The dialog is not in the table yet, so deleting it directly leaves no entry behind.
    delete d;
    return nullptr;
  }
  d->handle = w;
  dialogs[w] = d;
  std::vector<QWidget*> made;
  for (const ControlTemplate& c : t.controls) {
    QWidget* control = make_control(d, c, t.pixels);
    made.push_back(control);
    if (c.id != 0 && !d->controls.count(c.id)) d->controls[c.id] = control;
  }
  give_labels_their_controls(t, made);
  // Must come before the placing below, because the band makes the dialog taller and centring uses
  // its final height.
  if (!t.caption.empty() && !platform_window_manager_decorates()) add_title_band(d, to_qt(t.caption));
  // Without an owner the dialog is centred even if the template gives a position. On the fallback
  // area the centre is (511, 383), so a dialog of 400 by 200 goes to (311, 283).
  if (t.centered || !owner_widget) {
    QRect area = owner_widget ? owner_widget->frameGeometry()
                              : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                                  : QRect(0, 0, 1024, 768));
    d->move(area.center() - QPoint(d->width() / 2, d->height() / 2));
  } else {
    QPoint origin = owner_widget->mapToGlobal(QPoint(0, 0));
    d->move(origin + (t.pixels ? QPoint(t.x, t.y) : QPoint(dialog_units_x(t.x), dialog_units_y(t.y))));
  }
  return d;
}

// After this the handle no longer finds the dialog, though the widget lives until deleteLater
// takes effect.
void forget(TemplateDialog* d) {
  dialogs.erase(d->handle);
  window_forget(d->handle);
}

}  // namespace

// A horizontal unit is a quarter of the font's average character width, a vertical one an eighth
// of its height. Multiplying first loses less to rounding: with a width of 6, 50 units give 75
// pixels and 7 give 10.
int dialog_units_x(int units) { return units * dialog_metrics().averageCharWidth() / 4; }
int dialog_units_y(int units) { return units * dialog_metrics().height() / 8; }

// Blocks until the dialog ends and returns the value given to dialog_end, or -1 if it could not be
// built.
int dialog_run_modal(const DialogTemplate& tmpl, Window owner, DialogProc proc, intptr_t param) {
  TemplateDialog* d = build(tmpl, owner, proc);
  if (!d) return -1;
  d->modal = true;
  d->setModal(true);
  Window w = d->handle;
  d->send(MSG_INIT_DIALOG, 0, param);
  d->initialising = false;
  // The procedure may already have called dialog_end while initialising. Then the loop is never
  // entered and the stored result is returned.
  if (!d->ended) {
    if (modal_dialog_hook) {
      int id = tmpl.id;
      // The timer fires once the dialog's own loop runs, so the hook meets a dialog that is
      // already up. It carries the handle and looks it up again, as the dialog or the hook may be
      // gone by then.
      QTimer::singleShot(0, d, [w, id] {
        if (dialog_of(w) && modal_dialog_hook) modal_dialog_hook(w, id);
      });
    }
    // Idle notifications of the dialog's loop go to its owner, as the
    // window code expects.
    platform_modal_enter(owner);
    d->exec();
    platform_modal_leave();
  }
  int result = d->result;
  forget(d);
  d->deleteLater();
  return result;
}

Window dialog_create_modeless(const DialogTemplate& tmpl, Window owner, DialogProc proc, intptr_t param) {
  TemplateDialog* d = build(tmpl, owner, proc);
  if (!d) return NO_WINDOW;
  Window w = d->handle;
  d->send(MSG_INIT_DIALOG, 0, param);
  d->initialising = false;
  // If the procedure ended the dialog while initialising, dialog_end has already forgotten it and
  // arranged its deletion. The handle is tested first, so `d` is not read once the window is gone.
  if (!window_alive(w) || d->ended) return NO_WINDOW;
  d->show();
  // A new dialog takes the keyboard, as the user expects to answer it (the
  // offscreen platform has no stacking and only complains about it).
  if (QGuiApplication::platformName() != "offscreen") {
    d->raise();
    d->activateWindow();
  }
  return w;
}

// A modal dialog only leaves its loop here and dialog_run_modal cleans up after it; a modeless one
// is taken down on the spot.
void dialog_end(Window dialog, int result) {
  TemplateDialog* d = dialog_of(dialog);
  if (!d || d->ended) return;
  // Set before anything else, so a dialog_end called from within MSG_DESTROY returns at once.
  d->ended = true;
  d->result = result;
  if (d->modal) {
    // A dialog not yet shown is still initialising and has no loop to leave; the recorded result
    // is enough.
    if (d->isVisible()) d->done(result);
    return;
  }
  // Sent while the handle is still registered, so the procedure can read its controls one last
  // time.
  d->send(MSG_DESTROY, 0, 0);
  forget(d);
  d->hide();
  // Deletion is deferred because the call often comes from a signal of one of the dialog's own
  // controls, which must outlive its handler.
  d->deleteLater();
}

bool dialog_is_modal(Window dialog) {
  TemplateDialog* d = dialog_of(dialog);
  return d && d->modal;
}

int dialog_template_id(Window dialog) {
  TemplateDialog* d = dialog_of(dialog);
  return d ? d->template_id : 0;
}

void dialog_set_item_text(Window dialog, int id, const std::string& text) {
  QWidget* w = control_of(dialog, id);
  QString t = to_qt(text);
  // The casts yield null for a null widget, so an unknown id or a dead dialog falls through every
  // branch.
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
  else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    m->setPlainText(t);
    // Shows the end of a long text rather than its beginning.
    m->moveCursor(QTextCursor::End);
  } else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(t);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(t);
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentText(t);
}

std::string dialog_item_text(Window dialog, int id) {
  QWidget* w = control_of(dialog, id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return from_qt(e->text());
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return from_qt(m->toPlainText());
  if (auto* l = qobject_cast<QLabel*>(w)) return from_qt(l->text());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return from_qt(b->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return from_qt(g->title());
  if (auto* c = qobject_cast<QComboBox*>(w)) return from_qt(c->currentText());
  return std::string();
}

void dialog_enable_item(Window dialog, int id, bool enable) {
  if (QWidget* w = control_of(dialog, id)) w->setEnabled(enable);
}

bool dialog_item_enabled(Window dialog, int id) {
  QWidget* w = control_of(dialog, id);
  return w && w->isEnabled();
}

void dialog_show_item(Window dialog, int id, bool show) {
  if (QWidget* w = control_of(dialog, id)) w->setVisible(show);
}

void dialog_set_check(Window dialog, int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(control_of(dialog, id))) {
    // Push buttons are not checkable by default and would ignore setChecked. Once made so, the
    // button toggles on later clicks as well.
    b->setCheckable(true);
    b->setChecked(checked);
  }
}

bool dialog_checked(Window dialog, int id) {
  auto* b = qobject_cast<QAbstractButton*>(control_of(dialog, id));
  return b && b->isChecked();
}

void dialog_set_focus_item(Window dialog, int id) {
  if (QWidget* w = control_of(dialog, id)) w->setFocus(Qt::OtherFocusReason);
}

void dialog_set_text_limit(Window dialog, int id, int limit) {
  // A limit of zero or less restores QLineEdit's default length. Multi-line edits are not
  // affected.
  if (auto* e = qobject_cast<QLineEdit*>(control_of(dialog, id))) e->setMaxLength(limit > 0 ? limit : 32767);
}

void dialog_list_clear(Window dialog, int id) {
  QWidget* w = control_of(dialog, id);
  if (auto* l = qobject_cast<QListWidget*>(w)) l->clear();
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->clear();
}

int dialog_list_add(Window dialog, int id, const std::string& text) {
  QWidget* w = control_of(dialog, id);
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    l->addItem(to_qt(text));
    return l->count() - 1;
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    // The first item put into an empty combo box becomes the current one, which after
    // initialisation reaches the procedure as a command.
    c->addItem(to_qt(text));
    return c->count() - 1;
  }
  return -1;
}

int dialog_list_selection(Window dialog, int id) {
  QWidget* w = control_of(dialog, id);
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
  return -1;
}

// An index of -1 clears the selection in both kinds of list.
void dialog_list_select(Window dialog, int id, int index) {
  QWidget* w = control_of(dialog, id);
  if (auto* l = qobject_cast<QListWidget*>(w)) l->setCurrentRow(index);
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(index);
}

int dialog_list_count(Window dialog, int id) {
  QWidget* w = control_of(dialog, id);
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->count();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
  return 0;
}

std::string dialog_list_text(Window dialog, int id, int index) {
  QWidget* w = control_of(dialog, id);
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    auto* item = l->item(index);
    return item ? from_qt(item->text()) : std::string();
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) return index >= 0 && index < c->count() ? from_qt(c->itemText(index)) : "";
  return std::string();
}

void dialog_slider_set_range(Window dialog, int id, int min, int max) {
  if (auto* s = qobject_cast<QSlider*>(control_of(dialog, id))) s->setRange(min, max);
}

void dialog_slider_set_pos(Window dialog, int id, int pos) {
  // Not through the slider position, which would tell the procedure of a
  // move the user never made.
  if (auto* s = qobject_cast<QSlider*>(control_of(dialog, id))) s->setValue(pos);
}

int dialog_slider_pos(Window dialog, int id) {
  auto* s = qobject_cast<QSlider*>(control_of(dialog, id));
  // While an action is being reported value() still holds the old place; sliderPosition() already
  // has the new one.
  return s ? s->sliderPosition() : 0;
}

int dialog_slider_max(Window dialog, int id) {
  auto* s = qobject_cast<QSlider*>(control_of(dialog, id));
  return s ? s->maximum() : 0;
}

// Acts out a user's move through the same signals a real one raises. Tracking to 30 and 40 and
// then sending SCROLL_THUMB_POSITION gives two track messages, the final position and an end;
// `pos` counts only while tracking.
void dialog_slider_user_move(Window dialog, int id, int code, int pos) {
  auto* s = qobject_cast<QSlider*>(control_of(dialog, id));
  if (!s || !s->isEnabled()) return;
  switch (code) {
    case SCROLL_LINE_UP: s->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case SCROLL_LINE_DOWN: s->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case SCROLL_PAGE_UP: s->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case SCROLL_PAGE_DOWN: s->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case SCROLL_THUMB_TRACK:
      // The slider must count as held before it moves, or the action handler would add an end
      // after each step.
      if (!s->isSliderDown()) s->setSliderDown(true);
      s->setSliderPosition(pos);
      break;
    case SCROLL_THUMB_POSITION: s->setSliderDown(false); break;
    default: break;
  }
}

void dialog_click_item(Window dialog, int id) {
  TemplateDialog* d = dialog_of(dialog);
  if (!d) return;
  QWidget* w = control_of(dialog, id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (b->isEnabled()) b->click();
    // A disabled button swallows the click; it does not fall through to the bare command below.
    return;
  }
  // Commands without a control (Cancel from the keyboard) still reach the procedure.
  if (!w) d->command(id, NOTIFY_CLICKED);
}

int message_box(Window owner, const std::string& text, const std::string& caption, uint32_t flags) {
  if (message_box_answer) return message_box_answer(text, caption, flags);
  if (!QApplication::instance()) return (flags & MB_YESNO) == MB_YESNO ? ID_NO : ID_CANCEL;
  QWidget* parent = widget_of(owner);
  QMessageBox box(parent ? parent->window() : nullptr);
  box.setWindowTitle(to_qt(caption));
  // Nobody draws the caption without a window manager: the box says it.
  bool untitled = !caption.empty() && !platform_window_manager_decorates();
  box.setText(to_qt(untitled ? caption + "\n\n" + text : text));
  // The second hex digit of the flags picks the icon and the lowest one the set of buttons.
  switch (flags & 0xF0) {
    case MB_ICON_ERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICON_QUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICON_WARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICON_INFO: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  if ((flags & 0x0F) == MB_YESNO) box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  else if ((flags & 0x0F) == MB_OKCANCEL) box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  else box.setStandardButtons(QMessageBox::Ok);
  platform_modal_enter(owner);
  int r = box.exec();
  platform_modal_leave();
  switch (r) {
    case QMessageBox::Yes: return ID_YES;
    case QMessageBox::No: return ID_NO;
    case QMessageBox::Ok: return ID_OK;
    default: return (flags & 0x0F) == MB_YESNO ? ID_NO : ID_CANCEL;
  }
}

void platform_set_message_box_answer(int (*answer)(const std::string&, const std::string&, uint32_t)) {
  message_box_answer = answer;
}

void platform_set_modal_dialog_hook(void (*hook)(Window, int)) { modal_dialog_hook = hook; }

bool platform_dismiss_dialogs() {
  if (!QApplication::instance()) return false;
  bool any = false;
  while (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    any = true;
    // A popup that refuses to close would otherwise keep this loop going forever.
    if (QApplication::activePopupWidget() == popup) break;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (!dialog || !dialog->isVisible()) continue;
    any = true;
    // For a template dialog this merely asks its procedure to cancel, so a true result means
    // something was open, not that it has closed.
    dialog->reject();
  }
  return any;
}

std::string dialog_drawn_title(Window dialog) {
  TemplateDialog* d = dialog_of(dialog);
  QLabel* title = d ? d->findChild<QLabel*>("dialogTitle") : nullptr;
  // The label exists only where add_title_band made it and is visible only once the dialog is
  // shown; otherwise the result is empty.
  return title && title->isVisible() ? from_qt(title->text()) : std::string();
}

// Reports each shown label and button with a text, and whether it fits its control at the present
// size.
std::vector<DialogTextCheck> dialog_check_texts(Window dialog) {
  std::vector<DialogTextCheck> out;
  TemplateDialog* d = dialog_of(dialog);
  if (!d) return out;
  for (QWidget* w : d->findChildren<QWidget*>()) {
    // isHidden() tells of controls hidden explicitly, so the check also works on a dialog not
    // shown yet.
    if (w->isHidden()) continue;
    DialogTextCheck c;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text().isEmpty() || !l->pixmap().isNull()) continue;
      c.text = from_qt(l->text());
      c.shows_ampersand = has_mnemonic(c.text) && !l->buddy();
      // Whole lines: the toolkit rounds a line's height up by a pixel.
      int line = std::max(1, QFontMetrics(l->font()).lineSpacing());
      int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
      // Both heights are rounded to the nearest number of lines. With lines of 13, a need of 27
      // counts as 2, so a label 20 high passes as 2 lines and one 19 high counts as 1 and is cut.
      c.cut = (needed + line / 2) / line > std::max(1, (l->height() + line / 2) / line) ||
              (!l->wordWrap() && l->sizeHint().width() > l->width());
      // A word longer than the label's width is cut even where it wraps.
      QFontMetrics fm(l->font());
      for (const QString& word : l->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(QString(word).remove(QLatin1Char('&'))) > l->width()) c.cut = true;
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      if (b->text().isEmpty()) continue;
      c.text = from_qt(b->text());
      // A push button's own size hint has a minimum width; only its text
      // counts there. Check boxes and radios need room for their mark too.
      int text = QFontMetrics(b->font()).horizontalAdvance(QString(b->text()).remove(QLatin1Char('&')));
      // Four pixels are kept for the button's edges: a text 60 wide is cut on a button of 63 and
      // fits on one of 64.
      c.cut = qobject_cast<QPushButton*>(b) ? text + 4 > b->width() : b->sizeHint().width() > b->width();
    } else {
      continue;
    }
    out.push_back(c);
  }
  return out;
}
