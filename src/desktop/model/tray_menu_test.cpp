#include "desktop/model/tray_menu.h"

#include <algorithm>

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
