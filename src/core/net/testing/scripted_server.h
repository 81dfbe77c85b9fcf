#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/headers.h"

namespace pelmora::net {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> query;
  Headers headers;
  std::string body;
  /// The same for requests that came over the same connection.
  std::uint16_t peer_port = 0;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;

  static Reply json(std::string body, int status = 200);
};

/// A reply that the test gives step by step. Steps may be given before the request comes; where
/// they run out, the reply stalls. Thread-safe, and copies control the same reply.
class LiveReply {
 public:
  /// Sends the head. `send` and `finish` send a plain 200 if none came before.
  LiveReply& head(int status, Headers headers = {});
  LiveReply& send(std::string bytes);
  void finish();
  /// Drops the connection, before the head or in mid-body.
  void cut();

  /// Waits for the client to leave this reply unfinished; false if it never does.
  [[nodiscard]] bool wait_until_abandoned() const;

  class Script;

 private:
  friend class ScriptedServer;
  explicit LiveReply(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::shared_ptr<Script> script_;
};

/// An HTTP server for tests, on a loopback port of its own. It records each request, body and
/// all, and answers with the next queued reply, else by the standing rule, else with 404.
/// Thread-safe.
///
///     ScriptedServer upstream;
///     upstream.reply(Reply::json(R"({"ok":true})"));
///     LiveReply events = upstream.reply_live();
///     ...  // Send two requests to upstream.url("/v1/responses").
///     events.send("data: 1\n\n").cut();
///     EXPECT_EQ(upstream.request(1).path, "/v1/responses");
class ScriptedServer {
 public:
  using Rule = std::function<Reply(const RecordedRequest&)>;

  ScriptedServer();
  ~ScriptedServer();

  std::uint16_t port() const;
  /// "http://127.0.0.1:<port>" and `path`.
  std::string url(std::string_view path = "") const;

  /// Each queues the reply to one request.
  void reply(Reply reply);
  LiveReply reply_live();

  /// Answers whenever the queue is empty. The rule runs on the server's one thread.
  void reply_by(Rule rule);

  /// The requests so far.
  std::vector<RecordedRequest> requests() const;
  /// Waits for the request with this index. Throws, and so fails the test, if it never comes.
  RecordedRequest request(std::size_t index = 0) const;

  /// Cuts every connection and frees the port, so that clients are refused from now on.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmora::net
