#pragma once

#include "core/net/task.h"
#include "features/gateway/assets/asset_uploads.h"
#include "features/gateway/events/request_tracker.h"
#include "features/gateway/request/turn.h"
#include "features/gateway/routing/router.h"
#include "features/gateway/upstream/capabilities.h"

namespace pelmora::gateway {

/// For a model turn to one of the service's gateways that takes uploads: moves the turn's inline
/// assets there, and notes what that moved and how long it took.
Task<> move_assets_to_uploads(AssetUploader& uploader, Turn& turn, const UpstreamChoice& choice,
                              const GatewayCaps& caps, RequestTracker& tracker);

}  // namespace pelmora::gateway
