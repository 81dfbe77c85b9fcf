#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "core/base/result.h"
#include "core/base/time.h"
#include "core/net/task.h"

namespace pelmora::net {

/// The certificate chain and key that a WebSocket server presents. Shared by its connections;
/// immutable once made, so any thread may use it.
class TlsServerIdentity {
 public:
  /// Reads PEM files. The error names what could not be loaded.
  static Result<TlsServerIdentity> from_files(const std::string& certificate_chain,
                                              const std::string& private_key);

  struct Context;
  const std::shared_ptr<Context>& context() const { return context_; }

 private:
  explicit TlsServerIdentity(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  std::shared_ptr<Context> context_;
};

struct WebSocketLimits {
  /// A larger message fails the read.
  std::size_t max_message = 64 * 1024;
  /// Pings go out when the peer has been quiet this long, and the link fails when a ping goes
  /// unanswered as long again. Pings keep NAT mappings open and find a link that died silently.
  Duration idle_timeout = std::chrono::seconds(10);
};

/// A WebSocket over TLS that carries binary messages. It lives on the event loop that made it and
/// is used only there. One read and one write may be under way at once, but not two of either.
/// Failures, including the peer's close, throw from the awaited call.
class SecureWebSocket {
 public:
  struct ClientOptions {
    /// "wss://host[:port][/path]"; the port defaults to 443.
    std::string url;
    /// PEM certificates trusted besides the system's; only the development identity sets them.
    std::string extra_ca_pem;
    WebSocketLimits limits;
  };

  /// Resolves, connects, checks the server's certificate against the URL's host, and upgrades,
  /// each step within ten seconds.
  static Task<SecureWebSocket> connect(ClientOptions options);
  /// The server's side of `socket`: the TLS handshake, then the upgrade, within ten seconds.
  static Task<SecureWebSocket> accept(boost::asio::ip::tcp::socket socket,
                                      const TlsServerIdentity& identity, WebSocketLimits limits);

  SecureWebSocket(SecureWebSocket&&) noexcept;
  SecureWebSocket& operator=(SecureWebSocket&&) noexcept;
  ~SecureWebSocket();

  /// The next whole message.
  Task<std::string> read();
  Task<> write(std::string message);
  /// Sends a close frame that names a policy violation, and waits for the peer's answer.
  Task<> close_for_policy();
  /// Closes the socket at once; reads and writes under way fail.
  void cut();

 private:
  struct Impl;
  explicit SecureWebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmora::net
