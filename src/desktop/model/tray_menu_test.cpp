#include "desktop/model/tray_menu.h"

#include <algorithm>
#include <span>

#include "core/json/json.h"
#include "desktop/model/quota_ring.h"
#include "support/expect.h"

namespace pelmora::desktop {
namespace {

using ::testing::ElementsAre;

/// Greyed lines stand in brackets.
std::vector<std::string> lines_of(const TrayState& state) {
  std::vector<std::string> lines;
  for (const TrayItem& item : build_tray_menu(state)) {
    lines.push_back(item.kind == TrayItem::Kind::Label ? "[" + item.text + "]" : item.text);
  }
  return lines;
}

TEST(TrayMenu, SignedOutAndOff) {
  const TrayState state;
  EXPECT_THAT(lines_of(state),
              ElementsAre("打开", "", "[服务状态: 未开启]", "开启", "", "[未登录]", "", "退出"));
  EXPECT_EQ(tray_tooltip_text(state), "Pelmora · 服务未开启");
}

TEST(TrayMenu, SignedInAndOnWithAnUpdate) {
  const TrayState state{true, "2.0.0",
                        TrayAccountContext{"小林", "研发", {}, "团队版", 0, 255, "¥3"}};
  EXPECT_THAT(lines_of(state),
              ElementsAre("打开", "", "[服务状态: 已开启]", "关闭", "新版本 2.0.0 可更新", "",
                          "小林 · 研发", "[套餐: 团队版]", "[5 小时额度: 已用 0%]",
                          "[每周额度: 已用 100%]", "[钱包: ¥3]", "", "退出"));
  EXPECT_EQ(tray_tooltip_text(state), "Pelmora · 服务已开启 · 可更新至 2.0.0");
}

TEST(TrayMenu, ReadsTheAccountAsThePageSendsIt) {
  const auto read = [](std::string_view text) -> std::string {
    // As a command's argument: a value, whose errors name no line.
    const auto account =
        json::from_value<std::optional<TrayAccountContext>>(must(json::parse(text)));
    if (!account) return account.error().message;
    if (!*account) return "none";
    const auto& lines = build_tray_menu({.account = *account});
    std::string shown;
    for (const TrayItem& item : std::span(lines).subspan(5, lines.size() - 7)) {
      shown += item.text + "|";
    }
    return shown;
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "none"},
      {R"({"userLabel":"u","workspaceName":"w","workspaces":[["a","甲",true]],"planLabel":"p",
          "window5hPercent":250,"walletLabel":"¥1","unknown":0})",
       "u · w|套餐: p|5 小时额度: 已用 100%|钱包: ¥1|"},
      {R"(["u","w",[],"p",null,7,"¥1"])", "u · w|套餐: p|每周额度: 已用 7%|钱包: ¥1|"},
      {R"(["u","w",[],"p",null,7])",
       "invalid length 6, expected struct TrayAccountContext with 7 elements"},
      {R"(["u","w",[],"p",256,null,"¥1"])", "invalid value: integer `256`, expected u8"},
      {R"(["u","w",[],"p",-1,null,"¥1"])", "invalid value: integer `-1`, expected u8"},
      {R"({"userLabel":"u","workspaceName":"w","workspaces":[],"planLabel":"p"})",
       "missing field `walletLabel`"},
      {R"(["u","w",[{"id":"a","name":"甲"}],"p",null,null,"¥1"])", "missing field `selected`"},
      {R"(["u","w",{},"p",null,null,"¥1"])", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(read(text), shown) << text;
}

TEST(QuotaRing, FillsClockwiseFromTheTop) {
  constexpr Pixel kUsed = {44, 194, 154, 255};
  constexpr Pixel kUnused = {111, 118, 130, 210};
  const auto at = [](std::uint8_t percent, int x, int y) {
    return quota_ring_icon(percent)[y * kQuotaRingSide + x];
  };
  EXPECT_EQ(at(25, 18, 5), kUsed);
  EXPECT_EQ(at(25, 30, 17), kUsed);
  EXPECT_EQ(at(25, 30, 18), kUnused);
  EXPECT_EQ(at(99, 17, 5), kUnused);
  EXPECT_EQ(at(25, 18, 18), Pixel{});
  EXPECT_EQ(at(25, 18, 3), (Pixel{44, 194, 154, 125}));  // The soft outer edge.

  EXPECT_EQ(std::ranges::count(quota_ring_icon(0), kUsed), 0);
  EXPECT_EQ(std::ranges::count(quota_ring_icon(100), kUnused), 0);
  EXPECT_EQ(quota_ring_icon(255), quota_ring_icon(100));
}

}  // namespace
}  // namespace pelmora::desktop
