/*
 * Calls the registered commands by name with JSON text and checks the answers, the failure texts
 * and the files left behind. The fixture supplies a Codex home with a visible thread, the store
 * and the clock, and the helpers build the longer argument texts. The cases follow an adopted
 * thread and a turn from start to end, then generated images at their size limit and refused ones.
 * The last case builds its own objects, because it needs an environment without a home.
 */
#include "features/tessary/commands.h"

#include <gmock/gmock.h>

#include "core/base/encoding.h"
#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "features/tessary/testing/commands_fixture.h"
#include "support/temp_dir.h"

namespace pelmora::tessary {
namespace {

using ::testing::StartsWith;

class StoreCommands : public CommandsFixture, public ::testing::Test {
 protected:
  // Arguments for adopting the fixture's visible thread. That thread belongs to project "p1", so
  // another project id yields the refusal.
  std::string adoption(std::string_view thread, std::string_view project = "p1") const {
    return R"({"input":{"threadId":")" + std::string(thread) + R"(","codexThreadId":")" +
           fixture_.visible_thread() + R"(","projectId":")" + std::string(project) +
           R"(","workspaceId":"w","workspaceKind":"shared_local","rootRef":"r","runtimeCwd":")" +
           to_utf8(fixture_.project()) + R"(","projects":)" + projects() + "}}";
  }
  /// Accepts a turn of thread "t" and gives its operation id.
  std::string accept_turn() {
    // The client operation id is fixed, so a test that needs two different turns cannot get them
    // by calling this twice.
    const auto accepted = call(
        "tessary_accept_turn",
        R"({"input":{"clientOperationId":"c1","deviceId":"phone","threadId":"t","projectId":"p",)"
        R"("workspaceId":"w","workspaceKind":"shared_non_git","rootRef":"r","runtimeCwd":"/r",)"
        R"("billingScopeId":"b","prompt":"hi"}})");
    return std::string(*accepted["operationId"].as_string());
  }
};

// Follows one Codex thread through adoption: it is listed, refused for the wrong project, adopted,
// gone from the listing, readable as a timeline and a directory entry, and finally released. The
// order matters, since each step relies on the state the one before left.
TEST_F(StoreCommands, AnAdoptedCodexThreadBringsItsHistoryAndLeavesTheListing) {
  const auto listed = call("tessary_codex_threads", R"({"projects":)" + projects() + "}");
  ASSERT_EQ(listed.elements().size(), 1u);
  EXPECT_EQ(listed.elements()[0]["codexThreadId"].as_string(), fixture_.visible_thread());

  // Comes before the successful adoption, which also shows that a refusal does not stand in the
  // way of a later try.
  EXPECT_EQ(failure("tessary_adopt_codex_thread", adoption("t1", "p2")),
            "这条本机会话不属于所选项目");
  EXPECT_EQ(call("tessary_adopt_codex_thread", adoption("t1")).as_string(), "t1");
  // The Codex thread already belongs to "t1", so asking for "t2" gives back the existing id.
  EXPECT_EQ(call("tessary_adopt_codex_thread", adoption("t2")).as_string(), "t1");
  EXPECT_TRUE(
      call("tessary_codex_threads", R"({"projects":)" + projects() + "}").elements().empty());

  // The history's picture travels as a local path, and a page hands it out as media.
  const auto page =
      call("tessary_timeline_page",
           R"({"input":{"threadId":"t1","afterSeq":0},"projects":)" + projects() + "}");
  EXPECT_EQ(page["verdict"].as_string(), "ok");
  ASSERT_EQ(page["events"].elements().size(), 5u);
  const auto& picture = page["events"].elements()[2]["payload"];
  // The local path must not reach the caller; only the registered media may.
  EXPECT_EQ(picture.find("mediaLocal"), nullptr);
  EXPECT_EQ(picture["media"].elements()[0]["mime"].as_string(), "image/png");
  const auto without_projects =
      call("tessary_timeline_page", R"({"input":{"threadId":"t1","afterSeq":0},"projects":[]})");
  // Without projects the thread's context is not found, so the same event comes without media.
  EXPECT_EQ(without_projects["events"].elements()[2]["payload"].find("media"), nullptr);

  const auto directory = call("tessary_directory_threads", R"({"phoneDeviceId":"phone"})");
  ASSERT_EQ(directory.elements().size(), 1u);
  EXPECT_EQ(directory.elements()[0]["state"].as_string(), "succeeded");
  EXPECT_EQ(directory.elements()[0].find("archivedAt"), nullptr);
  EXPECT_TRUE(call("tessary_release_adopted_codex_thread", R"({"threadId":"t1"})").as_bool());
}

TEST_F(StoreCommands, TemporaryThreadsLiveUnderTheDocumentsOfTheHome) {
  EXPECT_EQ(call("tessary_scratch_root", "{}").as_string(),
            to_utf8(fixture_.root() / "Documents" / "Codex"));
}

