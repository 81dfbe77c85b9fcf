/*
 * Decides whether a page's call may go ahead and whether an address may be handed to the system.
 * `check_command` first requires one of the application's own pages, then looks up commands that
 * begin with "plugin:" in constant tables, by window, module and command name. A window's rights
 * are the shared table plus the one for that window, if it has one. `check_url_to_open` is
 * independent of this and compares only the start of the address. Both keep no state and answer
 * with a failure that names what was refused.
 */
#include "desktop/model/access.h"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "core/base/text.h"

namespace pelmora::desktop {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

/// Who may call what of the shell's own commands, as the three windows' grants resolve: some of
/// these the shell does not provide, and a call of one that it lets through is not found.
struct ShellGrant {
  std::string_view module;
  // Names are matched whole and in exact case, so a new command stays refused until it is listed.
  // The views point at string literals, which live as long as the program.
  std::vector<std::string_view> commands;
};

const ShellGrant kForEveryWindow[] = {
    {"app",
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", {"get_all_windows",    "scale_factor",
                "inner_position",     "outer_position",
                "inner_size",         "outer_size",
                "is_fullscreen",      "is_minimized",
                "is_maximized",       "is_focused",
                "is_decorated",       "is_resizable",
                "is_maximizable",     "is_minimizable",
                "is_closable",        "is_visible",
                "is_enabled",         "title",
                "current_monitor",    "primary_monitor",
                "monitor_from_point", "available_monitors",
                "cursor_position",    "theme",
                "is_always_on_top",   "activity_name",
                "scene_identifier",   "internal_toggle_maximize"}},
};

// The "window" entry here adds to the shared one of the same name and does not replace it: the
// main window may call both "window|title" and "window|center".
const ShellGrant kForMainWindow[] = {
    {"autostart", {"enable", "disable", "is_enabled"}},
    {"dialog", {"message", "open", "save"}},
    {"notification",
     {"is_permission_granted", "request_permission", "notify", "register_action_types",
      "register_listener", "cancel", "get_pending", "remove_active", "get_active",
      "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
      "permission_state"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"exit", "restart"}},
    {"store",
     {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
      "entries", "length", "reload", "save"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
    {"window", {"center", "set_size", "set_title", "show", "set_focus"}},
};

// Dragging is granted to the overlay alone; neither of the other tables lists it, so the main
// window is refused it.
const ShellGrant kForPetOverlay[] = {{"window", {"start_dragging"}}};

constexpr std::string_view kOpenableUrls[] = {"mailto:", "tel:", "http://", "https://"};

bool has(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

/// `command` without its "plugin:" in front.
bool granted(std::span<const ShellGrant> grants, std::string_view command) {
  // "window|show" becomes module "window" and name "show". Without a "|", the whole command is
  // taken as the module.
  const auto [module, name] = split_once(command, "|").value_or(std::pair{command, ""});
  return std::ranges::any_of(grants, [&](const ShellGrant& grant) {
    return grant.module == module && has(grant.commands, name);
  });
}

bool granted_to(std::string_view window, std::string_view command) {
  // A window with an unknown label gets nothing, not even the shared table. The task panel has the
  // shared table only.
  const bool known_window =
      window == kMainWindow || window == kPetOverlay || window == kPetTaskPanel;
  return (known_window && granted(kForEveryWindow, command)) ||
         (window == kMainWindow && granted(kForMainWindow, command)) ||
         (window == kPetOverlay && granted(kForPetOverlay, command));
}

}  // namespace

Result<> check_command(CallOrigin origin, std::string_view command) {
  // `own_page` is tested first, so a foreign document is refused back end commands as well. For
  // "plugin:window|show", `shell` holds "window|show"; for a command without the prefix it is
  // empty and no table is consulted.
  const auto shell = strip_prefix(command, kShellPrefix);
  // The back end's commands are not in the grants: every window's own page may call them all.
  const bool allowed = origin.own_page && (!shell || granted_to(origin.window, *shell));
  if (!allowed) return fail(fmt::format("Command {} not allowed by ACL", command));
  return {};
}

Result<> check_url_to_open(std::string_view url) {
  // A scheme is the same in any case: "HTTPS://" is a web address too.
  const auto begins_with = [url](std::string_view scheme) {
    // `substr` stops at the end of a short address, so "tel" is compared with "tel:" as it is and
    // does not match.
    return equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
  };
  if (std::ranges::none_of(kOpenableUrls, begins_with)) {
    return fail(fmt::format("Not allowed to open url {}", url));
  }
  return {};
}

}  // namespace pelmora::desktop
