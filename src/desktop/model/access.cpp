#include "desktop/model/access.h"

#include <algorithm>
#include <span>

#include <fmt/core.h>

namespace pelmora::desktop {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

constexpr std::string_view kWindows[] = {kMainWindow, "pet-overlay", "pet-task-panel"};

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

constexpr std::string_view kOpenableUrls[] = {"mailto:", "tel:", "http://", "https://"};

bool has(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

Result<> check_command(CallOrigin origin, std::string_view command) {
  const bool allowed =
      origin.own_page && (!command.starts_with(kShellPrefix) ||
                          (has(kWindows, origin.window) && has(kForEveryWindow, command)) ||
                          (origin.window == kMainWindow && has(kForMainWindow, command)));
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
