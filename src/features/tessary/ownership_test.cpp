#include "features/tessary/ownership.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

class Ownership : public StoreFixture, public ::testing::Test {
 protected:
  void SetUp() override { accept("c1"); }

  Result<TessaryOwnershipRecord> take(std::int64_t generation, std::string_view owner,
                                      std::optional<std::string> reason = std::nullopt) {
    return transition_ownership(db, {"t1", generation, std::string(owner), std::move(reason)},
                                ++now);
  }
};

TEST_F(Ownership, OnlyTheCallerWhoSawTheGenerationMovesIt) {
  EXPECT_EQ(json::to_text(must(read_thread_ownership(db, "t1"))),
            R"({"threadId":"t1","owner":"idle","generation":0,"reasonCode":null})");
  const auto taken = must(take(0, "tessary", "ignored"));
  EXPECT_EQ(taken.generation, 1);
  EXPECT_EQ(taken.reason_code, std::nullopt);
  EXPECT_EQ(failure_of(take(0, "tessary")), "owner_generation_conflict");
  EXPECT_EQ(must(take(1, "tessary")).generation, 1);
  const auto lost = must(take(1, "unknown", "writer_gone"));
  EXPECT_EQ(lost.generation, 2);
  EXPECT_EQ(lost.reason_code, "writer_gone");
  EXPECT_EQ(failure_of(take(2, "tessary")), "owner_transition_not_allowed:unknown->tessary");
  EXPECT_EQ(must(read_thread_ownership(db, "t1")).owner, "unknown");
}

TEST_F(Ownership, RequestsAreCheckedBeforeTheStoreIsRead) {
  const std::tuple<std::int64_t, const char*, std::optional<std::string>, const char*> cases[] = {
      {-1, "tessary", std::nullopt, "owner generation 非法"},
      {0, "Idle", std::nullopt, "owner 非法"},
      {0, "unknown", "  ", "非空闲 owner 必须带原因码"},
      {0, "unknown", std::string(129, 'r'), "owner reasonCode 非法"},
      {0, "tessary", "", "owner reasonCode 非法"},
      {0, "local_external", "x", "owner_transition_not_allowed:idle->local_external"},
  };
  for (const auto& [generation, owner, reason, message] : cases) {
    EXPECT_EQ(failure_of(take(generation, owner, reason)), message) << owner;
  }
  EXPECT_EQ(failure_of(transition_ownership(db, {"t9", 0, "tessary", {}}, now)),
            "读取 Tessary 会话所有权失败：Query returned no rows");
}

}  // namespace
}  // namespace pelmora::tessary
