#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.h"
#include "core/base/time.h"
#include "core/net/headers.h"
#include "core/net/task.h"
#include "core/net/url.h"

namespace pelmora::net {

/// A body that several requests can send without a copy.
using SharedBytes = std::shared_ptr<const std::string>;

/// A request body that is produced while it is sent.
struct UploadStream {
  /// Gives the next piece, valid until the next call; an empty one ends the body. It is awaited
  /// from within the caller's `send` or `read`, when the connection can take more. Time limits do
  /// not interrupt it.
  std::function<Task<Result<std::string_view>>()> next;
  /// Without it the body is sent in chunks.
  std::optional<std::uint64_t> length = {};
};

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
