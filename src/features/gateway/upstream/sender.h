#pragma once

#include <string>
#include <unordered_map>

#include "core/base/clock.h"
#include "core/net/http_client.h"
#include "features/gateway/events/request_tracker.h"
#include "features/gateway/request/turn.h"
#include "features/gateway/routing/router.h"
#include "features/gateway/settings.h"
#include "features/routes/route_selector.h"

namespace pelmora::gateway {

/// Sends requests upstream, each once: a model turn is paid for, and the tool has its own retries.
/// It belongs to one event loop.
class Sender {
 public:
  Sender(net::EventLoop& loop, const GatewaySettings& settings, routes::RouteSelector& selector,
         const Clock& clock)
      : settings_(settings), selector_(selector), clock_(clock), client_(loop, settings.network) {}

  /// Ends when the response head has come. Only connecting has a time limit, since a model may
  /// think for very long. The outcome counts towards the health of the network route.
  Task<net::ClientResult<net::ClientResponse>> send(const Turn& turn, const UpstreamChoice& choice,
                                                    RequestTracker& tracker);

 private:
  net::ClientRequest make_request(const Turn& turn, const UpstreamChoice& choice);
  /// The turn's address on that base, parsed as it was for an earlier turn to the same one.
  const net::Url& parse_url(std::string_view base_url, const Turn& turn);
  void report_route_attempt(const UpstreamChoice& choice,
                            const net::ClientResult<net::ClientResponse>& outcome);

  const GatewaySettings& settings_;
  routes::RouteSelector& selector_;
  const Clock& clock_;
  net::HttpClient client_;
  /// By their text. Most turns go where the one before went.
  std::unordered_map<std::string, net::Url> parsed_urls_;
  /// The text of the latest turn's address, whose room serves the next.
  std::string url_text_;
};

}  // namespace pelmora::gateway
