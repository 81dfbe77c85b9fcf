#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/net/http_client.h"

namespace pelmora::net {

/// An answer with its whole body.
struct FetchedResponse : ResponseHead {
  std::string body;
};

/// An answer whose body the calling thread reads at its own pace, as a download to a file does.
/// Destroying it aborts the transfer. It must not outlive its client.
class BlockingResponse : public ResponseHead {
 public:
  BlockingResponse(EventLoop& loop, ClientResponse response, std::stop_token stop);

  /// As `ClientResponse::read`: what has arrived, valid until the next read; empty at the end.
  ClientResult<std::string_view> read();
  ClientResult<std::string> read_all(std::size_t max_size);

 private:
  struct DeleteOnLoop {
    EventLoop* loop;
    void operator()(ClientResponse* response) const;
  };

  std::unique_ptr<ClientResponse, DeleteOnLoop> response_;
  std::stop_token stop_;
};

/// `HttpClient` for code that may block. Thread-safe: calls from any number of threads run side by
/// side on the client's one thread and share its connections. A stop request ends a call at once
/// with `Cancelled`. No call may be under way when the client is destroyed.
///
///     auto answer = client.fetch({.url = url, .limits = {.total = 15s}}, kMaxAnswerSize, stop);
class BlockingHttpClient {
 public:
  explicit BlockingHttpClient(NetworkAccess access = {});
  ~BlockingHttpClient();

  /// Reads the whole answer. A body of more than `max_body_size` bytes is `TooLarge`.
  ClientResult<FetchedResponse> fetch(ClientRequest request, std::size_t max_body_size,
                                      std::stop_token stop = {});

  /// Runs all requests at once and waits for all. The results are in the requests' order.
  std::vector<ClientResult<FetchedResponse>> fetch_all(std::vector<ClientRequest> requests,
                                                       std::size_t max_body_size,
                                                       std::stop_token stop = {});

  /// Returns when the head has arrived. `stop` also ends the reads that follow.
  ClientResult<BlockingResponse> send(ClientRequest request, std::stop_token stop = {});

 private:
  EventLoop loop_;
  HttpClient client_;
};

}  // namespace pelmora::net
