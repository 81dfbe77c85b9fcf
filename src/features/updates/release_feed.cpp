/*
 * Builds the release feed's requests and turns its answer into a release to download, or into
 * nothing. build() checks the settings once and fixes the endpoints, identity headers and session.
 * check() then walks the endpoints in order and hands each to ask(), which sends the request,
 * compares versions and prepares the download's headers. The session is kept apart from the
 * identity headers throughout, because those headers travel on with the release to whatever host
 * holds the package.
 */
#include "features/updates/release_feed.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/http_wire.h"
#include "core/platform/system_info.h"
#include "features/updates/version_order.h"

namespace pelmora::updates {
namespace {

constexpr Duration kFeedTimeout = 15s;
constexpr std::size_t kMaxFeedAnswer = 1024 * 1024;
constexpr int kNoContent = 204;

/// The feed's answer when it offers a release.
struct FeedRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;

  // "notes" may be null or text, hence the optional; ask() passes it on as the release's body.
  static constexpr auto json = record(
      "FeedRelease", field("version", &FeedRelease::version), field("notes", &FeedRelease::notes),
      field("url", &FeedRelease::url), field("signature", &FeedRelease::signature));
};

// With a system name of "linux", a processor name of "x86_64" and version 1.2.0, kFeedPath becomes
// "/api/update/linux/x86_64/1.2.0".
std::string fill_template(std::string_view endpoint, std::string_view current_version) {
  std::string url = replace_all(endpoint, "{{target}}", platform::system_name());
  url = replace_all(url, "{{arch}}", platform::processor_name());
  return replace_all(url, "{{current_version}}", current_version);
}

/// What a client identity header that cannot be set is told as.
std::string identity_header_failure(std::string_view name) {
  if (name == "x-pelmora-client-version") return "无法设置客户端版本: ";
  if (name == "x-pelmora-client-channel") return "无法设置客户端渠道: ";
  if (name == "x-pelmora-client-platform") return "无法设置客户端平台: ";
  return "无法设置客户端标识: ";
}

}  // namespace

std::string describe_status(int status) {
  std::string text = "HTTP " + std::to_string(status);
  // A status without a known reason phrase is told by its number alone, with no trailing space.
  if (const std::string_view reason = net::reason_phrase(status); !reason.empty()) {
    text.append(" ").append(reason);
  }
  return text;
}

Result<ReleaseFeed> ReleaseFeed::build(const FeedSettings& settings,
                                       std::optional<std::string> route_origin,
                                       const std::optional<std::string>& auth_token) {
  ReleaseFeed feed;
  feed.current_version_ = settings.current_version;
  for (const auto& [name, value] : settings.client_identity) {
    // Checked here, so that a bad identity value fails under its own message before a request is
    // made. The value itself is not repeated in the message.
    if (!net::is_valid_header_value(value)) {
      return fail(identity_header_failure(name) + "invalid header value");
    }
    feed.headers_.add(name, value);
  }

  std::vector<std::string> templates = settings.endpoints;
  // An active route replaces the configured endpoints instead of going ahead of them, so check()
  // has no fallback to them when the route fails.
  if (route_origin) templates = {*route_origin + std::string(kFeedPath)};
  // One bad template fails the whole build, even if the others are usable.
  for (const std::string& endpoint : templates) {
    auto url = net::Url::parse(fill_template(endpoint, settings.current_version));
    if (!url) return fail("更新线路地址无效");
    if (url->scheme() != "https") return fail("无法设置更新线路");
    feed.endpoints_.push_back(std::move(*url));
  }
  if (feed.endpoints_.empty()) return fail("无法初始化更新器: no release feed is configured");

  if (auth_token) {
    const std::string_view token = trim(*auth_token);
    if (!token.empty()) {
      // Surrounding blanks are dropped first: " abc " gives "Bearer abc", and a token of blanks
      // alone leaves authorization_ unset.
      std::string value = "Bearer " + std::string(token);
      if (!net::is_valid_header_value(value)) {
        return fail("无法设置更新鉴权信息: invalid header value");
      }
      feed.authorization_ = std::move(value);
    }
  }
  return feed;
}

Result<std::optional<Release>> ReleaseFeed::check(net::BlockingHttpClient& client,
                                                  std::stop_token stop) const {
  // What an empty endpoint list would return; build() refuses such a list.
  Result<std::optional<Release>> answer = fail("no release feed is configured");
  for (const net::Url& endpoint : endpoints_) {
    answer = ask(client, endpoint, stop);
    // This tests the Result, not the optional in it: "nothing offered" is a success and ends the
    // search. If the first endpoint answers 500 and the second 204, the outcome is no release. If
    // every endpoint fails, the last failure is returned.
    if (answer) break;
  }
  return answer;
}

Result<std::optional<Release>> ReleaseFeed::ask(net::BlockingHttpClient& client,
                                                const net::Url& endpoint,
                                                std::stop_token stop) const {
  // A copy, so that the session added for this request does not end up in headers_, which is also
  // handed to the release below.
  net::Headers headers = headers_;
  if (authorization_) headers.add("Authorization", *authorization_);
  const auto response =
      client.fetch({.url = endpoint, .headers = headers, .limits = {.total = kFeedTimeout}},
                   kMaxFeedAnswer, stop);
  if (!response) return fail(response.error().chain());
  // Must come before the body is parsed: 204 is a success status too, but carries no JSON.
  if (response->status == kNoContent) return std::nullopt;
  if (!response->ok()) return fail(describe_status(response->status));
  const FeedRelease offered =
      TRY(prefixed("invalid feed answer: ", json::parse<FeedRelease>(response->body)));
  // Releases are often tagged "v0.42.0"; the tag stays as given, only its order ignores the "v".
  const auto offered_version = SemanticVersion::parse(trim_start(offered.version, "v"));
  if (!offered_version) return fail("invalid feed answer: the version is not a semantic version");
  // A running version that does not parse skips the comparison, so an offer with a valid version
  // then goes through. Otherwise an equal or older one counts as no release: "v1.2.0" offered to
  // 1.2.0 gives nothing.
  const auto running = SemanticVersion::parse(current_version_);
  if (running && *offered_version <= *running) return std::nullopt;

  // Reached only for an offer that passed the version comparison, so a bad address in an older
  // offer is no failure.
  auto url = net::Url::parse(offered.url);
  if (!url || url->scheme() != "https") {
    return fail("invalid feed answer: the package address is not HTTPS");
  }
  Release release{offered.version, offered.notes, offered.signature, std::move(*url), headers_};
  // The session goes only where it came from: the feed's own origin.
  if (authorization_ && release.download_url.origin() == endpoint.origin()) {
    release.headers.add("Authorization", *authorization_);
  }
  return release;
}

}  // namespace pelmora::updates
