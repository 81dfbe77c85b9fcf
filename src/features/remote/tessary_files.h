#pragma once

// Files that a phone asks of the Tessary store, sent down on streams of their own.

#include <string>

#include "core/base/result.h"
#include "features/remote/p2p_service.h"
#include "features/tessary/store.h"

namespace pelmora::remote {

/// Sends the registered artifact's file to the phone `peer` on a stream whose header is
/// `request_id`, once its bytes still match the size and digest that the store recorded.
/// Succeeds only when the phone has all of it.
Result<> send_tessary_artifact(P2pService& service, tessary::TessaryStore& store,
                               const std::string& peer, const std::string& artifact_id,
                               const std::string& request_id);

}  // namespace pelmora::remote