// Takes one operation through its states: accepted, claimed, an approval asked for and given, a
// message appended, and the operation ended. The later reads of the page and the diagnostics
// depend on all of these steps.
TEST_F(StoreCommands, ATurnRunsFromAcceptanceToItsEnd) {
  const std::string id = accept_turn();
  EXPECT_EQ(call("tessary_dispatchable_operations", "{}").elements().size(), 1u);
  EXPECT_EQ(call("tessary_claim_operation_for_run", R"({"operationId":")" + id + R"("})")["state"]
                .as_string(),
            "running");
  // The operation is already running, so a second claim gets null.
  EXPECT_TRUE(
      call("tessary_claim_operation_for_run", R"({"operationId":")" + id + R"("})").is_null());
  // Expires one second after the test's clock. The clock is not moved, so the approval is still
  // open when it is resolved.
  const auto approval =
      call("tessary_create_approval", R"({"input":{"approvalId":"a","operationId":")" + id +
                                          R"(","request":{"summary":"rm"},"expiresAt":)" +
                                          std::to_string(unix_millis(clock_.now()) + 1000) + "}}");
  // Nothing has been decided yet, so this equals a null value.
  EXPECT_EQ(approval["decision"], json::Value());
  EXPECT_EQ(call("tessary_resolve_approval",
                 R"({"approvalId":"a","decision":"approved"})")["decision"]["decision"]
                .as_string(),
            "approved");
  call("tessary_append_timeline_event",
       R"({"input":{"threadId":"t","operationId":")" + id +
           R"(","kind":"codex.assistant-message","payload":{"text":"done"}}})");
  const auto done = call("tessary_transition_operation",
                         R"({"input":{"operationId":")" + id +
                             R"(","deliveryState":"delivered","effectState":"confirmed",)"
                             R"("state":"succeeded","codexTurnId":"turn-1"}})");
  EXPECT_EQ(done["codexTurnId"].as_string(), "turn-1");
  const auto page =
      call("tessary_timeline_page", R"({"input":{"threadId":"t","afterSeq":0},"projects":[]})");
  EXPECT_EQ(page["endSeq"].as_i64(), 2);
  EXPECT_EQ(call("tessary_diagnostics", "{}")["operationStates"]["succeeded"].as_i64(), 1);
  // Only the start of the text is compared; the cause that follows it is not pinned down.
  EXPECT_THAT(failure("tessary_ownership", R"({"threadId":"none"})"),
              StartsWith("读取 Tessary 会话所有权失败："));
}

TEST_F(StoreCommands, AGeneratedImageOfTheLargestSizeArrivesAsOneArgument) {
  std::string image(64 << 20, '\0');
  // Overwrites the first eight bytes in place, so the length stays exactly 64 << 20, or 67,108,864
  // bytes. The rest remains zero: the signature is enough for the image to be accepted as PNG.
  image.replace(0, 8, "\x89PNG\r\n\x1a\n");
  // About 89 MB of Base64 in the one argument.
  const std::string args = R"({"input":{"operationId":")" + accept_turn() + R"(","base64":")" +
                           encode_base64(image) + "\"}}";
  const auto artifact = call("tessary_register_generated_artifact", args);
  EXPECT_EQ(artifact["size"].as_i64(), 64 << 20);
  // The file is named after the artifact's id and has the size of the decoded image, not of its
  // Base64 text.
  EXPECT_EQ(std::filesystem::file_size(
                must(store_.artifacts_folder()) /
                to_path(std::string(*artifact["artifactId"].as_string()) + ".png")),
            64u << 20);
}

TEST_F(StoreCommands, ARefusedGeneratedImageLeavesNoArtifactsFolderBehind) {
  const std::string png = encode_base64(std::string("\x89PNG\r\n\x1a\n", 8));
  // Each case is refused for its own reason: a blank operation id, malformed image data, an
  // unsupported format and an unknown operation. The last one carries acceptable image data, so it
  // gets as far as the database lookup.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"input":{"operationId":" ","base64":")" + png + "\"}}", "operationId 非法"},
      {R"({"input":{"operationId":"o","base64":"iVBORw0KGgo"}})", "当前工具返回的生成图片格式无效"},
      {R"({"input":{"operationId":"o","base64":"R0lGODhh"}})",
       "当前工具返回了不支持的生成图片格式"},
      {R"({"input":{"operationId":"o","base64":")" + png + "\"}}",
       "生成文件对应的 operation 不存在：Query returned no rows"},
  };
  for (const auto& [args, text] : refused) {
    EXPECT_EQ(failure("tessary_register_generated_artifact", args), text) << args;
  }
  // Checked after all four refusals, so none of them may have made the folder.
  EXPECT_FALSE(std::filesystem::exists(store_.folder() / "artifacts"));
}

TEST(StoreCommandsWithoutHome, TheCodexThreadListingFailsWithTheResolversText) {
  // The objects are declared in the order they refer to each other. `commands` comes last and is
  // destroyed first, so its handlers do not outlive the store and sessions they point to.
  TempDir folder;
  ManualClock clock;
  // An empty environment names no home folder, which is what makes the listing fail.
  const codex::CodexConfig codex{platform::Environment(), clock};
  const codex::CodexLocator locator{codex.environment()};
  ipc::RecordedEvents events;
  codex::CodexSessions sessions{{codex, locator, folder.path(), {}, events, clock}};
  TessaryStore store{folder / "data", clock};
  ipc::Commands commands;
  register_store_commands(commands, store, sessions, Path());
  // The resolver's text arrives unchanged: the handler passes the listing's error on from inside
  // the store call and adds nothing to it.
  EXPECT_EQ(failure_of(ipc::call(commands, "tessary_codex_threads", R"({"projects":[]})")),
            "无法定位用户主目录");
}

}  // namespace
}  // namespace pelmora::tessary
