#pragma once

// Codex's sessions over a copy of the Codex home that real turns left, on a manual clock, with
// what they tell the UI kept.

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "features/codex/config/codex_config.h"
#include "features/codex/install/executables.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"

namespace pelmora::codex {

class CodexSessionsFixture {
 public:
  CodexHomeFixture fixture_;
  ManualClock clock_;
  CodexConfig codex_{platform::Environment()
                         .set("HOME", to_utf8(fixture_.root()))
                         .set("CODEX_HOME", to_utf8(fixture_.home())),
                     clock_};
  CodexLocator locator_{codex_.environment()};
  ipc::RecordedEvents events_;
  CodexSessions sessions_{{codex_, locator_, fixture_.root() / "tmp", {}, events_, clock_}};
};

}  // namespace pelmora::codex
