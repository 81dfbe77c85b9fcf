#include "desktop/tray.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPushButton>
#include <cstdlib>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include "core/base/time.h"
#include "desktop/model/quota_ring.h"
#include "desktop/qt_text.h"

namespace pelmora::desktop {
namespace {

using enum TrayItem::Kind;

constexpr char kTrayWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr int kAnswerTimeoutMs = 1000;
constexpr Duration kHostCheckInterval = 1s;

/// Names come from the service. In a menu, "&" would mark a mnemonic and a tab a shortcut. A menu
/// that the desktop draws from D-Bus reads "_" as the mark and "&" as itself, and on the way there
/// Qt turns only the first "&" that is not the last character into "_": so only that one is
/// doubled, and its pair arrives as "_&", which shows as "&".
QString menu_text(std::string_view text, bool over_bus) {
  QString shown = to_qt(text).replace('\t', ' ');
  if (!over_bus) return shown.replace('&', "&&");
  shown.replace('_', "__");
  const qsizetype first = shown.indexOf('&');
  if (first >= 0 && first < shown.size() - 1) shown.insert(first, '&');
  return shown;
}

/// Whether the desktop draws the tray's menu itself, from D-Bus. Qt chooses so by the same test.
bool menu_goes_over_bus() {
  const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus && bus->isServiceRegistered(kTrayWatcher);
}

/// A host that draws icons from D-Bus, as Qt asks when it makes its first icon.
bool bus_tray_host_is_there() {
  if (!menu_goes_over_bus()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kTrayWatcher, "/StatusNotifierWatcher",
                                                     "org.freedesktop.DBus.Properties", "Get");
  call.setArguments({kTrayWatcher, "IsStatusNotifierHostRegistered"});
  const QDBusReply<QDBusVariant> reply =
      QDBusConnection::sessionBus().call(call, QDBus::Block, kAnswerTimeoutMs);
  return reply.isValid() && reply.value().variant().toBool();
}

/// A tray of the older X11 kind, which takes the icon into a window of its own.
bool x11_tray_is_there() {
#if QT_CONFIG(xcb)
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  constexpr std::string_view kSelection = "_NET_SYSTEM_TRAY_S0";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, kSelection.size(), kSelection.data()), nullptr);
  xcb_window_t owner = XCB_NONE;
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* held = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    if (held) owner = held->owner;
    std::free(held);
  }
  std::free(atom);
  return owner != XCB_NONE;
#else
  return false;
#endif
}

/// Whether the icon can be made now. Qt looks for a host that draws icons from D-Bus only once,
/// when its first icon is made, and would not see one that comes later: at log-in the program
/// can start before the desktop's panel. Without a session bus there is nothing to wait for.
bool tray_host_is_there() {
  return !QDBusConnection::sessionBus().isConnected() || bus_tray_host_is_there() ||
         x11_tray_is_there();
}

QIcon ring_icon(std::uint8_t percent) {
  const QuotaRing ring = quota_ring_icon(percent);
  const QPixmap image =
      QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(ring.data()), kQuotaRingSide,
                                kQuotaRingSide, QImage::Format_RGBA8888)
                             .copy());
  QIcon icon(image);
  icon.addPixmap(image, QIcon::Disabled);  // Its line is greyed, but the ring keeps its colour.
  return icon;
}

}  // namespace

Tray::Tray(TrayState state, Actions actions, ipc::EventSink& events)
    : state_(std::move(state)), actions_(std::move(actions)), events_(events) {
  if (tray_host_is_there()) {
    make_icon();
    return;
  }
  host_check_.setInterval(std::chrono::milliseconds(kHostCheckInterval));
  QObject::connect(&host_check_, &QTimer::timeout, [this] {
    if (!tray_host_is_there()) return;
    host_check_.stop();
    make_icon();
  });
  host_check_.start();
}

void Tray::make_icon() {
  icon_.emplace();
  icon_->setObjectName("main-tray");
  if (menu_goes_over_bus()) bus_menu_.emplace();
  icon_->setContextMenu(bus_menu_ ? &*bus_menu_ : &menu_);
  QObject::connect(&*icon_, &QSystemTrayIcon::activated, [this](auto reason) {
    if (reason == QSystemTrayIcon::Trigger) menu_.popup(QCursor::pos());
  });
  refresh();
  icon_->show();
}

void Tray::set_active(bool active) {
  state_.active = active;
  refresh();
}

void Tray::set_update(std::optional<std::string> version) {
  state_.update_version = std::move(version);
  refresh();
}

void Tray::set_account(std::optional<TrayAccountContext> account) {
  state_.account = std::move(account);
  refresh();
}

Result<> Tray::show_message(const std::string& title, const std::string& body) {
  if (!icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) {
    return fail("the desktop shows no notifications");
  }
  icon_->showMessage(to_qt(title), to_qt(body), QSystemTrayIcon::NoIcon);
  return {};
}

void Tray::refresh() {
  if (!icon_) return;  // It shows the state as it is when it comes.
  icon_->setIcon(QIcon(":/icons/" + to_qt(tray_icon_image(state_))));
  icon_->setToolTip(to_qt(tray_tooltip_text(state_)));
  const std::vector<TrayItem> items = build_tray_menu(state_);
  for (QMenu* menu : {&menu_, bus_menu_ ? &*bus_menu_ : nullptr}) {
    if (!menu) continue;
    menu->clear();
    for (QMenu* submenu : menu->findChildren<QMenu*>()) submenu->deleteLater();
    fill(*menu, items, menu != &menu_);
  }
}

void Tray::fill(QMenu& menu, const std::vector<TrayItem>& items, bool over_bus) {
  for (const TrayItem& item : items) {
    if (item.kind == Separator) {
      menu.addSeparator();
    } else if (item.kind == Submenu) {
      fill(*menu.addMenu(menu_text(item.text, over_bus)), item.items, over_bus);
    } else {
      QAction* action = menu.addAction(menu_text(item.text, over_bus));
      action->setEnabled(item.kind != Label);
      action->setCheckable(item.kind == SelectWorkspace);
      action->setChecked(item.checked);
      if (item.ring_percent) action->setIcon(ring_icon(*item.ring_percent));
      QObject::connect(action, &QAction::triggered, [this, action, item] {
        action->setChecked(item.checked);  // Qt has just toggled it; only the page moves a mark.
        choose(item);
      });
    }
  }
}

void Tray::choose(const TrayItem& item) {
  switch (item.kind) {
    case ShowWindow: return actions_.show_main_window();
    case ToggleService:
      // Before it switches the service off, the page asks the user.
      if (state_.active) actions_.show_main_window();
      return events_.emit("tray-service-toggle");
    case SelectWorkspace: return events_.emit("tray-workspace-selected", item.workspace_id);
    case Quit: return actions_.gateway_is_running() ? quit_after_asking() : actions_.quit();
    case Separator:
    case Label:
    case Submenu: return;
  }
}

void Tray::quit_after_asking() {
  if (!question_) {
    question_ = std::make_unique<QMessageBox>(
        QMessageBox::Warning, "退出 Pelmora",
        "高速模式正在运行,退出后当前工具将无法连接,直至应用再次启动。确定退出吗?");
    question_->setModal(false);
    QObject::connect(question_->addButton("退出", QMessageBox::AcceptRole), &QPushButton::clicked,
                     actions_.quit);
    question_->setDefaultButton(question_->addButton("取消", QMessageBox::RejectRole));
  }
  question_->show();
  question_->raise();
  question_->activateWindow();
}

}  // namespace pelmora::desktop
