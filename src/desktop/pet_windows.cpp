#include "desktop/pet_windows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <span>

#include <QtGui/qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <fmt/core.h>

#include "desktop/model/access.h"
#include "desktop/qt_text.h"

namespace pelmora::desktop {
namespace {

using pet::PetWindow;

struct Look {
  std::string_view label;
  std::string_view page;
  const char* title;
};

Look look_of(PetWindow window) {
  if (window == PetWindow::Overlay) return {kPetOverlay, "index.html?window=pet", "Quobi"};
  return {kPetTaskPanel, "index.html?window=pet-tasks", "Quobi任务"};
}

bool on_ui_thread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

pet::Rect physical(const QRect& rect, double ratio) {
  return {static_cast<std::int32_t>(std::lround(rect.x() * ratio)),
          static_cast<std::int32_t>(std::lround(rect.y() * ratio)),
          static_cast<std::uint32_t>(std::lround(rect.width() * ratio)),
          static_cast<std::uint32_t>(std::lround(rect.height() * ratio))};
}

pet::Monitor monitor_of(const QScreen& screen) {
  const double ratio = screen.devicePixelRatio();
  return {physical(screen.geometry(), ratio), physical(screen.availableGeometry(), ratio)};
}

/// Turns the user's closing of the overlay into hiding it, and reports its moves.
class OverlayEvents final : public QObject {
 public:
  OverlayEvents(WebWindow& window, const PetWindows::Hooks& hooks)
      : QObject(&window), window_(window), hooks_(hooks) {}

 private:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      window_.hide();
      event->ignore();
      if (hooks_.overlay_closed) hooks_.overlay_closed();
      return true;
    }
    if (event->type() == QEvent::Move && hooks_.overlay_moved) {
      // Qt tells of a move that the application asks for at once, before the window manager has
      // made it, when the window server still has the window where it was: the event itself says
      // where the window goes.
      const QPoint at = static_cast<QMoveEvent*>(event)->pos() * window_.devicePixelRatioF();
      hooks_.overlay_moved({at.x(), at.y()});
    }
    return false;
  }

  WebWindow& window_;
  const PetWindows::Hooks& hooks_;
};

/// Keeps a window that is about to appear off the taskbar. On X11 no window flag says so, but the
/// window manager reads the window's states when it appears, and Qt adds its own to those there.
/// Hiding a window clears its states, so this is done before every showing.
void keep_off_taskbar(QWidget& window) {
#if QT_CONFIG(xcb)
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || window.isVisible()) return;
  xcb_connection_t* connection = x11->connection();
  // A platform without a display, such as the offscreen one, offers the interface but no server.
  if (!connection) return;
  const auto atom = [connection](std::string_view name) -> xcb_atom_t {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return found;
  };
  const xcb_atom_t states = atom("_NET_WM_STATE");
  const xcb_atom_t skip_taskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
  if (states == XCB_ATOM_NONE || skip_taskbar == XCB_ATOM_NONE) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_get_property_reply_t* held = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, states, XCB_ATOM_ATOM, 0, 64), nullptr);
  bool present = false;
  if (held && held->format == 32) {
    const std::span values(static_cast<const xcb_atom_t*>(xcb_get_property_value(held)),
                           held->value_len);
    present = std::ranges::find(values, skip_taskbar) != values.end();
  }
  std::free(held);
  if (!present) {
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, states, XCB_ATOM_ATOM, 32, 1,
                        &skip_taskbar);
  }
#else
  (void)window;
#endif
}

}  // namespace

PressTracker::PressTracker() {
  QCoreApplication::instance()->installEventFilter(this);
}

bool PressTracker::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    last_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
  }
  return false;
}

/// Moves the overlay with the pointer from a press in either pet window until the button is
/// released. The press gives the pressed window the pointer until then, also outside it, so
/// every move reaches the application, whichever window has it.
class PetDrag final : public QObject {
 public:
  /// The overlay owns it, so that a drag ends with the window at the latest. `pressed_at` is where
  /// the pointer went down, which the pointer may have left before the drag began.
  PetDrag(WebWindow& overlay, QPoint pressed_at)
      : QObject(&overlay),
        overlay_(&overlay),
        window_start_(overlay.screen_position() / overlay.devicePixelRatioF()),
        cursor_start_(pressed_at) {
    QCoreApplication::instance()->installEventFilter(this);
    // A click that was over before the drag began leaves nothing to follow.
    if (QGuiApplication::mouseButtons() == Qt::NoButton) end();
  }
  ~PetDrag() override { finish(); }

  std::shared_future<void> ended() const { return ended_; }

  void end() {
    if (finish()) deleteLater();
  }

 private:
  /// Whether the drag was still on.
  bool finish() {
    if (std::exchange(over_, true)) return false;
    QCoreApplication::instance()->removeEventFilter(this);
    done_.set_value();
    return true;
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (!overlay_ || move->buttons() == Qt::NoButton) {
          end();
        } else {
          overlay_->move(window_start_ + move->globalPosition().toPoint() - cursor_start_);
        }
        break;
      }
      case QEvent::MouseButtonRelease:
      case QEvent::ApplicationDeactivate: end(); break;
      default: break;
    }
    return false;
  }

  const QPointer<WebWindow> overlay_;
  const QPoint window_start_;
  const QPoint cursor_start_;
  std::promise<void> done_;
  const std::shared_future<void> ended_ = done_.get_future().share();
  bool over_ = false;
};

PetWindows::~PetWindows() {
  if (drag_) drag_->end();
}

