#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/worker_pool.h"
#include "core/net/client_error.h"
#include "core/net/client_request.h"
#include "core/net/event_loop.h"
#include "core/net/network_access.h"

namespace pelmora::net {

class CurlMulti;
class CurlTransfer;

struct ResponseHead {
  int status = 0;
  Headers headers;
  /// Where the answer came from, after redirects.
  Url url;
  /// From the call until this head had arrived.
  std::chrono::steady_clock::duration latency{};

  /// A status from 200 to 299.
  bool ok() const { return status / 100 == 2; }
  std::optional<std::uint64_t> content_length() const;
};

/// An answer whose body is still to be read. The server is held back while nobody reads, and
/// destroying the response aborts the transfer. It belongs to its client's loop.
class ClientResponse : public ResponseHead {
 public:
  ClientResponse(ResponseHead head, std::unique_ptr<CurlTransfer> transfer);
  ClientResponse(ClientResponse&&) noexcept;
  ClientResponse& operator=(ClientResponse&&) noexcept;
  ~ClientResponse();

  /// Everything that has arrived since the last read, valid until the next; empty at the end. The
  /// bytes are those on the wire: nothing is decompressed. What arrived before a failure is
  /// delivered before the failure.
  Task<ClientResult<std::string_view>> read();
  /// Whether `read` would answer without a wait.
  bool ready() const;
  /// Whether the body has arrived whole and been read: the next `read` gives its end at once.
  bool ended() const;

  /// The rest of the body, or `TooLarge` as soon as that passes `max_size`.
  Task<ClientResult<std::string>> read_all(std::size_t max_size);

  /// The rest of the body if it ends within both limits, valid until the next read. It consumes
  /// nothing: whatever the outcome, `read` still delivers every byte.
  Task<std::optional<std::string_view>> peek_all(std::size_t max_size, Duration within);

 private:
  std::unique_ptr<CurlTransfer> transfer_;
};

/// Sends HTTP requests from coroutines on one loop and keeps their connections for the next. It
/// sends each request once: it never retries. Code that may block uses `BlockingHttpClient`.
///
/// It may be constructed on any thread, but is used on its loop only. Destroy it there when no
/// `send` is under way, or after the loop has stopped. Responses may outlive it.
class HttpClient {
 public:
  explicit HttpClient(EventLoop& loop, NetworkAccess access = {});

  /// Ends when the response head has arrived. Cancelling this or a read aborts the transfer.
  Task<ClientResult<ClientResponse>> send(ClientRequest request);

 private:
  /// The proxy where it is known without a worker: none is asked for, or the settings' snapshot
  /// answers. Otherwise nothing, and `choose_proxy` asks the rule on a worker.
  std::optional<ClientResult<std::optional<Url>>> proxy_at_once(const Url& target);
  Task<ClientResult<std::optional<Url>>> choose_proxy(const Url& target);
  static ClientResult<std::optional<Url>> usable_proxy(Result<std::optional<Url>> proxy);

  const NetworkAccess access_;
  std::shared_ptr<CurlMulti> multi_;
  WorkerPool proxy_workers_;
};

}  // namespace pelmora::net
