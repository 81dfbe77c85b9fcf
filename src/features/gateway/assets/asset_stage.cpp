/*
 * Hands the body of a Responses POST to the uploader when the gateway presigns images or files,
 * then copies the counts and timing into the request's event and puts the returned body in the
 * turn.
 */
#include "features/gateway/assets/asset_stage.h"

#include "features/gateway/assets/inline_assets.h"

namespace pelmora::gateway {
namespace {

// Zero becomes none, so the event tells "nothing moved" by absence.
template <class T>
std::optional<T> unless_zero(T count) {
  return count == 0 ? std::nullopt : std::optional<T>(count);
}

}  // namespace

Task<> move_assets_to_uploads(AssetUploader& uploader, Turn& turn, const UpstreamChoice& choice,
                              const GatewayCaps& caps, RequestTracker& tracker) {
  if (!turn.is_post() || turn.endpoint != Endpoint::Responses ||
      (!caps.image_presign && !caps.file_presign)) {
    co_return;
  }
  // The phase is entered only when the byte search hits; `process` repeats that search itself.
  if (request_has_inline_assets(*turn.body)) tracker.enter(Phase::ProcessingAssets);
  const std::uint64_t began_ms = tracker.elapsed_ms();
  ProcessedAssets done =
      co_await uploader.process(turn.body, choice.upstream, caps.image_presign, caps.file_presign);

  CodexProxyEvent& facts = tracker.facts();
  facts.images = unless_zero(done.images);
  facts.files = unless_zero(done.files);
  facts.asset_bytes = unless_zero(done.asset_bytes);
  facts.asset_bytes_after = unless_zero(done.asset_bytes_after);
  facts.assets_ms = tracker.elapsed_ms() - began_ms;
  turn.body = std::move(done.body);
}

}  // namespace pelmora::gateway
