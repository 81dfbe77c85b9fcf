#include "features/gateway/upstream/relay.h"

#include "core/net/header_text.h"
#include "features/gateway/upstream/header_rules.h"

namespace pelmora::gateway {
namespace {

/// The upstream's body on its way to the tool.
class RelayedBody final : public net::BodyStream {
 public:
  RelayedBody(net::ClientResponse answer, RequestTracker tracker)
      : answer_(std::move(answer)), tracker_(std::move(tracker)) {}

  Task<Result<std::string_view>> next() override {
    const auto chunk = co_await answer_.read();
    if (!chunk) co_return break_off(chunk.error());
    if (chunk->empty()) {
      tracker_.end();
    } else {
      *tracker_.facts().bytes_out += chunk->size();
    }
    co_return *chunk;
  }

 private:
  /// The failure cuts the tool's connection, so that it cannot take a part for the whole.
  std::unexpected<Error> break_off(const net::ClientError& error) {
    // A tool that hangs up has had what it wanted, or was told to stop: nothing has failed.
    if (error.kind != net::ClientError::Kind::Cancelled) {
      tracker_.facts().error = "upstream_stream_interrupted: " + error.chain();
      tracker_.facts().failure = "stream_interrupted";
    }
    tracker_.end();
    return fail(error.message);
  }

  net::ClientResponse answer_;
  RequestTracker tracker_;
};

}  // namespace

void Relay::read_head(const net::ResponseHead& head, const UpstreamChoice& choice,
                      RequestTracker& tracker) const {
  tracker.enter(Phase::Receiving);
  CodexProxyEvent& facts = tracker.facts();
  facts.status = head.status;
  facts.ttfb_ms = tracker.elapsed_ms();
  facts.bytes_out = facts.tokens_out = 0;
  facts.request_id = net::header_text(head.headers, kRequestIdHeader);
  facts.upstream_request_id = net::header_text(head.headers, "x-upstream-request-id");
  if (choice.is_explicit) return;

  if (const auto notice = read_gate_notice(head.headers)) notices_.announce(*notice);
  const auto timing_header = net::header_text(head.headers, "x-pelmora-timing");
  if (const auto timing = parse_timing_header(timing_header.value_or(""))) {
    facts.gw_ms = timing->gw;
    facts.up_ms = timing->up;
  }
}

OrRefusal<net::ServerResponse> Relay::pass_on(net::ClientResponse answer, const UpstreamChoice&,
                                              RequestTracker& tracker) const {
  net::ServerResponse response{.status = answer.status, .headers = relayed_headers(answer.headers)};
  if (!response.headers.check()) return refusals::proxy_internal();
  response.body = std::make_unique<RelayedBody>(std::move(answer), std::move(tracker));
  return response;
}

}  // namespace pelmora::gateway
