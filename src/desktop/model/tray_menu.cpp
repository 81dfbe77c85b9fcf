#include "desktop/model/tray_menu.h"

#include <algorithm>

#include <fmt/core.h>

namespace pelmora::desktop {
namespace {

using enum TrayItem::Kind;

TrayItem quota_line(std::string_view label, std::uint8_t percent) {
  return {.kind = Label,
          .text = fmt::format("{}: 已用 {}%", label, std::min<int>(percent, 100)),
          .ring_percent = percent};
}

TrayItem workspace_menu(const TrayAccountContext& account) {
  TrayItem menu{Submenu, account.user_label + " · " + account.workspace_name};
  for (const TrayWorkspace& workspace : account.workspaces) {
    menu.items.push_back({.kind = SelectWorkspace,
                          .text = workspace.name,
                          .workspace_id = workspace.id,
                          .checked = workspace.selected});
  }
  return menu;
}

void add_account(std::vector<TrayItem>& menu, const TrayAccountContext& account) {
  menu.push_back(workspace_menu(account));
  menu.push_back({Label, "套餐: " + account.plan_label});
  if (account.window_5h_percent)
    menu.push_back(quota_line("5 小时额度", *account.window_5h_percent));
  if (account.window_1w_percent) menu.push_back(quota_line("每周额度", *account.window_1w_percent));
  menu.push_back({Label, "钱包: " + account.wallet_label});
}

}  // namespace

std::vector<TrayItem> build_tray_menu(const TrayState& state) {
  std::vector<TrayItem> menu = {
      {ShowWindow, "打开"},
      {Separator},
      {Label, state.active ? "服务状态: 已开启" : "服务状态: 未开启"},
      {ToggleService, state.active ? "关闭" : "开启"},
  };
  if (state.update_version) {
    menu.push_back({ShowWindow, "新版本 " + *state.update_version + " 可更新"});
  }
  menu.push_back({Separator});
  if (state.account) {
    add_account(menu, *state.account);
  } else {
    menu.push_back({Label, "未登录"});
  }
  menu.push_back({Separator});
  menu.push_back({Quit, "退出"});
  return menu;
}

std::string tray_tooltip_text(const TrayState& state) {
  std::string text = state.active ? "Pelmora · 服务已开启" : "Pelmora · 服务未开启";
  if (state.update_version) text += " · 可更新至 " + *state.update_version;
  return text;
}

std::string tray_icon_image(const TrayState& state) {
  return fmt::format("tray-{}{}.png", state.active ? "active" : "idle",
                     state.update_version ? "-update" : "");
}

}  // namespace pelmora::desktop