template <class T, class Job>
Result<T> PetWindows::on_ui(Job job) {
  if (on_ui_thread()) return job();
  auto answer = ui_.call(std::move(job));
  if (!answer) return std::unexpected(answer.error());
  return std::move(*answer);
}

Result<WebWindow*> PetWindows::find(PetWindow window) const {
  WebWindow* found = windows_.find(std::string(look_of(window).label));
  if (!found) return fail(fmt::format("no window {}", look_of(window).label));
  return found;
}

bool PetWindows::exists(PetWindow window) {
  return on_ui<bool>([&]() -> Result<bool> { return find(window).has_value(); }).value_or(false);
}

Result<> PetWindows::create(PetWindow window, std::uint32_t width, std::uint32_t height) {
  return on_ui<void>([&]() -> Result<> {
    const Look look = look_of(window);
    WebWindow& made = windows_.open(std::string(look.label), look.page, dispatcher_);
    made.setWindowTitle(QString::fromUtf8(look.title));
    // A tool window has no taskbar button.
    Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    if (window == PetWindow::TaskPanel) flags |= Qt::WindowDoesNotAcceptFocus;
    made.setWindowFlags(flags);
    made.setAttribute(Qt::WA_ShowWithoutActivating);
    made.setAttribute(Qt::WA_TranslucentBackground);
    made.page()->setBackgroundColor(Qt::transparent);
    made.resize(static_cast<int>(width), static_cast<int>(height));
    if (window == PetWindow::Overlay) made.installEventFilter(new OverlayEvents(made, hooks_));
    return {};
  });
}

Result<> PetWindows::show(PetWindow window) {
  return on_ui<void>([&]() -> Result<> {
    WebWindow* found = TRY(find(window));
    keep_off_taskbar(*found);
    // Neither window has a taskbar button to bring it back from there, and Qt would show a window
    // that the window manager had minimised minimised again.
    found->setWindowState(found->windowState() & ~Qt::WindowMinimized);
    found->show();
    return {};
  });
}

Result<> PetWindows::hide(PetWindow window) {
  return on_ui<void>([&]() -> Result<> {
    TRY(find(window))->hide();
    return {};
  });
}

bool PetWindows::visible(PetWindow window) {
  return on_ui<bool>([&]() -> Result<bool> { return TRY(find(window))->isVisible(); })
      .value_or(false);
}

Result<> PetWindows::set_size(PetWindow window, std::uint32_t width, std::uint32_t height) {
  return on_ui<void>([&]() -> Result<> {
    TRY(find(window))->resize(static_cast<int>(width), static_cast<int>(height));
    return {};
  });
}

Result<> PetWindows::move_to(PetWindow window, pet::PetWindowPosition position) {
  return on_ui<void>([&]() -> Result<> {
    WebWindow* found = TRY(find(window));
    const double ratio = found->devicePixelRatioF();
    found->move(static_cast<int>(std::lround(position.x / ratio)),
                static_cast<int>(std::lround(position.y / ratio)));
    return {};
  });
}

Result<pet::PetWindowPosition> PetWindows::outer_position(PetWindow window) {
  return on_ui<pet::PetWindowPosition>([&]() -> Result<pet::PetWindowPosition> {
    const WebWindow* found = TRY(find(window));
    const QPoint at = found->screen_position();
    return pet::PetWindowPosition{at.x(), at.y()};
  });
}

Result<pet::PhysicalSize> PetWindows::outer_size(PetWindow window) {
  return on_ui<pet::PhysicalSize>([&]() -> Result<pet::PhysicalSize> {
    const WebWindow* found = TRY(find(window));
    const QSize size = found->frameSize() * found->devicePixelRatioF();
    return pet::PhysicalSize{static_cast<std::uint32_t>(size.width()),
                             static_cast<std::uint32_t>(size.height())};
  });
}

Result<double> PetWindows::scale_factor(PetWindow window) {
  return on_ui<double>([&]() -> Result<double> { return TRY(find(window))->devicePixelRatioF(); });
}

Result<std::vector<pet::Monitor>> PetWindows::monitors() {
  return on_ui<std::vector<pet::Monitor>>([]() -> Result<std::vector<pet::Monitor>> {
    std::vector<pet::Monitor> monitors;
    for (const QScreen* screen : QGuiApplication::screens())
      monitors.push_back(monitor_of(*screen));
    return monitors;
  });
}

std::optional<pet::Monitor> PetWindows::current_monitor(PetWindow window) {
  return to_optional(on_ui<pet::Monitor>([&]() -> Result<pet::Monitor> {
    const QScreen* screen = TRY(find(window))->screen();
    if (!screen) return fail("no screen");
    return monitor_of(*screen);
  }));
}

std::optional<pet::Monitor> PetWindows::primary_monitor() {
  return to_optional(on_ui<pet::Monitor>([]() -> Result<pet::Monitor> {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return fail("no screen");
    return monitor_of(*screen);
  }));
}

Result<> PetWindows::start_drag(PetWindow window) {
  const std::shared_future<void> ended =
      TRY(on_ui<std::shared_future<void>>([&]() -> Result<std::shared_future<void>> {
        WebWindow* overlay = TRY(find(window));
        if (drag_) drag_->end();
        drag_ = new PetDrag(*overlay, presses_.last().value_or(QCursor::pos()));
        return drag_ ? drag_->ended() : std::shared_future<void>();
      }));
  if (!on_ui_thread() && ended.valid()) ended.wait();
  return {};
}

Result<> PetWindows::emit(PetWindow window, std::string_view event, std::string payload) {
  windows_.emit_text_to(look_of(window).label, event, std::move(payload));
  return {};
}

}  // namespace pelmora::desktop
