/*
 * Drives the registered commands through `ipc::call` with JSON text and checks the JSON or the
 * failure text that comes back. One group of checks runs against the fixture's Codex home, the
 * other against an environment in which no home can be found. Together they pin the argument
 * names, the answer shapes and the user-visible messages.
 */
#include "features/codex/sessions/commands.h"

#include <gmock/gmock.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/call.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "features/codex/sessions/testing/codex_sessions_fixture.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

using ::testing::StartsWith;

class SessionCommandsTest : public ::testing::Test, protected CodexSessionsFixture {
 protected:
  // The inherited fixture is built before this body runs, so the references that the handlers keep
  // are valid. `commands_` is also destroyed before that base.
  SessionCommandsTest() { register_session_commands(commands_, codex_, sessions_); }

  ipc::Commands commands_;
};

TEST_F(SessionCommandsTest, AnswerAsTheUiReadsThem) {
  // Projects as objects or as pairs.
  const std::string projects = R"([["p1",")" + to_utf8(fixture_.project()) + R"("]])";
  const auto history = must(ipc::call(
      commands_, "tessary_codex_thread_history",
      R"({"codexThreadId":")" + fixture_.visible_thread() + R"(","projects":)" + projects + "}"));
  EXPECT_EQ(history["events"].elements().size(), 5u);
  // The handle comes from the history answer itself, so the history call has to precede the media
  // call below.
  const auto handle = history["events"].elements()[2]["payload"]["media"].elements()[0]["handle"];

  const auto media = must(ipc::call(commands_, "tessary_codex_media",
                                    R"({"handle":)" + json::to_text(handle) +
                                        R"(,"projects":[{"id":"p1","path":")" +
                                        to_utf8(fixture_.project()) + R"("}]})"));
  // (The answer arrives parsed, with its keys in byte order.)
  EXPECT_EQ(json::to_text(media),
            R"({"handle":)" + json::to_text(handle) +
                R"(,"height":1,"mime":"image/png","name":"chart.png","size":70,"width":2})");
  // "x" fails on its form, before the empty project list could matter.
  EXPECT_EQ(
      failure_of(ipc::call(commands_, "tessary_codex_media", R"({"handle":"x","projects":[]})")),
      "媒体标识非法");

  EXPECT_EQ(must(ipc::call(commands_, "tessary_codex_thread_running",
                           R"({"codexThreadId":")" + fixture_.visible_thread() + R"("})")),
            json::Value(false));
  EXPECT_EQ(must(ipc::call(commands_, "tessary_running_codex_threads")),
            json::Value(json::Array{}));
  EXPECT_EQ(must(ipc::call(commands_, "cancel_codex_cleanup")), json::Value());

  const json::Value scan = must(ipc::call(commands_, "scan_codex_archives"));
  EXPECT_EQ(scan["totalCount"].as_u64(), 1u);
  EXPECT_EQ(scan["projects"].elements()[0]["sessions"].elements()[0]["title"].as_string(),
            "打个招呼");
  EXPECT_EQ(scan["env"]["ready"].as_bool(), false);
  // A string where a list of ids is wanted fails while the arguments are decoded. Only the start
  // of the message is compared, which leaves the decoder's detail free to change.
  EXPECT_THAT(failure_of(ipc::call(commands_, "delete_codex_archives", R"({"ids":"x"})")),
              StartsWith("invalid args `ids` for command `delete_codex_archives`"));
}

TEST(SessionCommandsWithoutHome, FailWithTheResolversTextOrAnswerNothing) {
  ManualClock clock;
  const CodexConfig codex{platform::Environment(), clock};
  const CodexLocator locator{codex.environment()};
  ipc::RecordedEvents events;
  CodexSessions sessions{{codex, locator, "/tmp", {}, events, clock}};
  // Declared last and so destroyed first, ahead of the objects its handlers refer to.
  ipc::Commands commands;
  register_session_commands(commands, codex, sessions);
  // This handle is well formed, unlike the "x" above, so the call gets past the check of its form
  // and fails on the missing home instead.
  const std::string handle = R"({"handle":"0123456789abcdef0123456789abcdef","projects":[]})";
  EXPECT_EQ(failure_of(ipc::call(commands, "tessary_codex_media", handle)), "无法定位用户主目录");
  EXPECT_EQ(failure_of(ipc::call(commands, "tessary_codex_thread_history",
                                 R"({"codexThreadId":"t","projects":[]})")),
            "无法定位用户主目录");
  // The two running queries do not need a home: they answer "not running" and an empty list where
  // the others fail.
  EXPECT_EQ(must(ipc::call(commands, "tessary_codex_thread_running", R"({"codexThreadId":"t"})")),
            json::Value(false));
  EXPECT_EQ(must(ipc::call(commands, "tessary_running_codex_threads")), json::Value(json::Array{}));
}

}  // namespace
}  // namespace pelmora::codex
