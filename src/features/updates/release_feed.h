#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/net/blocking_http_client.h"
#include "core/net/headers.h"
#include "core/net/url.h"

namespace pelmora::updates {

/// A release that the feed offers, newer than the running program.
struct Release {
  /// As the feed gives it.
  std::string version;
  std::optional<std::string> body;
  /// Base64 of the package's minisign signature file.
  std::string signature;
  net::Url download_url;
  /// For the download: the client identity and, where the package lies at the feed's own origin,
  /// the user's session.
  net::Headers headers;

  /// The same release: version, signature and notes alike, compared exactly.
  bool same_release(std::string_view other_version, std::string_view other_signature,
                    const std::optional<std::string>& other_body) const {
    return version == other_version && signature == other_signature && body == other_body;
  }
  bool same_release(const Release& other) const {
    return same_release(other.version, other.signature, other.body);
  }
};

/// What every feed request is built from.
struct FeedSettings {
  /// URL templates with "{{target}}", "{{arch}}" and "{{current_version}}", tried in order.
  std::vector<std::string> endpoints;
  std::string current_version;
  net::Headers client_identity;
};

/// "HTTP 404 Not Found": how a failed answer is told.
std::string describe_status(int status);

/// The path of the feed under a route's origin.
inline constexpr std::string_view kFeedPath = "/api/update/{{target}}/{{arch}}/{{current_version}}";

/// The release feed as one call sees it: its endpoints, headers and session. Its answer to
/// GET is 204 when nothing is offered, or a JSON object with "version", "notes" (text or null),
/// "url" (the package, HTTPS) and "signature".
class ReleaseFeed {
 public:
  /// Asks the feed at `route_origin` when a route is active, else at the configured endpoints.
  /// Only HTTPS is taken. A blank `auth_token` is no session.
  static Result<ReleaseFeed> build(const FeedSettings& settings,
                                   std::optional<std::string> route_origin,
                                   const std::optional<std::string>& auth_token);

  /// The newest release when it is newer than the running program. The failure is the cause alone.
  Result<std::optional<Release>> check(net::BlockingHttpClient& client,
                                       std::stop_token stop = {}) const;

  const net::Headers& headers() const { return headers_; }
  const std::vector<net::Url>& endpoints() const { return endpoints_; }

 private:
  ReleaseFeed() = default;

  Result<std::optional<Release>> ask(net::BlockingHttpClient& client, const net::Url& endpoint,
                                     std::stop_token stop) const;

  std::vector<net::Url> endpoints_;
  net::Headers headers_;
  std::optional<std::string> authorization_;
  std::string current_version_;
};

}  // namespace pelmora::updates
