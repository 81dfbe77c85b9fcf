#include "desktop/shell.h"

#include <QCoreApplication>

#include "desktop/model/access.h"
#include "desktop/model/store_commands.h"
#include "desktop/model/system_commands.h"
#include "desktop/qt_text.h"
#include "desktop/window_commands.h"
#include "features/codex/install/desktop_app.h"
#include "features/pet/commands.h"

namespace pelmora::desktop {
namespace {

/// The UI's compact size. Once the user is signed in, the page asks for more.
constexpr QSize kInitialSize(760, 720);
constexpr int kMinimumHeight = 640;

}  // namespace

Shell::Shell(const Setup& setup, bool start_hidden)
    : setup_(setup),
      bus_notifications_(to_qt(setup.product.name)),
      backend_(setup, clock_, windows_, *this),
      pet_windows_(windows_, ui_, backend_.dispatcher(),
                   {.overlay_moved = [this](pet::PetWindowPosition at) { desktop_pet_.follow(at); },
                    .overlay_closed = [this] { desktop_pet_.disable_after_close(); }}),
      desktop_pet_(backend_.pet(), pet_windows_, [this](std::string_view thread_id) {
        return codex::open_codex_thread_in_app(setup_.environment, thread_id);
      }) {
  windows_.keep_local_storage_in(backend_.settings().webview_storage());
  register_commands();
  // The page's calls arrive through the event loop, so none comes before the set-up is complete.
  open_main_window(start_hidden);
  backend_.start();
  create_tray();
  // After the rollout watcher, which the pet's tasks come from.
  desktop_pet_.restore();
}

Shell::~Shell() {
  ui_.close();
  tray_.reset();
  windows_.destroy_all();
  backend_.stop();
}

Exit Shell::run() {
  QCoreApplication::exec();
  return exit_;
}

void Shell::show_main_window() {
  // A knock or a click can still arrive while the windows go.
  if (WebWindow* main = windows_.find(std::string(kMainWindow))) main->bring_forward();
}

void Shell::register_commands() {
  ipc::Commands& commands = backend_.commands();
  register_store_commands(commands, backend_.settings());
  register_system_commands(commands, setup_.product, setup_.folders, setup_.environment);
  register_window_commands(commands, windows_, ui_);
  pet::register_window_commands(commands, desktop_pet_);

  commands.sync("plugin:process|exit", {"code"},
                [this](std::optional<std::int32_t> code) { request_exit({code.value_or(0)}); });
  commands.sync("plugin:process|restart", [this] { request_exit({.restart = true}); });

  commands.sync("set_tray_active", {"active"},
                [this](bool active) { return ui_.call([&] { tray_->set_active(active); }); });
  commands.sync("set_tray_update", {"version"}, [this](std::optional<std::string> version) {
    return ui_.call([&] { tray_->set_update(std::move(version)); });
  });
  commands.sync("set_tray_account", {"account"}, [this](std::optional<TrayAccountContext> account) {
    return ui_.call([&] { tray_->set_account(std::move(account)); });
  });
}

void Shell::open_main_window(bool hidden) {
  WebWindow& window = windows_.open(std::string(kMainWindow), "index.html", backend_.dispatcher());
  window.setWindowTitle(to_qt(setup_.product.name));
  window.setMinimumHeight(kMinimumHeight);
  window.resize(kInitialSize);
  window.center();
  if (!hidden) window.bring_forward();
}

void Shell::create_tray() {
  tray_.emplace(TrayState{.active = backend_.codex_is_linked()},
                Tray::Actions{
                    .show_main_window = [this] { show_main_window(); },
                    .gateway_is_running = [this] { return backend_.gateway().is_running(); },
                    .quit = [this] { request_exit({}); },
                },
                windows_);
}

void Shell::request_exit(Exit exit) {
  ui_.post([this, exit] {
    exit_ = exit;
    // Not `quit`, which asks the windows to close, and they never agree.
    QCoreApplication::exit();
  });
}

Result<> Shell::post(const std::string& title, const std::string& body,
                     std::function<void()> on_click) {
  if (BusNotifications::is_available()) {
    return bus_notifications_.post(to_qt(title), to_qt(body), [this, on_click] {
      show_main_window();
      on_click();
    });
  }
  // Windows makes a toast of a tray message, but does not tell which one was clicked.
  return TRY(ui_.call([&] { return tray_->show_message(title, body); }));
}

}  // namespace pelmora::desktop
