#include "features/gateway/upstream/sender.h"

#include "features/gateway/upstream/addresses.h"
#include "features/gateway/upstream/header_rules.h"

namespace pelmora::gateway {
namespace {

constexpr Duration kConnectLimit = 15s;
/// A smaller body vanishes into the socket's buffer at once, so its time would mean nothing.
constexpr std::size_t kMinSizeToTimeUpload = 64 * 1024;
/// Beyond this many addresses the parsed ones are forgotten, since the tool chooses the path.
constexpr std::size_t kParsedUrls = 32;

}  // namespace

Task<net::ClientResult<net::ClientResponse>> Sender::send(const Turn& turn,
                                                          const UpstreamChoice& choice,
                                                          RequestTracker& tracker) {
  CodexProxyEvent& facts = tracker.facts();
  facts.bytes_sent = turn.body->size();
  facts.ready_ms = tracker.elapsed_ms();
  tracker.enter(Phase::WaitingResponse);

  net::ClientRequest request = make_request(turn, choice);
  if (facts.encoding) request.headers.add("x-pelmora-encoding", *facts.encoding);
  // Shared, since an upload may go on after an early answer, when this frame is gone.
  const auto upload_ms = std::make_shared<std::optional<std::uint64_t>>();
  if (turn.body->size() >= kMinSizeToTimeUpload) {
    request.on_body_sent = [upload_ms, &clock = clock_, began = clock_.steady_now()] {
      *upload_ms = (clock.steady_now() - began) / 1ms;
    };
  }

  auto outcome = co_await client_.send(std::move(request));
  report_route_attempt(choice, outcome);
  if (outcome) facts.upload_ms = *upload_ms;
  co_return outcome;
}

net::ClientRequest Sender::make_request(const Turn& turn, const UpstreamChoice& choice) {
  return {.method = turn.method,
          .url = parse_url(choice.upstream.base_url, turn),
          .headers = upstream_headers(turn.headers, choice, settings_.client_identity),
          .body = turn.body,
          .limits = {.connect = kConnectLimit}};
}

const net::Url& Sender::parse_url(std::string_view base_url, const Turn& turn) {
  build_upstream_url(url_text_, base_url, turn.path, turn.query);
  const std::string& text = url_text_;
  if (const auto known = parsed_urls_.find(text); known != parsed_urls_.end()) return known->second;
  if (parsed_urls_.size() >= kParsedUrls) parsed_urls_.clear();
  // The client refuses an empty one.
  return parsed_urls_.emplace(text, net::Url::parse(text).value_or(net::Url())).first->second;
}

void Sender::report_route_attempt(const UpstreamChoice& choice,
                                  const net::ClientResult<net::ClientResponse>& outcome) {
  const bool tool_left = !outcome && outcome.error().kind == net::ClientError::Kind::Cancelled;
  if (!choice.route_token || tool_left) return;
  selector_.report_route_attempt(
      *choice.route_token, outcome ? routes::Attempt::Reached : routes::Attempt::NetworkFailure);
}

}  // namespace pelmora::gateway
