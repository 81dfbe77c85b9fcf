#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

// What the tray shows. The page owns these facts and pushes them; the tray never changes them.

namespace pelmora::desktop {

struct TrayWorkspace {
  std::string id;
  std::string name;
  bool selected = false;

  static constexpr auto json =
      record("TrayWorkspace", field("id", &TrayWorkspace::id), field("name", &TrayWorkspace::name),
             field("selected", &TrayWorkspace::selected));
};

struct TrayAccountContext {
  std::string user_label;
  std::string workspace_name;
  std::vector<TrayWorkspace> workspaces;
  std::string plan_label;
  /// The used share of each quota window; none when the window has no cap.
  std::optional<std::uint8_t> window_5h_percent;
  std::optional<std::uint8_t> window_1w_percent;
  std::string wallet_label;

  static constexpr auto json =
      record("TrayAccountContext", field("userLabel", &TrayAccountContext::user_label),
             field("workspaceName", &TrayAccountContext::workspace_name),
             field("workspaces", &TrayAccountContext::workspaces),
             field("planLabel", &TrayAccountContext::plan_label),
             field("window5hPercent", &TrayAccountContext::window_5h_percent),
             field("window1wPercent", &TrayAccountContext::window_1w_percent),
             field("walletLabel", &TrayAccountContext::wallet_label));
};

struct TrayState {
  /// Whether the service is on.
  bool active = false;
  std::optional<std::string> update_version;
  std::optional<TrayAccountContext> account;
};

struct TrayItem {
  enum class Kind {
    Separator,
    /// Greyed: it only informs.
    Label,
    Submenu,
    ShowWindow,
    ToggleService,
    /// A check item.
    SelectWorkspace,
    Quit,
  };

  Kind kind = Kind::Separator;
  std::string text = {};
  /// For a label that shows a quota ring.
  std::optional<std::uint8_t> ring_percent = {};
  /// For `SelectWorkspace`.
  std::string workspace_id = {};
  bool checked = false;
  /// For `Submenu`.
  std::vector<TrayItem> items = {};
};

std::vector<TrayItem> build_tray_menu(const TrayState& state);

std::string tray_tooltip_text(const TrayState& state);

/// The file name of the image among the icons.
std::string tray_icon_image(const TrayState& state);

}  // namespace pelmora::desktop
