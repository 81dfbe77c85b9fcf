#include "desktop/model/access.h"

#include <algorithm>
#include <span>

#include <fmt/core.h>

namespace pelmora::desktop {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

constexpr std::string_view kWindows[] = {kMainWindow, kPetOverlay, kPetTaskPanel};

constexpr std::string_view kForEveryWindow[] = {
    "plugin:app|version",       "plugin:window|cursor_position", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|title",
};

constexpr std::string_view kForMainWindow[] = {
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:notification|is_permission_granted",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:store|delete",
    "plugin:store|get",
    "plugin:store|load",
    "plugin:store|save",
    "plugin:store|set",
    "plugin:window|center",
    "plugin:window|set_focus",
    "plugin:window|set_size",
    "plugin:window|set_title",
    "plugin:window|show",
};

/// All that the pet's two pages may call of the back end: what they draw comes from these, and a
/// pet window reaches no setting, secret or file of the main window's.
constexpr std::string_view kForPetWindows[] = {
    "desktop_pet_active_tasks",
    "desktop_pet_status",
    "desktop_pet_task_panel_snapshot",
    "desktop_pet_task_titles",
    "open_desktop_pet_task",
    "set_desktop_pet_dragging",
    "set_desktop_pet_task_panel_expanded",
    "set_desktop_pet_task_panel_overflow_expanded",
    "start_desktop_pet_dragging",
    "update_desktop_pet_task_panel",
};

constexpr std::string_view kOpenableUrls[] = {"mailto:", "tel:", "http://", "https://"};

bool has(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool is_pet_window(std::string_view window) {
  return window == kPetOverlay || window == kPetTaskPanel;
}

}  // namespace

Result<> check_command(CallOrigin origin, std::string_view command) {
  const bool shell = command.starts_with(kShellPrefix);
  const bool allowed =
      origin.own_page &&
      ((!shell && (!is_pet_window(origin.window) || has(kForPetWindows, command))) ||
       (shell && has(kWindows, origin.window) && has(kForEveryWindow, command)) ||
       (shell && origin.window == kMainWindow && has(kForMainWindow, command)));
  if (!allowed) return fail(fmt::format("Command {} not allowed by ACL", command));
  return {};
}

Result<> check_url_to_open(std::string_view url) {
  if (std::ranges::none_of(kOpenableUrls, [&](auto start) { return url.starts_with(start); })) {
    return fail(fmt::format("Not allowed to open url {}", url));
  }
  return {};
}

}  // namespace pelmora::desktop
