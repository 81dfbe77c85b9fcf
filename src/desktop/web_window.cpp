/*
 * Makes a web view behave as an application window: it reports changes of focus, keeps the wheel
 * from zooming, hides when closed and offers a small editing menu of its own. Qt's events drive
 * most of this: event() follows the window's state and puts eventFilter() on children as they are
 * added.
 */
#include "desktop/web_window.h"

#include <QCloseEvent>
#include <QMenu>
#include <QScreen>
#include <QWebEngineContextMenuRequest>
#include <cstdlib>
#include <utility>

#include <QtGui/qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include "desktop/web_page.h"

namespace pelmora::desktop {

WebWindow::WebWindow(const WebProfile& profile, const platform::Environment& environment) {
  setPage(new WebPage(profile, environment, this));
}

QPoint WebWindow::screen_position() const {
#if QT_CONFIG(xcb)
  // winId() would create a native window where there is none yet, so one that was not created
  // falls through to Qt's own answer, as does a failed request.
  if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
      x11 && testAttribute(Qt::WA_WState_Created) && windowFlags() & Qt::FramelessWindowHint) {
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, static_cast<xcb_window_t>(winId()), root, 0, 0),
        nullptr);
    if (reply) {
      const QPoint at(reply->dst_x, reply->dst_y);
      std::free(reply);
      return at;
    }
  }
#endif
  // Qt counts in logical pixels: (100, 50) at a ratio of 1.5 becomes (150, 75).
  return pos() * devicePixelRatioF();
}

void WebWindow::bring_forward() {
  // Clears just this one bit, so a maximized window comes back maximized.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void WebWindow::center() {
  const QRect area = screen()->availableGeometry();
  QRect frame = frameGeometry();
  // In a work area from 0 to 700, a frame 800 high would start at -50; the limit below makes that
  // 0.
  frame.moveCenter(area.center());
  // On a low screen, the title bar is the part that must stay within reach.
  move(frame.left(), std::max(frame.top(), area.top()));
}

bool WebWindow::event(QEvent* event) {
  const bool handled = QWebEngineView::event(event);
  switch (event->type()) {
    case QEvent::ChildAdded:  // Input goes to a child that the engine adds.
      static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
      break;
    case QEvent::ActivationChange:
    case QEvent::Show:
    case QEvent::Hide: {
      const bool focused = isVisible() && !isMinimized() && isActiveWindow();
      // Several of these events can follow one change, so only a real flip is reported. The new
      // value is stored before the handler runs.
      if (std::exchange(focused_, focused) != focused && on_focus_change_)
        on_focus_change_(focused);
      break;
    }
    default: break;
  }
  return handled;
}

bool WebWindow::eventFilter(QObject*, QEvent* event) {
  const bool would_zoom = event->type() == QEvent::Wheel &&
                          static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier;
  // True swallows the event, so the engine never sees a wheel turned with Ctrl held; the rest
  // passes.
  return would_zoom;
}

void WebWindow::closeEvent(QCloseEvent* event) {
  hide();
  // An accepted close event would let Qt go on with the close.
  event->ignore();
}

void WebWindow::contextMenuEvent(QContextMenuEvent* event) {
  const QWebEngineContextMenuRequest& request = *lastContextMenuRequest();
  const bool editable = request.isContentEditable();
  const bool selected = !request.selectedText().isEmpty();
  if (!editable && !selected) return;

  auto* menu = new QMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto add = [&](const char* text, QWebEnginePage::WebAction action, bool enabled) {
    menu->addAction(text, [this, action] { triggerPageAction(action); })->setEnabled(enabled);
  };
  add("剪切", QWebEnginePage::Cut, editable && selected);
  add("复制", QWebEnginePage::Copy, selected);
  add("粘贴", QWebEnginePage::Paste, editable);
  add("全选", QWebEnginePage::SelectAll, editable);
  menu->popup(event->globalPos());
}

}  // namespace pelmora::desktop
