#pragma once

#include <optional>

#include "app/backend.h"
#include "core/platform/termination_requests.h"
#include "desktop/bus_notifications.h"
#include "desktop/pet_windows.h"
#include "desktop/tray.h"
#include "desktop/ui_thread.h"
#include "desktop/window_set.h"
#include "features/notifications/notification_host.h"
#include "features/pet/desktop_pet.h"

namespace pelmora::desktop {

/// How the application was asked to end.
struct Exit {
  int code = 0;
  bool restart = false;
};

/// The back end with its windows and its tray, from start-up to shutdown. Lives on the UI thread.
class Shell final : private notifications::NotificationHost {
 public:
  /// `setup` must outlive this. A hidden main window loads its page all the same.
  Shell(const Setup& setup, bool start_hidden);
  /// Takes the windows and the tray away, then stops the back end.
  ~Shell() override;

  /// Runs the event loop until an exit is asked for.
  Exit run();

  void show_main_window();

 private:
  void register_commands();
  void open_main_window(bool hidden);
  void create_tray();
  /// Thread-safe.
  void request_exit(Exit exit);

  bool main_window_in_front() const override { return windows_.main_in_front(); }
  Result<> post(const std::string& title, const std::string& body,
                std::function<void()> on_click) override;

  const Setup& setup_;
  const SystemClock clock_;
  UiThread ui_;
  WindowSet windows_{setup_, ui_};
  BusNotifications bus_notifications_;
  std::optional<Tray> tray_;
  Exit exit_;
  Backend backend_;
  PetWindows pet_windows_;
  pet::DesktopPet desktop_pet_;
  /// Last, so that it goes only once the body of the destructor has ended the program in order:
  /// a request from the system ends it as the tray's quit does, and one during the exit does
  /// nothing more.
  platform::TerminationRequests termination_requests_{[this] { request_exit({}); }};
};

}  // namespace pelmora::desktop
