#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/base/result.h"
#include "core/net/task.h"

namespace pelmora::proxy {

/// An HTTP/1.x message head as the bridge reads it: nothing is interpreted but the first line.
struct ProxyHead {
  /// The method, or "HTTP/1.x" for a response.
  std::string first;
  /// The request target, or the status code.
  std::string second;
  std::vector<std::pair<std::string, std::string>> headers;
};

/// Bytes up to the first blank line, and whatever came after them in the same reads.
struct HeadBytes {
  std::string bytes;
  std::size_t head_length = 0;
};

/// Reads until the first CR LF CR LF. Fails with a short text at the end of the stream, on an
/// error, or once 65,536 bytes hold no blank line.
Task<Result<HeadBytes>> read_proxy_head(boost::asio::ip::tcp::socket& socket);

/// Parses a request head, `head` ending with its blank line. None when it is no request, or has
/// more than `max_headers` lines.
std::optional<ProxyHead> parse_request_head(std::string_view head, std::size_t max_headers);
/// The status code of a response head, when it parses.
std::optional<int> parse_response_status(std::string_view head, std::size_t max_headers);

}  // namespace pelmora::proxy
