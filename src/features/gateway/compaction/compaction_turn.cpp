/*
 * Joins a gateway turn to the compaction code on both sides of the upstream call. Before the call,
 * preparation may swap the turn's body and tells whether this is a compaction turn at all; after
 * it, the upstream answer is collected whole, rebuilt as the tool's reply and recorded in the
 * tracker. JSON work on bodies above one size limit goes to the worker pool, the rest runs in
 * place. Failures of either side become a `Refusal` through one helper, 422 for the request and
 * 502 for the answer.
 */
#include "features/gateway/compaction/compaction_turn.h"

#include "features/gateway/compaction/reply.h"
#include "features/gateway/compaction/request.h"
#include "features/gateway/upstream/header_rules.h"

namespace pelmora::gateway {
namespace {

/// Up to here parsing and writing take about a millisecond, which the loop's other streams spare.
constexpr std::size_t kMaxSizeToParseOnLoop = 1024 * 1024;

// The code fills both `type` and `error`, so the tool's error body and the recorded end event name
// the same cause.
std::unexpected<Refusal> compaction_failed(int status, const CompactionError& error) {
  return std::unexpected(Refusal{.status = status,
                                 .type = std::string(error.code),
                                 .message = std::string(error.message),
                                 .error = std::string(error.code),
                                 .failure = "compaction_failed"});
}

// The limit itself still runs in place: 1048576 bytes stay here, 1048577 go to the pool. `work` is
// taken by value and so lives in this coroutine's frame, but what it captures by reference must
// last until the caller's `co_await` is over.
template <class Work>
Task<std::invoke_result_t<Work&>> run_for_size(std::size_t size, WorkerPool& pool, Work work) {
  if (size <= kMaxSizeToParseOnLoop) co_return work();
  co_return co_await net::offload(pool, std::move(work));
}

}  // namespace

namespace {

// A matching URL and model are not enough: the upstream must also have been chosen explicitly.
bool on_deepseek_route(const UpstreamChoice& choice, const std::optional<std::string>& model,
                       std::string_view deepseek_origin) {
  return choice.is_explicit &&
         is_deepseek_compaction_route(choice.upstream.base_url, model, deepseek_origin);
}

// Gives an empty optional for a turn that is no compaction, and the tool's stream flag for one
// that is.
OrRefusal<std::optional<bool>> take_preparation(
    Turn& turn, Result<CompactionPreparation, CompactionError> prepared) {
  if (!prepared) return compaction_failed(422, prepared.error());
  using enum CompactionPreparation::Kind;
  // Comes before `replace_body`, since an unchanged preparation carries no new body to put in.
  if (prepared->kind == Unchanged) return std::nullopt;
  turn.replace_body(std::move(prepared->body));
  if (prepared->kind == Rewritten) return std::nullopt;
  return prepared->stream;
}

}  // namespace

// The outer optional is empty when a worker is needed, the inner one when the turn is no
// compaction; a refusal sits between them.
std::optional<OrRefusal<std::optional<bool>>> prepare_compaction_at_once(
    Turn& turn, const UpstreamChoice& choice, const std::optional<std::string>& model,
    std::string_view deepseek_origin) {
  // A form holds no conversation, and its bytes are no JSON to refuse.
  if (!turn.is_post() || turn.endpoint != Endpoint::Responses || turn.form) {
    // Built in place because a bare `std::nullopt` would empty the outer optional, which means
    // "use a worker".
    return OrRefusal<std::optional<bool>>(std::in_place, std::nullopt);
  }
  // Leaves before the turn is touched, so `prepare_compaction` can do the whole work afterwards.
  if (turn.body->size() > kMaxSizeToParseOnLoop) return std::nullopt;
  const bool on_deepseek = on_deepseek_route(choice, model, deepseek_origin);
  return take_preparation(turn, prepare_deepseek_compaction_request(*turn.body, on_deepseek));
}

Task<OrRefusal<std::optional<bool>>> prepare_compaction(Turn& turn, const UpstreamChoice& choice,
                                                        const std::optional<std::string>& model,
                                                        std::string_view deepseek_origin,
                                                        WorkerPool& pool) {
  if (auto now = prepare_compaction_at_once(turn, choice, model, deepseek_origin)) {
    co_return std::move(*now);
  }
  const bool on_deepseek = on_deepseek_route(choice, model, deepseek_origin);
  // The worker reads the turn's body by reference while this coroutine waits. The body is replaced
  // only after the wait, in `take_preparation`.
  auto prepared = co_await net::offload(
      pool, [&] { return prepare_deepseek_compaction_request(*turn.body, on_deepseek); });
  co_return take_preparation(turn, std::move(prepared));
}

Task<OrRefusal<net::ServerResponse>> answer_compaction(net::ClientResponse& answer,
                                                       bool client_stream, Duration deadline,
                                                       RequestTracker& tracker, WorkerPool& pool) {
  auto body = co_await collect_compaction_response(answer, deadline);
  // An error that is itself empty means the request was cancelled. It has to be sorted out before
  // the next line dereferences it.
  if (!body && !body.error()) co_return refusals::client_left();
  if (!body) co_return compaction_failed(502, *body.error());
  const bool upstream_is_sse = is_event_stream(answer);
  auto reply = co_await run_for_size(body->size(), pool, [&] {
    return build_compaction_response(*body, upstream_is_sse, client_stream);
  });
  if (!reply) co_return compaction_failed(502, reply.error());

  net::ServerResponse response{.status = answer.status, .headers = relayed_headers(answer.headers)};
  // These three describe the upstream's bytes, but the body sent is a new one, perhaps of another
  // type.
  for (const auto* name : {"content-type", "content-encoding", "etag"}) {
    response.headers.remove(name);
  }
  response.headers.add("content-type", reply->content_type);
  if (!response.headers.check()) co_return refusals::proxy_internal();
  response.body = std::move(reply->body);

  CodexProxyEvent& facts = tracker.facts();
  facts.input_tokens = reply->input_tokens;
  facts.tokens_out = reply->output_tokens;
  facts.cached_tokens = reply->cached_tokens;
  // Measured on the response, as `reply->body` has been moved from by now.
  facts.bytes_out = std::get<std::string>(response.body).size();
  // The facts must be in place before this. The refusals above return without ending the request
  // here.
  tracker.end();
  co_return response;
}

}  // namespace pelmora::gateway
