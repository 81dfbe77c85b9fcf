#pragma once

#include <string>
#include <string_view>

#include "core/ipc/testing/call.h"
#include "core/json/json.h"
#include "features/codex/sessions/testing/codex_sessions_fixture.h"
#include "features/tessary/commands.h"
#include "support/expect.h"

namespace pelmora::tessary {

/// The store's and the workspace's commands as the UI calls them, on a Codex home that real turns
/// left. Git comes from this process's own PATH.
class CommandsFixture : public codex::CodexSessionsFixture {
 public:
  CommandsFixture() {
    register_store_commands(commands_, store_, sessions_, fixture_.root());
    register_workspace_commands(commands_, store_, sessions_, platform::Environment::current());
  }

  json::Value call(std::string_view command, const std::string& args) {
    return must(ipc::call(commands_, command, args));
  }
  std::string failure(std::string_view command, const std::string& args) {
    return failure_of(ipc::call(commands_, command, args));
  }
  /// The one project, which holds the Codex home's threads.
  std::string projects() const {
    return R"([{"id":"p1","path":")" + to_utf8(fixture_.project()) + R"("}])";
  }

  TessaryStore store_{fixture_.root() / "data", clock_};
  ipc::Commands commands_;
};

}  // namespace pelmora::tessary
