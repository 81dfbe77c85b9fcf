#include "features/tessary/runtime/coordinator.h"

#include <csignal>

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/store/files.h"
#include "features/remote/runners.h"
#include "features/tessary/runtime/testing/runtime_fixture.h"
#include "support/expect.h"

namespace pelmora::tessary::runtime {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CoordinatorTest : public ::testing::Test, public RuntimeFixture {
 protected:
  explicit CoordinatorTest(std::string codex_config = "approval_policy = \"on-request\"\n"
                                                      "sandbox_mode = \"read-only\"")
      : RuntimeFixture(std::move(codex_config)) {}

  bool ends(const std::string& operation_id, const std::string& state) {
    return published.wait_for([&] {
      return std::ranges::any_of(published.states(operation_id),
                                 [&](const auto& record) { return record.state == state; });
    });
  }

  std::vector<std::uint32_t> app_servers() {
    return remote::read_pid_list(
        read_file_if_present(home / "data/codex-appserver.pgids").value().value_or(""));
  }
};

TEST_F(CoordinatorTest, AnApprovedCommandChangesTheProjectAndTheTimelineHasNoGap) {
  script({model_command("touch made-by-phone.txt", true), model_message("文件已创建")});
  TessaryCoordinator& coordinator = start();
  const AcceptedOperation accepted =
      must(coordinator.submit_turn(turn("c1", "在项目里建一个文件")));
  EXPECT_FALSE(accepted.duplicate);

  ASSERT_TRUE(published.wait_for([&] { return !published.approvals().empty(); }));
  const TessaryApprovalRecord approval = published.approvals().front();
  EXPECT_EQ(approval.state, "pending");
  EXPECT_EQ(approval.operation_id, accepted.operation_id);
  EXPECT_EQ(approval.request["kind"], "exec");
  EXPECT_THAT(std::string(*approval.request["summary"].as_string()),
              ::testing::HasSubstr("touch made-by-phone.txt"));
  EXPECT_FALSE(std::filesystem::exists(project / "made-by-phone.txt"));

  // The same submission again is the same operation, and publishes no second user message.
  const AcceptedOperation again = must(coordinator.submit_turn(turn("c1", "在项目里建一个文件")));
  EXPECT_EQ(again.operation_id, accepted.operation_id);
  EXPECT_TRUE(again.duplicate);

  EXPECT_EQ(must(coordinator.resolve_approval(approval.approval_id, "approved")).state, "approved");
  ASSERT_TRUE(ends(accepted.operation_id, "succeeded"));
  EXPECT_TRUE(std::filesystem::exists(project / "made-by-phone.txt"));
  EXPECT_EQ(state_of(accepted.operation_id), "succeeded");

  const auto kinds = published.timeline_kinds(accepted.operation_id);
  EXPECT_EQ(std::ranges::count(kinds, "user.message"), 1);
  EXPECT_THAT(kinds, Contains("operation.running"));
  EXPECT_THAT(kinds, Contains("approval.pending"));
  EXPECT_THAT(kinds, Contains("approval.resolved"));
  EXPECT_THAT(kinds, Contains("codex.assistant-message"));
  EXPECT_EQ(kinds.back(), "operation.succeeded");
  std::int64_t seq = 0;
  for (const auto& event : published.timeline()) {
    EXPECT_EQ(event.seq, ++seq) << event.kind;
  }
  // The run was billed through one credential, revoked with its runner.
  ASSERT_TRUE(published.wait_for([&] { return coordinator.snapshot().active_runners == 0; }));
  EXPECT_THAT(service.scopes(), ElementsAre("personal"));
  EXPECT_THAT(service.live(), IsEmpty());
  EXPECT_THAT(app_servers(), IsEmpty());
  const auto sent = model.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().headers.get("x-pelmora-tessary-run").has_value());
}

}  // namespace
}  // namespace pelmora::tessary::runtime
