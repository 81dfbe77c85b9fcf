#pragma once

// Files that a phone fetches from the desktop: after the web UI has described one on the control
// stream, its bytes go on a stream of their own whose header is the phone's request id.

#include <stop_token>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/remote/p2p_service.h"
#include "features/tessary/store.h"

namespace pelmora::remote {

/// Sends the file behind a Codex media handle of `projects`' threads. The handle is resolved
/// before the phone's session is looked up, and the file is checked by its size alone.
Result<> send_tessary_codex_media(P2pService& service, codex::CodexSessions& sessions,
                                  const std::string& peer, const std::string& handle,
                                  const std::string& request_id,
                                  const std::vector<codex::CodexProjectInput>& projects,
                                  std::stop_token stop = {});

/// Sends the file of a registered artifact, once its bytes still match the size and digest that
/// the store recorded.
Result<> send_tessary_artifact(P2pService& service, tessary::TessaryStore& store,
                               const std::string& peer, const std::string& artifact_id,
                               const std::string& request_id, std::stop_token stop = {});

}  // namespace pelmora::remote
