#pragma once

#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "core/ipc/event_sink.h"
#include "desktop/model/tray_menu.h"

namespace pelmora::desktop {

/// The icon in the notification area, and its menu. Where the desktop has no such area, it simply
/// is not seen. For the UI thread only.
class Tray {
 public:
  struct Actions {
    std::function<void()> show_main_window;
    /// While it does, quitting asks first.
    std::function<bool()> gateway_is_running;
    std::function<void()> quit;
  };

  Tray(TrayState state, Actions actions, ipc::EventSink& events);

  void set_active(bool active);
  void set_update(std::optional<std::string> version);
  void set_account(std::optional<TrayAccountContext> account);

  /// A notification, for desktops that show them by way of the tray.
  Result<> show_message(const std::string& title, const std::string& body);

  /// Present once the desktop has a tray.
  const QSystemTrayIcon* icon() const { return icon_ ? &*icon_ : nullptr; }

 private:
  void make_icon();
  void refresh();
  void fill(QMenu& menu, const std::vector<TrayItem>& items, bool over_bus);
  void choose(const TrayItem& item);
  void quit_after_asking();

  TrayState state_;
  const Actions actions_;
  ipc::EventSink& events_;
  /// What a click on the icon opens, and where the desktop does not draw menus, the context menu.
  QMenu menu_;
  /// The context menu, where the desktop draws it from D-Bus.
  std::optional<QMenu> bus_menu_;
  std::optional<QSystemTrayIcon> icon_;
  /// Until the desktop has a tray, looks for one now and then.
  QTimer host_check_;
  std::unique_ptr<QMessageBox> question_;
};

}  // namespace pelmora::desktop
