// A relay for development and tests: nodes register by signing a challenge, and it forwards
// datagrams between them by id. It never sees plaintext, and every queue is bounded.
//
//   pelmora-relay --listen 0.0.0.0:8443 --cert relay.pem --key relay.key
//
// Prints "listening <address>" once it accepts connections.

#include <csignal>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/crypto/random.h"
#include "core/net/secure_websocket.h"
#include "core/net/tcp_server.h"
#include "features/p2p/relay/relay_protocol.h"

namespace {

namespace asio = boost::asio;
namespace net = pelmora::net;
namespace relay = pelmora::p2p::relay;
using pelmora::p2p::EndpointId;
using namespace std::chrono_literals;

// Counted in frames per receiving node, not bytes. The frame write_loop has already taken out for
// writing is not counted.
constexpr std::size_t kQueueLimit = 512;
constexpr std::size_t kMaxClients = 4096;

struct Client {
  // The timer uses the connection's own executor, so a wake-up resumes on the same loop that fills
  // the queue.
  Client(net::SecureWebSocket s, const asio::any_io_executor& executor)
      : socket(std::move(s)), wake(executor) {}
  net::SecureWebSocket socket;
  std::deque<std::string> queue;
  asio::steady_timer wake;
  // Cleared by close() and tested by write_loop before each frame and after each wake-up; it is
  // never set again.
  bool open = true;
  std::uint64_t dropped = 0;
};

// Every connection runs on the server's one loop, so the table of nodes needs no lock.
class Relay {
 public:
  explicit Relay(net::TlsServerIdentity identity) : identity_(std::move(identity)) {}

  // Runs one connection from handshake to cleanup. This coroutine does the reading and puts frames
  // on other nodes' queues; the write_loop it starts after registration drains this node's own
  // queue.
  pelmora::Task<> serve(net::TcpConnection& connection) {
    std::optional<EndpointId> id;
    std::shared_ptr<Client> client;
    try {
      const auto executor = connection.socket().get_executor();
      client = std::make_shared<Client>(
          co_await net::SecureWebSocket::accept(std::move(connection.socket()), identity_,
                                                {.max_message = 4096, .idle_timeout = 20s}),
          executor);
      auto& ws = client->socket;

      // A new nonce for each connection ties the signed answer to this session.
      const std::string nonce = pelmora::crypto::random_bytes(32);
      co_await ws.write(relay::encode(relay::Challenge{nonce}));
      auto answer = relay::decode(co_await ws.read());
      if (!answer || !std::holds_alternative<relay::Register>(*answer) ||
          !relay::check_registration(std::get<relay::Register>(*answer), nonce)) {
        co_await ws.write(relay::encode(relay::Refused{"registration refused"}));
        co_await ws.close_for_policy();
        co_return;
      }
      id = std::get<relay::Register>(*answer).key;
      // A node that registers again replaces its older link.
      if (auto old = nodes_.find(*id); old != nodes_.end()) close(*old->second);
      // From here peers can queue frames for this node, even while the reply below is being
      // written. They wait until write_loop starts, so Registered goes out first and the two
      // writes cannot overlap.
      nodes_[*id] = client;
      co_await ws.write(relay::encode(relay::Registered{}));
      asio::co_spawn(executor, write_loop(client), asio::detached);

      for (;;) {
        auto frame = relay::decode(co_await ws.read());
        if (!frame || !std::holds_alternative<relay::Outbound>(*frame)) continue;
        auto& outbound = std::get<relay::Outbound>(*frame);
        auto peer = nodes_.find(outbound.peer);
        if (peer == nodes_.end()) continue;
        Client& target = *peer->second;
        // With 512 frames waiting, the next one is discarded and the older ones stay. The sender
        // is not told.
        if (target.queue.size() >= kQueueLimit) {
          ++target.dropped;
          continue;
        }
        // The sender id comes from the completed registration, not from the frame, so a node
        // cannot name another as the source.
        target.queue.push_back(relay::encode(relay::Inbound{*id, std::move(outbound.datagram)}));
        // Ends the wait in write_loop. If that loop is busy writing, nothing is lost, because it
        // checks the queue again before it waits.
        target.wake.cancel();
      }
    } catch (const std::exception&) {
      // The node left, or broke the protocol.
    }
    if (client) close(*client);
    if (id) {
      // Erase only if the entry is still this client, or a replaced link would remove its
      // successor.
      if (auto entry = nodes_.find(*id); entry != nodes_.end() && entry->second == client) {
        nodes_.erase(entry);
      }
    }
  }

