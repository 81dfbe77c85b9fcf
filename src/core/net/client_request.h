#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/base/result.h"
#include "core/base/time.h"
#include "core/net/body_stream.h"
#include "core/net/headers.h"
#include "core/net/url.h"

namespace pelmora::net {

/// A body that several requests can send without a copy.
using SharedBytes = std::shared_ptr<const std::string>;

/// A request body that is produced while it is sent; in chunks, if its length is unknown. It is
/// pulled from within the caller's `send` or `read` whenever the connection can take more, and
/// time limits do not interrupt that pull.
using UploadStream = std::shared_ptr<BodyStream>;

/// An absent limit is no limit, except that connecting is given up after five minutes.
struct TimeLimits {
  /// For name resolution, TCP, the proxy's tunnel and TLS together.
  std::optional<Duration> connect = {};
  /// For everything up to the last byte of the body, across redirects.
  std::optional<Duration> total = {};
  /// For silence on an open connection while the caller waits for the head or for a chunk.
  std::optional<Duration> read_idle = {};
};

/// Decides on one redirect. `requested` holds the URLs asked so far, the first one included. A
/// failure ends the request with that text as its cause. It runs on the loop, so it must not block.
using RedirectRule = std::function<Result<>(std::span<const Url> requested, const Url& target)>;

/// Follows up to ten redirects to anywhere.
Result<> follow_redirects(std::span<const Url> requested, const Url& target);

/// Follows up to ten redirects, each to an HTTPS address: what is asked for over HTTPS is not
/// fetched in the clear.
Result<> follow_https_redirects(std::span<const Url> requested, const Url& target);

struct ClientRequest {
  std::string method = "GET";
  /// Its user name, password and fragment are not sent.
  Url url;
  /// Sent in their order. The client adds only Host, and sets Content-Length or Transfer-Encoding
  /// from the body, whatever stands here.
  Headers headers = {};
  std::variant<std::string, SharedBytes, UploadStream> body = {};
  TimeLimits limits = {};
  /// Without a rule, a redirect is an answer like any other. Credentials and cookies do not follow
  /// a redirect to another origin.
  RedirectRule redirects = {};
  /// Called on the loop when the last byte of a body has been handed to the connection.
  std::function<void()> on_body_sent = {};
};

}  // namespace pelmora::net
