#include "features/gateway/upstream/relay.h"

#include "core/net/header_text.h"
#include "features/gateway/upstream/header_rules.h"
#include "features/gateway/upstream/stream_watcher.h"

namespace pelmora::gateway {
namespace {

/// The upstream's body on its way to the tool.
class RelayedBody final : public net::BodyStream {
 public:
  RelayedBody(net::ClientResponse answer, RequestTracker tracker, GateNotices* notices,
              const Clock& clock)
      : answer_(std::move(answer)), watcher_(answer_, std::move(tracker), notices, clock) {}

  Task<Result<std::string_view>> next() override {
    const auto chunk = co_await answer_.read();
    if (!chunk) {
      watcher_.break_off(chunk.error());
      // The failure cuts the tool's connection, so that it cannot take a part for the whole.
      co_return fail(chunk.error().message);
    }
    if (chunk->empty()) {
      if (!finished_) watcher_.finish();
      co_return *chunk;
    }
    watcher_.watch(*chunk);
    // libcurl often reports the end with the last bytes. The request then ends at once, before
    // the tool has them, as it does when the end comes alone.
    if (answer_.ended()) {
      finished_ = true;
      watcher_.finish();
    }
    co_return *chunk;
  }
  bool ready() const override { return answer_.ready(); }
  bool ended() const override { return answer_.ended(); }

 private:
  net::ClientResponse answer_;
  StreamWatcher watcher_;
  bool finished_ = false;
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

OrRefusal<net::ServerResponse> Relay::pass_on(net::ClientResponse answer,
                                              const UpstreamChoice& choice,
                                              RequestTracker& tracker) const {
  net::ServerResponse response{.status = answer.status, .headers = relayed_headers(answer.headers)};
  if (!response.headers.check()) return refusals::proxy_internal();
  response.body = std::make_unique<RelayedBody>(std::move(answer), std::move(tracker),
                                                choice.is_explicit ? nullptr : &notices_, clock_);
  return response;
}

}  // namespace pelmora::gateway
