/*
 * Checks how the readers of the service's headers deal with whole, odd and broken values.
 */
#include "features/gateway/upstream/header_rules.h"

#include <gtest/gtest.h>

namespace pelmora::gateway {
namespace {

TEST(HeaderRules, ATimingHeaderIsWholeOrVoid) {
  // An empty `up` in the third row differs from the void results below it: there the key was
  // present, just not a number.
  const std::pair<std::string_view, std::optional<ServiceTiming>> cases[] = {
      {"gw=12;up=30", {{12, 30}}},
      {"up=30;other=x;gw=1;gw=+12", {{12, 30}}},
      {" gw = 12 ; up = x ", {{12, {}}}},
      {"gw=12", {}},
      {"gw=12;up=30;", {}},
      {";gw=12;up=30", {}},
      {"gw=12;gw=-1;up=30", {}},
      {"", {}},
  };
  for (const auto& [value, timing] : cases) EXPECT_EQ(parse_timing_header(value), timing) << value;
}

TEST(HeaderRules, ASubstitutionNeedsBothModels) {
  const auto notice_with = [](std::string models) {
    return json::to_text(read_gate_notice(
        {{"X-Pelmora-Gate", "g"}, {"x-pelmora-model-substitution", std::move(models)}}));
  };
  EXPECT_EQ(notice_with("big; small"), R"({"code":"g","from_model":"big","to_model":"small"})");
  // The code survives each broken value. One model without the other is dropped, and a letter
  // beyond ASCII costs both.
  for (const auto* broken : {"big", "big; ", "big;smäll"}) {
    EXPECT_EQ(notice_with(broken), R"({"code":"g"})") << broken;
  }
}

}  // namespace
}  // namespace pelmora::gateway
