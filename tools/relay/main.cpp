// A relay for development and tests: nodes register by signing a challenge, and it forwards
// datagrams between them by id. It never sees plaintext, and every queue is bounded.
//
//   pelmora-relay --listen 0.0.0.0:8443 --cert relay.pem --key relay.key
//
// Prints "listening <address>" once it accepts connections.

#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/crypto/random.h"
#include "features/p2p/relay/relay_protocol.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace relay = pelmora::p2p::relay;
using tcp = asio::ip::tcp;
using pelmora::p2p::EndpointId;
using namespace std::chrono_literals;

constexpr std::size_t kQueueLimit = 512;
constexpr std::size_t kMaxClients = 4096;

struct Client {
  using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  explicit Client(Socket s) : socket(std::move(s)), wake(socket.get_executor()) {}
  Socket socket;
  std::deque<std::string> queue;
  asio::steady_timer wake;
  bool open = true;
  std::uint64_t dropped = 0;
};

class Relay {
 public:
  Relay(asio::io_context& context, asio::ssl::context& tls) : context_(context), tls_(tls) {}

  asio::awaitable<void> accept(tcp::acceptor& acceptor) {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      if (clients_ >= kMaxClients) continue;
      asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
    }
  }

 private:
  asio::awaitable<void> serve(tcp::socket raw) {
    ++clients_;
    std::optional<EndpointId> id;
    std::shared_ptr<Client> client;
    try {
      raw.set_option(tcp::no_delay(true));
      client = std::make_shared<Client>(Client::Socket(
          beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(raw)), tls_)));
      auto& ws = client->socket;
      beast::get_lowest_layer(ws).expires_after(10s);
      co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      co_await ws.async_accept(asio::use_awaitable);
      beast::get_lowest_layer(ws).expires_never();
      ws.set_option(websocket::stream_base::timeout{
          .handshake_timeout = 10s, .idle_timeout = 20s, .keep_alive_pings = true});
      ws.binary(true);
      ws.read_message_max(4096);

      const std::string nonce = pelmora::crypto::random_bytes(32);
      co_await ws.async_write(asio::buffer(relay::encode(relay::Challenge{nonce})),
                              asio::use_awaitable);
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, asio::use_awaitable);
      auto answer = relay::decode(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      if (!answer || !std::holds_alternative<relay::Register>(*answer) ||
          !relay::check_registration(std::get<relay::Register>(*answer), nonce)) {
        co_await ws.async_write(asio::buffer(relay::encode(relay::Refused{"registration refused"})),
                                asio::use_awaitable);
        co_await ws.async_close(websocket::close_code::policy_error, asio::use_awaitable);
        --clients_;
        co_return;
      }
      id = std::get<relay::Register>(*answer).key;
      // A node that registers again replaces its older link.
      if (auto old = nodes_.find(*id); old != nodes_.end()) close(*old->second);
      nodes_[*id] = client;
      co_await ws.async_write(asio::buffer(relay::encode(relay::Registered{})),
                              asio::use_awaitable);
      asio::co_spawn(context_, write_loop(client), asio::detached);

      for (;;) {
        co_await ws.async_read(buffer, asio::use_awaitable);
        auto frame = relay::decode(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        if (!frame || !std::holds_alternative<relay::Outbound>(*frame)) continue;
        auto& outbound = std::get<relay::Outbound>(*frame);
        auto peer = nodes_.find(outbound.peer);
        if (peer == nodes_.end()) continue;
        Client& target = *peer->second;
        if (target.queue.size() >= kQueueLimit) {
          ++target.dropped;
          continue;
        }
        target.queue.push_back(relay::encode(relay::Inbound{*id, std::move(outbound.datagram)}));
        target.wake.cancel();
      }
    } catch (const std::exception&) {
      // The node left, or broke the protocol.
    }
    if (client) close(*client);
    if (id) {
      if (auto entry = nodes_.find(*id); entry != nodes_.end() && entry->second == client) {
        nodes_.erase(entry);
      }
    }
    --clients_;
  }

  static void close(Client& client) {
    client.open = false;
    client.queue.clear();
    client.wake.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(client.socket).socket().close(ignored);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Client> client) {
    try {
      while (client->open) {
        if (client->queue.empty()) {
          client->wake.expires_at(asio::steady_timer::time_point::max());
          boost::system::error_code ignored;
          co_await client->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          continue;
        }
        std::string frame = std::move(client->queue.front());
        client->queue.pop_front();
        co_await client->socket.async_write(asio::buffer(frame), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }

  asio::io_context& context_;
  asio::ssl::context& tls_;
  std::map<EndpointId, std::shared_ptr<Client>> nodes_;
  std::size_t clients_ = 0;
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
  const std::size_t colon = listen.rfind(':');
  if (cert.empty() || key.empty() || colon == std::string::npos) return usage();
  try {
    asio::io_context context;
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain_file(cert);
    tls.use_private_key_file(key, asio::ssl::context::pem);
    std::string host = listen.substr(0, colon);
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    const tcp::endpoint at(asio::ip::make_address(host),
                           static_cast<unsigned short>(std::stoi(listen.substr(colon + 1))));
    tcp::acceptor acceptor(context, at);
    Relay server(context, tls);
    asio::co_spawn(context, server.accept(acceptor), asio::detached);
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](auto, int) { context.stop(); });
    const auto bound = acceptor.local_endpoint();
    std::cout << "listening " << bound.address().to_string() << ":" << bound.port() << std::endl;
    context.run();
  } catch (const std::exception& error) {
    std::cerr << "pelmora-relay: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