 private:
  static void close(Client& client) {
    client.open = false;
    client.queue.clear();
    client.wake.cancel();
    client.socket.cut();
  }

  // Takes the shared_ptr by value: the detached coroutine may outlive serve() and the table entry.
  static pelmora::Task<> write_loop(std::shared_ptr<Client> client) {
    try {
      while (client->open) {
        if (client->queue.empty()) {
          // The timer never expires by itself; only cancel() ends the wait. The resulting error
          // goes into `ignored` instead of being thrown, and the loop looks at `open` and the
          // queue afresh.
          client->wake.expires_at(asio::steady_timer::time_point::max());
          boost::system::error_code ignored;
          co_await client->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          continue;
        }
        // Move the frame out before suspending, since close() may clear the queue during the
        // write.
        std::string frame = std::move(client->queue.front());
        client->queue.pop_front();
        co_await client->socket.write(std::move(frame));
      }
    } catch (const std::exception&) {
    }
  }

  net::TlsServerIdentity identity_;
  std::map<EndpointId, std::shared_ptr<Client>> nodes_;
};

int usage() {
  std::cerr << "usage: pelmora-relay --listen host:port --cert file.pem --key file.pem\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0", cert, key;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--listen") {
      listen = argv[i + 1];
    } else if (flag == "--cert") {
      cert = argv[i + 1];
    } else if (flag == "--key") {
      key = argv[i + 1];
    } else {
      return usage();
    }
  }
  // The last colon separates the port, so "[::1]:8443" gives "[::1]" and 8443; the brackets are
  // then stripped to leave "::1".
  const std::size_t colon = listen.rfind(':');
  if (cert.empty() || key.empty() || colon == std::string::npos) return usage();
  std::string host = listen.substr(0, colon);
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  auto identity = net::TlsServerIdentity::from_files(cert, key);
  if (!identity) {
    std::cerr << "pelmora-relay: " << identity.error().message << "\n";
    return 1;
  }
  int port = 0;
  try {
    port = std::stoi(listen.substr(colon + 1));
  } catch (const std::exception&) {
    return usage();
  }
  auto listener = net::Listener::bind(host, static_cast<std::uint16_t>(port));
  if (!listener) {
    std::cerr << "pelmora-relay: " << listener.error().message << "\n";
    return 1;
  }
  // Read the port before the listener is moved away. With port 0 the system picks one, and this is
  // the number to print.
  const std::uint16_t bound = listener->port();
  // Declared before the server, whose handler refers to it, so it is destroyed after it.
  Relay relay_server(std::move(*identity));
  // The node table relies on there being one worker; more would need locking.
  net::TcpServer server({.name = "relay", .workers = 1, .max_connections = kMaxClients});
  server.start(std::move(*listener),
               [&](net::TcpConnection& connection) { return relay_server.serve(connection); });

  std::promise<void> signalled;
  asio::signal_set signals(server.loop(0).context(), SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { signalled.set_value(); });
  std::cout << "listening " << host << ":" << bound << std::endl;
  // The main thread blocks here while the server's loop does the work and handles the signal.
  signalled.get_future().wait();
  server.loop(0).post([&] { signals.cancel(); });
  server.stop();
  return 0;
}
