#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/net/headers.h"

// HTTP/1.1 as the server reads and writes it, without any I/O.

namespace pelmora::net {

/// The most that a request's head, a chunk's size line or the trailers may take.
inline constexpr std::size_t kMaxHeadSize = 256 * 1024;

struct RequestHead {
  std::string method;
  std::string path;
  std::optional<std::string> query;
  /// The host and port of an absolute target ("http://host:1/a"), which stand for the Host header.
  std::optional<std::string> target_host;
  Headers headers;
  /// Absent for a chunked body.
  std::optional<std::uint64_t> body_length;
  /// False for HTTP/1.0, which knows neither chunks nor "100 Continue".
  bool http_1_1 = true;
  bool keep_alive = true;
  bool expects_continue = false;
};

/// Why bytes are not a request.
struct Malformed {
  /// The status to answer with.
  int status;
  std::string message;
};

/// Reads one request from bytes that arrive in any pieces. Each call is given all the bytes that
/// no call has consumed yet. After a failure the parser is of no further use.
class RequestParser {
 public:
  struct Step {
    /// Zero means that more bytes must come first.
    std::size_t consumed = 0;
    /// The part of the consumed bytes that is body.
    std::string_view body;
  };

  /// The values of `untrimmed_fields` are kept as they came, with the white space after them (and
  /// any folds); every other value as HTTP reads it, without. The names must outlive the parser.
  explicit RequestParser(std::span<const std::string> untrimmed_fields = {});
  ~RequestParser();

  /// Consumes some of the head, or one piece of the body or of its framing. Not once `done`.
  Result<Step, Malformed> parse(std::string_view bytes);

  bool has_head() const;
  /// Complete once `has_head`.
  RequestHead& head();
  bool done() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

/// Whether a Host header's value names this machine: "localhost" or a loopback address, with or
/// without a port.
bool is_loopback_host(std::string_view host);

/// Whether a Host line of a request's raw head, of however many, names another site than this
/// machine: a server of ours that a page's name was made to point at answers such a request with
/// nothing of its own.
bool names_another_host(std::string_view head);

/// How a response's client finds the end of the body.
struct Framing {
  std::optional<std::uint64_t> length;
  bool chunked = false;
  /// The connection ends with this response.
  bool close = false;
};

/// The standard's phrase for a status, such as "Not Found"; empty for one it does not name.
std::string_view reason_phrase(int status);

/// The status line, the headers that are not about framing, those for `framing`, and the blank
/// line.
std::string format_response_head(int status, const Headers& headers, const Framing& framing);

}  // namespace pelmora::net
