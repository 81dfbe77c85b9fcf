#pragma once

// Taking a Codex thread that the user started on this computer into Tessary: its workspace, a
// thread bound to it, and a timeline filled with the conversation so far, all in one step. A
// Codex thread is adopted once; adopting it again answers the thread that holds it.

#include <cstdint>
#include <string>
#include <string_view>

#include "features/codex/sessions/codex_sessions.h"
#include "features/tessary/records.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

/// The thread's id. The Codex thread must be visible in one of `input.projects`, and in the one
/// that the user chose.
Result<std::string> adopt_codex_thread(StoreDb& db, codex::CodexSessions& sessions,
                                       const AdoptCodexThreadInput& input, std::string_view epoch,
                                       std::int64_t now);

}  // namespace pelmora::tessary
