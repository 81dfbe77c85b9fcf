#include "features/gateway/pipeline.h"

#include "core/base/text.h"
#include "features/gateway/assets/asset_stage.h"
#include "features/gateway/compaction/compaction_turn.h"
#include "features/gateway/upstream/body_edits.h"
#include "features/gateway/upstream/tool_fallback.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxModelLabelLength = 96;
constexpr std::size_t kMinSizeToCompress = 1024;

/// Notes where the request goes and with which model, and publishes its start.
void begin(RequestTracker& tracker, const Turn& turn, const UpstreamChoice& choice) {
  CodexProxyEvent& facts = tracker.facts();
  facts.routing_reason = choice.routing_reason;
  facts.upstream_id = choice.upstream.relay_id;
  facts.upstream_label = choice.upstream.label;
  const auto& rewritten = choice.upstream.model_override;
  if (const auto model = non_blank(rewritten ? rewritten : turn.fields.model)) {
    facts.model = first_characters(*model, kMaxModelLabelLength);
  }
  if (is_model_turn(turn.endpoint) && non_blank(turn.fields.reasoning_effort)) {
    facts.reasoning_effort = turn.fields.reasoning_effort;
  }
  tracker.begin();
}

}  // namespace

Pipeline::Pipeline(net::EventLoop& loop, const GatewaySettings& settings,
                   const Neighbours& neighbours, RunState& run)
    : settings_(settings),
      clock_(neighbours.clock),
      run_(run),
      intake_(loop, run.local_token, settings.max_body_size, run.notices, run.pool),
      sender_(loop, settings, neighbours.routes.selector, neighbours.clock),
      relay_(run.notices, neighbours.clock),
      assets_(loop, settings.network, run.uploads, run.pool, neighbours.clock) {}

Task<net::ServerResponse> Pipeline::handle(net::ServerRequest request, bool is_replay) {
  // Ends the request exactly once, however we leave.
  RequestTracker tracker(run_.feed, clock_, request.method, request.path);
  auto response = co_await serve(std::move(request), tracker, is_replay);
  if (response) co_return std::move(*response);
  tracker.end(response.error());
  co_return failure_response(response.error());
}

Task<OrRefusal<net::ServerResponse>> Pipeline::serve(net::ServerRequest request,
                                                     RequestTracker& tracker, bool is_replay) {
  Turn turn = CO_TRY(co_await intake_.admit(std::move(request), tracker));
  const UpstreamChoice choice =
      CO_TRY(is_replay ? run_.router.replay_upstream() : run_.router.choose_upstream(turn));
  begin(tracker, turn, choice);

  // A step with nothing to do is not entered: each coroutine that is called allocates a frame.
  auto known_caps = run_.capabilities.of_at_once(choice);
  const GatewayCaps caps = known_caps ? *known_caps : co_await run_.capabilities.of(choice);
  if (caps.image_presign || caps.file_presign) {
    co_await move_assets_to_uploads(assets_, turn, choice, caps, tracker);
  }
  if (choice.upstream.model_override) co_await rewrite_model(turn, choice);
  const auto plan = plan_tool_fallback(turn, choice, is_replay, run_.upstreams);
  auto prepared =
      prepare_compaction_at_once(turn, choice, tracker.facts().model, settings_.deepseek_origin);
  if (!prepared) {
    prepared = co_await prepare_compaction(turn, choice, tracker.facts().model,
                                           settings_.deepseek_origin, run_.pool);
  }
  const auto compaction = CO_TRY(std::move(*prepared));
  CO_TRY(check_size(turn, choice, tracker));
  if (caps.zstd) co_await compress(turn, caps, tracker);

  auto answer = co_await sender_.send(turn, choice, tracker);
  if (!answer && plan && is_connect_failure(answer.error())) {
    tracker.end(refusals::fallback_connect(answer.error()).error());
    co_return co_await handle(replay_request(*plan), true);
  }
  if (!answer) co_return refusals::send_failed(answer.error());
  relay_.read_head(*answer, choice, tracker);
  if (auto reason = plan ? co_await fallback_reason(*answer) : std::nullopt) {
    tracker.facts().error = std::move(reason);
    tracker.end();
    // Dropping the relay's answer ends its transfer, which is not held while the service answers.
    (void)net::ClientResponse(std::move(*answer));
    co_return co_await handle(replay_request(*plan), true);
  }
  if (compaction && answer->ok()) {
    co_return co_await answer_compaction(*answer, *compaction, settings_.compaction_deadline,
                                         tracker, run_.pool);
  }
  co_return relay_.pass_on(std::move(*answer), choice, tracker);
}

Task<> Pipeline::rewrite_model(Turn& turn, const UpstreamChoice& choice) {
  const auto& model = choice.upstream.model_override;
  if (!model) co_return;
  auto body = co_await net::offload(run_.pool, [&]() -> std::optional<std::string> {
    if (turn.form) return rebuild_multipart_form(*turn.form, *model);
    return rewrite_body_model(*turn.body, *model);
  });
  if (body) turn.replace_body(std::move(*body));
}

OrRefusal<> Pipeline::check_size(const Turn& turn, const UpstreamChoice& choice,
                                 RequestTracker& tracker) const {
  if (choice.is_explicit || turn.body->size() <= settings_.max_service_body_size) return {};
  return refusals::too_large_for_service(turn.body->size(), tracker.facts().bytes_in);
}

Task<> Pipeline::compress(Turn& turn, const GatewayCaps& caps, RequestTracker& tracker) {
  if (!caps.zstd || !turn.is_post() || turn.body->size() < kMinSizeToCompress) co_return;
  auto body = co_await net::offload(run_.pool, [&] { return compress_zstd(*turn.body); });
  if (!body) co_return;
  turn.replace_body(std::move(*body));
  tracker.facts().encoding = "zstd";
}

}  // namespace pelmora::gateway
