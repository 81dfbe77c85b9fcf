/*
 * Binds the desktop CLI's IPC commands to the objects that do the work, and brings local access
 * back at start-up. The commands that install, remove or switch something run their steps through
 * TRY, so the first failure is the answer and later steps are skipped; on success they answer with
 * a status built after the change. A marker links the two functions: switching access on writes
 * it, and start-up calls start when it finds it.
 */
#include "features/automation/commands.h"

#include "core/base/log.h"
#include "core/base/utf8.h"

namespace pelmora::automation {

// The handlers capture by reference, so automation, launcher and status must outlive the commands
// registered here.
void register_commands(ipc::Commands& commands, Automation& automation, const Launcher& launcher,
                       const StatusSources& status) {
  commands.sync("desktop_cli_claim", {"id"}, automation, &Automation::claim);
  commands.sync("desktop_cli_request_active", {"id"}, automation, &Automation::request_active);
  commands.sync(
      "desktop_cli_complete", {"id", "method", "result", "error"},
      [&](const std::string& id, const std::string& method,
          const std::optional<json::Value>& result, const std::optional<std::string>& error) {
        automation.complete(id, method, result, error);
      });
  commands.sync("desktop_cli_controller_ready", {"ready"}, automation, &Automation::set_ui_ready);

  commands.async("desktop_cli_status", [&] { return desktop_cli_status(status); });
  commands.async("install_desktop_cli", [&]() -> Result<json::Value> {
    TRY(launcher.install());
    return desktop_cli_status(status);
  });
  commands.async("uninstall_desktop_cli", [&]() -> Result<json::Value> {
    TRY(launcher.remove());
    return desktop_cli_status(status);
  });
  commands.async("desktop_cli_skill_material", [&]() -> Result<json::Value> {
    const Path skill = TRY(status.skill.path());
    return json::Object{{"cliPath", to_utf8(launcher.path())},
                        {"skillPath", to_utf8(skill)},
                        {"content", status.skill.render()}};
  });
  commands.async("install_desktop_cli_skill", [&]() -> Result<json::Value> {
    TRY(status.skill.install());
    return desktop_cli_status(status);
  });
  commands.async("uninstall_desktop_cli_skill", [&]() -> Result<json::Value> {
    TRY(status.skill.uninstall());
    return desktop_cli_status(status);
  });
  commands.async("set_desktop_cli_enabled", {"enabled"}, [&](bool enabled) -> Result<json::Value> {
    if (enabled) {
      TRY(launcher.install());
      TRY(automation.write_marker());
      // The marker is written before the start, so a failed start has to take it back; otherwise
      // the next start-up would find it and try again. The launcher installed above stays.
      if (auto started = automation.start(); !started) {
        automation.remove_marker_quietly();
        return std::unexpected(started.error());
      }
    } else {
      TRY(automation.disable());
    }
    return desktop_cli_status(status);
  });
}

void desktop_cli_initialize(Automation& automation, const Launcher& launcher) {
  // Comes before the marker check, so an installed launcher is brought up to date even while
  // access is off.
  launcher.refresh();
  if (!automation.marker_present()) {
    automation.stop();
    return;
  }
  // The failure ends in the log and the marker is not removed here, so the next start-up tries
  // again.
  if (auto started = automation.start(); !started) {
    log("desktop-cli", "initialization failed: {}", started.error().message);
  }
}

}  // namespace pelmora::automation
