/*
 * Turns a close that comes from outside a dialog into MSG_CLOSE for its procedure.
 * dialog_route_close puts one CloseRouter per dialog on its widget as an event filter, and the
 * routers map lets dialog_request_close find it and mark its own, non-spontaneous close as one to
 * route.
 */
#include "platform/dialog_close.h"

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <map>

#include "platform/qt_internal.h"

namespace {

class CloseRouter;
std::map<Window, CloseRouter*> routers;

class CloseRouter : public QObject {
 public:
  CloseRouter(QObject* parent, Window dialog) : QObject(parent), dialog_(dialog) { routers[dialog] = this; }
  // The widget is the router's parent, so the router dies with it and its map entry goes too.
  ~CloseRouter() override { routers.erase(dialog_); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only a close from outside; the toolkit's own closing when the dialog
    // ends passes through untouched.
    if (event->type() == QEvent::Close && (event->spontaneous() || requested_)) {
      requested_ = false;
      event->ignore();
      send_message(dialog_, MSG_CLOSE);
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
  bool requested_ = false;

 private:
  Window dialog_;
};

CloseRouter* router_of(Window dialog) {
  auto it = routers.find(dialog);
  return it == routers.end() ? nullptr : it->second;
}

}  // namespace

void dialog_route_close(Window dialog) {
  QWidget* w = widget_of(dialog);
  if (!w || router_of(dialog)) return;
  w->installEventFilter(new CloseRouter(w, dialog));
}

void dialog_request_close(Window dialog) {
  QWidget* w = widget_of(dialog);
  if (!w) return;
  if (CloseRouter* r = router_of(dialog)) r->requested_ = true;
  w->close();
}
